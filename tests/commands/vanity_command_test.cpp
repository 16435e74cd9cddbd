// The vanity batch as a script runs it: the program itself, without a terminal.
#include "vanity_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "ethereum.h"
#include "fault_plan.h"
#include "platform.h"
#include "pty.h"
#include "support.h"
#include "testing.h"

namespace {

const std::string kProgram = QUILLMERE_EXECUTABLE;

ChildResult create(const std::vector<std::string>& arguments, const std::string& cwd) {
    std::vector<std::string> all = {"create"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(kProgram, all, cwd);
}

// Every stored key gives its stored address, and the program's own check agrees.
void expectProvenPair(const std::string& directory, std::size_t count) {
    std::vector<std::string> addresses = lines(readText(directory + "/addresses.txt"));
    std::vector<std::string> keys = lines(readText(directory + "/privateKeys.txt"));
    ASSERT_EQ(addresses.size(), count);
    ASSERT_EQ(keys.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        WalletResult derived = walletFromPrivateKeyText(keys[i]);
        ASSERT_FALSE(derived.error) << derived.error.message;
        EXPECT_EQ(derived.wallet.address, addresses[i]);
    }
    EXPECT_EQ(modeOf(directory + "/privateKeys.txt") & 0777, 0600u);
    ChildResult check = runProgram(kProgram, {"check", directory}, directory);
    EXPECT_TRUE(check.exitedWith(0)) << check.out << check.err;
}

TEST(VanityCommand, StoresWalletsThatMatchAndProveTheirAddresses) {
    struct Case {
        std::vector<std::string> options;
        const char* shown;
        const char* address;  // what every address must be, as a regular expression
    };
    const Case cases[] = {
        {{"--prefix", "0xAb"}, "0xAb...", "0x[aA][bB].{38}"},
        {{"--suffix", "0f"}, "0x...0f", "0x.{38}0[fF]"},
        {{"--prefix", "1", "--prefix", "2", "--suffix", "3", "--suffix", "4"},
         "0x(1|2)...(3|4)",
         "0x[12].{38}[34]"},
        {{"--prefix", "aB", "--case-sensitive"}, "0xaB...", "0xaB.{38}"},
        {{"--suffix", "E", "--case-sensitive"}, "0x...E", "0x.{39}E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        TempDir dir("quillmere-vanity");
        std::vector<std::string> arguments = {"6"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"--dir", dir.path});
        ChildResult run = create(arguments, dir.path);
        ASSERT_TRUE(run.exitedWith(0)) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        std::regex report("6 wallets matching " +
                          std::regex_replace(c.shown, std::regex(R"([().|])"), R"(\$&)") +
                          " stored in " + dir.path +
                          R"(: addresses.txt, privateKeys.txt \(\d{1,3}(,\d{3})* addresses tried, )"
                          R"([0-9.]+( thousand| million| billion)? a second\)
)");
        EXPECT_TRUE(std::regex_match(run.out, report)) << run.out;
        for (const std::string& address : lines(readText(dir.file("addresses.txt")))) {
            EXPECT_TRUE(std::regex_match(address, std::regex(c.address))) << address;
        }
        expectProvenPair(dir.path, 6);
    }
}

TEST(VanityCommand, CountZeroStoresAnEmptyBatch) {
    TempDir dir("quillmere-vanity");
    ChildResult run = create({"0", "--prefix", "cafe", "--dir", dir.path}, dir.path);
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_EQ(run.out.find("0 wallets matching 0xcafe... stored in " + dir.path), 0u) << run.out;
    EXPECT_EQ(readText(dir.file("addresses.txt")), "");
    EXPECT_EQ(readText(dir.file("privateKeys.txt")), "");
}

TEST(VanityCommand, UsageErrorsChangeNothing) {
    struct Case {
        std::vector<std::string> options;
        const char* words;
    };
    const std::string twenty(20, 'a');
    const Case cases[] = {
        {{"--prefix", "cafg"}, "--prefix takes hexadecimal digits (0-9, a-f) only, not \"g\""},
        {{"--suffix", "0xbeef"}, "--suffix takes hexadecimal digits"},
        {{"--prefix", ""}, "--prefix needs hexadecimal digits"},
        {{"--prefix="}, "--prefix needs hexadecimal digits"},
        {{"--suffix"}, "--suffix needs hexadecimal digits"},
        {{"--prefix", twenty, "--suffix", twenty + "1"}, "longer than an address's 40 digits"},
        {{"--prefix", "ab", "--mnemonic", "phrase.txt"}, "--mnemonic and --prefix or --suffix"},
        {{"--case-sensitive"}, "--case-sensitive needs --prefix or --suffix"},
    };
    TempDir dir("quillmere-vanity");
    writeText(dir.file("addresses.txt"), "old");
    writePrivateText(dir.file("privateKeys.txt"), "old");
    auto before = snapshot(dir.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // The options last, where one without its value has nothing after it.
        std::vector<std::string> arguments = {"3", "--dir", dir.path};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ChildResult run = create(arguments, dir.path);
        EXPECT_TRUE(run.exitedWith(2));
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

// A search of hours, cut short: what it found is stored whole, and it ends by the signal.
TEST(VanityCommand, AnInterruptStoresTheWalletsFoundSoFar) {
    struct Case {
        int signal;
        const char* prefix;
        bool findsSome;
    };
    const Case cases[] = {
        {SIGINT, "00", true},
        {SIGTERM, "0", true},
        {SIGHUP, "00", true},
        {SIGTERM, "0123456789abcdef", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + c.prefix);
        TempDir dir("quillmere-vanity");
        TempDir logs("quillmere-vanity-logs");
        Background run;
        startProgram(run, kProgram, {"create", "1000000", "--prefix", c.prefix, "--dir", dir.path},
                     logs.path, logs.path);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(kill(run.pid, c.signal), 0);
        int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        std::string out = readText(run.out);
        std::smatch said;
        ASSERT_TRUE(std::regex_match(
            out, said,
            std::regex(R"((\d+) of 1000000 wallets matching 0x[0-9a-f]+\.\.\. stored in .*; )"
                       R"(the search was interrupted
)"))) << out
      << readText(run.err);
        std::size_t stored = std::stoul(said[1]);
        EXPECT_EQ(stored > 0, c.findsSome) << stored;
        expectProvenPair(dir.path, stored);
    }
}

// The search is over and its wallets are being stored (the old pair appended to the backups, the
// new files moved into place): an interrupt now waits until they are stored, and then ends the
// program. The signal comes at a chosen file call, so that it lands there however fast the machine.
TEST(VanityCommand, AnInterruptWhileTheFoundWalletsAreStoredWaitsForThem) {
    using platform::testing::FileCall;
    const PlannedFault cases[] = {
        {FileCall::Open, "addresses\\.txt-backup\\.txt$", 1, Action::Signal, SIGTERM},
        {FileCall::Write, "privateKeys\\.txt-backup\\.txt$", 1, Action::Signal, SIGINT},
        {FileCall::Move, "privateKeys\\.txt$", 1, Action::Signal, SIGHUP},
    };
    for (const PlannedFault& fault : cases) {
        SCOPED_TRACE(fault.where);
        TempDir dir("quillmere-vanity");
        ChildResult old = create({"1000", "--dir", dir.path}, dir.path);
        ASSERT_TRUE(old.exitedWith(0)) << old.err;
        std::string oldKeys = readText(dir.file("privateKeys.txt"));
        VanityPatternsResult patterns = parseVanityPatterns({"0"}, {}, false);
        ASSERT_FALSE(patterns.error) << patterns.error.message;
        ChildResult run = runInChild(
            [&] {
                platform::initProcess();  // the program's own interrupt handling
                PlanScope scope({fault});
                createVanityWalletsAt(1, dir.path, dir.path, patterns.patterns);
            },
            "", dir.path);
        EXPECT_TRUE(run.killedBy(fault.signal)) << run.status << " " << run.err;
        EXPECT_EQ(run.out.find("1 wallet matching 0x0... stored in " + dir.path), 0u)
            << run.out << run.err;
        expectProvenPair(dir.path, 1);
        EXPECT_NE(readText(dir.file("privateKeys.txt-backup.txt")).find(oldKeys), std::string::npos)
            << "the old pair is not in the backups";
    }
}

// On a terminal: the progress line on standard error (found, rate, time per wallet), and Ctrl+C,
// which ends the search and stores what it found.
TEST(VanityCommand, ShowsItsProgressOnATerminalAndStopsAtCtrlC) {
    TempDir dir("quillmere-vanity");
    PtyLaunch launch{kProgram, dir.path, {{"TERM", "xterm"}}};
    launch.arguments = {"create", "1000000", "--prefix", "000", "--dir", dir.path};
    launch.standardOutput = dir.file("out.txt");
    PtySession terminal = startInPty(launch);
    ASSERT_TRUE(terminal.readUntil(" addresses a second, about "));
    ASSERT_TRUE(terminal.readUntil(" a wallet"));
    terminal.send("\x03");
    ASSERT_TRUE(terminal.finish());
    EXPECT_TRUE(terminal.killedBy(SIGINT)) << *terminal.status;
    std::string shown = terminal.takeRest();
    EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << "the progress line was not taken away";
    std::smatch said;
    std::string out = readText(dir.file("out.txt"));
    ASSERT_TRUE(std::regex_search(out, said, std::regex(R"(^(\d+) of 1000000 wallets matching)")))
        << out;
    expectProvenPair(dir.path, std::stoul(said[1]));
}

}  // namespace
