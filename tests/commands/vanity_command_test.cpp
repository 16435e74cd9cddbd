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
#include "hex.h"
#include "keccak.h"
#include "platform.h"
#include "pty.h"
#include "support.h"
#include "testing.h"

namespace {

// The path comes from a macro that the build defines, so the tests start the real executable. All
// but one judge it solely by what it leaves behind: exit status or signal, printed text and files.
// The exception is the test that plants a signal at a file call, which runs the search function
// itself in a child process.
const std::string kProgram = QUILLMERE_EXECUTABLE;

// Puts the subcommand in front, so callers pass only what follows `create`. The working directory
// is a separate argument; the tests give the same temporary directory there and to --dir.
ChildResult create(const std::vector<std::string>& arguments, const std::string& cwd) {
    std::vector<std::string> all = {"create"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(kProgram, all, cwd);
}

// Every stored key gives its stored address, and the program's own check agrees.
void expectProvenPair(const std::string& directory, std::size_t count) {
    std::vector<std::string> addresses = lines(readText(directory + "/addresses.txt"));
    std::vector<std::string> keys = lines(readText(directory + "/privateKeys.txt"));
    // The keys and addresses are paired by line number, so both counts are settled before the loop
    // indexes either list. A failed ASSERT returns from this helper only: the calling test is
    // marked as failed but carries on.
    ASSERT_EQ(addresses.size(), count);
    ASSERT_EQ(keys.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        // The address is derived again from the key text and compared as text, so a difference in
        // letter case alone is a failure too.
        WalletResult derived = walletFromPrivateKeyText(keys[i]);
        ASSERT_FALSE(derived.error) << derived.error.message;
        EXPECT_EQ(derived.wallet.address, addresses[i]);
    }
    // The mask drops the file type bits and leaves the permissions: the key file must be readable
    // and writable by its owner and nobody else.
    EXPECT_EQ(modeOf(directory + "/privateKeys.txt") & 0777, 0600u);
    ChildResult check = runProgram(kProgram, {"check", directory}, directory);
    EXPECT_TRUE(check.exitedWith(0)) << check.out << check.err;
}

TEST(VanityCommand, StoresWalletsThatMatchAndProveTheirAddresses) {
    // `shown` is the plain text the report prints for the search, while `address` is a regular
    // expression for the stored result.
    struct Case {
        std::vector<std::string> options;
        const char* shown;
        const char* address;  // what every address must be, as a regular expression
    };
    // An address has 40 digits after 0x, so each expression adds up to 40: two fixed digits leave
    // `.{38}`, one leaves `.{39}`. Without --case-sensitive a letter is accepted in both cases, as
    // in `[aA]`; with it, only as typed. Repeated options of one kind are alternatives, and a
    // prefix and a suffix must both hold.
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
        // The parentheses, dots and bars in `shown` are escaped so that they match literally:
        // `0x(1|2)...(3|4)` becomes `0x\(1\|2\)\.\.\.\(3\|4\)`. The tried count takes a comma
        // before each group of three digits, as in 1,234. The raw string runs on to the next line
        // because the output's closing line feed is part of the match.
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
        // This also fixes the number of addresses at six; the loop above would pass on an empty
        // file.
        expectProvenPair(dir.path, 6);
    }
}

// The lines of what a program printed, each ended by its line feed.
std::vector<std::string> printedLines(const std::string& text) {
    // An EXPECT, because the ASSERT macros can be used only in functions that return void. Text
    // without the final line feed is reported and then split as it stands.
    EXPECT_TRUE(text.ends_with("\n")) << text;
    return lines(text.ends_with("\n") ? text.substr(0, text.size() - 1) : text);
}

// The contract that an account creates with a nonce, made here from the RLP list by hand, apart
// from the program's own code: [0xc0 + length, 0x94, account, nonce].
std::string contractOf(const std::string& address, std::uint32_t nonce) {
    // In RLP a short byte string starts with 0x80 plus its length, so the 20 bytes of the account
    // are announced by 0x94. The `substr(2)` below drops the 0x.
    std::vector<std::uint8_t> list = {0x94};
    std::vector<std::uint8_t> account = fromHex(address.substr(2));
    list.insert(list.end(), account.begin(), account.end());
    std::vector<std::uint8_t> bytes;
    // Collects the nonce's bytes with the highest first and no leading zeros: 256 gives 01 00 and
    // 65536 gives 01 00 00. Zero leaves the list empty.
    for (std::uint32_t rest = nonce; rest != 0; rest >>= 8) {
        bytes.insert(bytes.begin(), static_cast<std::uint8_t>(rest));
    }
    // RLP has three forms for the number. Zero is the empty string, 0x80; a value below 0x80 is
    // its own single byte, so 127 is 7f; a larger one is preceded by 0x80 plus its byte count, so
    // 256 is 82 01 00.
    if (nonce == 0) {
        list.push_back(0x80);
    } else if (nonce < 0x80) {
        list.push_back(static_cast<std::uint8_t>(nonce));
    } else {
        list.push_back(static_cast<std::uint8_t>(0x80 + bytes.size()));
        list.insert(list.end(), bytes.begin(), bytes.end());
    }
    // The size is taken before the insertion, so it counts the payload alone: 22 bytes for nonce 0
    // give 0xd6, 24 bytes for nonce 256 give 0xd8. A 32-bit nonce brings it to 26 at most, well
    // under the 55 bytes that this one-byte header can express.
    list.insert(list.begin(), static_cast<std::uint8_t>(0xc0 + list.size()));
    Hash256 digest = keccak256(list);
    // A contract address is the last 20 of the hash's 32 bytes. The result has no 0x and is in
    // lower case, so callers must bring the other side to that form before comparing.
    return toHex(std::span<const std::uint8_t>(digest).subspan(12));
}

// A wallet's key and address were proven above; here its contract: the deploy line's two
// addresses are the wallet's, in EIP-55 form, and the contract it creates, in EIP-55 form too.
TEST(VanityCommand, WithANonceStoresWalletsWhoseContractsMatch) {
    // Here the options apply to the contract's address, not the wallet's, so the expression is
    // tested against the second address of each deploy line.
    struct Case {
        std::vector<std::string> options;
        std::uint32_t nonce;
        const char* shown;
        const char* contract;  // what every contract address must be, as a regular expression
    };
    // The nonces cover the different RLP lengths: 0 as the empty string, 1 and 127 as a single
    // byte, 256 with two bytes after its header, 65536 with three, and the largest 32-bit value
    // with four. In a pattern each dot stands for a free digit, so `..7` fixes the third digit,
    // and with a prefix of 1 or 2 the expression is `0x[12].7.{37}`.
    const Case cases[] = {
        {{"--prefix", "ab"}, 0, "0xab...", "0x[aA][bB].{38}"},
        {{"--suffix", "0c"}, 1, "0x...0c", "0x.{38}0[cC]"},
        {{"--pattern", "...ca"}, 127, "0x...ca", "0x...[cC][aA].{35}"},
        {{"--prefix", "1", "--prefix", "2", "--pattern", "..7"},
         256,
         "0x(1|2)... and 0x..7",
         "0x[12].7.{37}"},
        {{"--prefix", "Ab", "--case-sensitive"}, 4294967295u, "0xAb...", "0xAb.{38}"},
        {{"--pattern", "..E", "--case-sensitive"}, 65536, "0x..E", "0x..E.{37}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        TempDir dir("quillmere-vanity");
        std::vector<std::string> arguments = {"4", "--nonce", std::to_string(c.nonce)};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"--dir", dir.path});
        ChildResult run = create(arguments, dir.path);
        ASSERT_TRUE(run.exitedWith(0)) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<std::string> said = printedLines(run.out);
        // Four deploy lines and the report after them. The exact count keeps `said[i]` within
        // range in the loop below.
        ASSERT_EQ(said.size(), 5u) << run.out;
        std::regex report("4 wallets whose contract at nonce " + std::to_string(c.nonce) +
                          " matches " +
                          std::regex_replace(c.shown, std::regex(R"([().|])"), R"(\$&)") +
                          " stored in " + dir.path +
                          R"(: addresses.txt, privateKeys.txt \(\d{1,3}(,\d{3})* addresses tried, )"
                          R"([0-9.]+( thousand| million| billion)? a second\))");
        EXPECT_TRUE(std::regex_match(said.back(), report)) << said.back();
        std::vector<std::string> addresses = lines(readText(dir.file("addresses.txt")));
        ASSERT_EQ(addresses.size(), 4u);
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            SCOPED_TRACE(addresses[i]);
            std::smatch deploy;
            ASSERT_TRUE(
                std::regex_match(said[i], deploy,
                                 std::regex("(0x[0-9a-fA-F]{40}) deploys (0x[0-9a-fA-F]{40})"
                                            " at nonce " +
                                            std::to_string(c.nonce))))
                << said[i];
            // Ties deploy line i to line i of addresses.txt, letter case included: the lines must
            // come in the order of the stored file.
            EXPECT_EQ(deploy[1], addresses[i]);
            std::string contract = deploy[2];
            EXPECT_TRUE(std::regex_match(contract, std::regex(c.contract))) << contract;
            // `contractOf` gives lower case, so the digits are compared first without regard to
            // case; the letter case is checked on its own below.
            std::string lower = contract;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
            EXPECT_EQ(lower.substr(2), contractOf(addresses[i], c.nonce));
            // And its checksum: the EIP-55 form of the same 20 bytes.
            std::vector<std::uint8_t> bytes = fromHex(lower.substr(2));
            char checksummed[40];
            checksumAddress(bytes.data(), checksummed);
            // The buffer holds exactly 40 characters with no room for a terminating zero, so the
            // length has to be given when the string is made.
            EXPECT_EQ(contract.substr(2), std::string(checksummed, 40));
        }
        expectProvenPair(dir.path, 4);
    }
}

// --pattern of the wallet's own address, alone or with a prefix.
TEST(VanityCommand, PatternsMatchTheWalletsOwnAddressWithoutANonce) {
    struct Case {
        std::vector<std::string> options;
        const char* shown;
        const char* address;
    };
    // A pattern may be written with 0x or without it; the report shows it with 0x either way. Two
    // patterns are alternatives, so `..1` and `..2` give `[12]` at the third digit, whereas a
    // prefix and a pattern must both hold.
    const Case cases[] = {
        {{"--pattern", "0x....b"}, "0x....b", "0x....[bB].{35}"},
        {{"--pattern", "..1", "--pattern", "..2"}, "0x(..1|..2)", "0x..[12].{37}"},
        {{"--prefix", "c", "--pattern", "...d"}, "0xc... and 0x...d", "0x[cC]..[dD].{36}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        TempDir dir("quillmere-vanity");
        std::vector<std::string> arguments = {"5"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"--dir", dir.path});
        ChildResult run = create(arguments, dir.path);
        ASSERT_TRUE(run.exitedWith(0)) << run.out << run.err;
        // Position 0 means that the output starts with this text; the directory and the figures
        // after it are left open.
        EXPECT_EQ(run.out.find(std::string("5 wallets matching ") + c.shown + " stored in "), 0u)
            << run.out;
        for (const std::string& address : lines(readText(dir.file("addresses.txt")))) {
            EXPECT_TRUE(std::regex_match(address, std::regex(c.address))) << address;
        }
        expectProvenPair(dir.path, 5);
    }
}

// Asking for no wallets is a success: the program exits with 0, prints its usual report with a
// count of 0, and leaves both files empty.
TEST(VanityCommand, CountZeroStoresAnEmptyBatch) {
    TempDir dir("quillmere-vanity");
    ChildResult run = create({"0", "--prefix", "cafe", "--dir", dir.path}, dir.path);
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_EQ(run.out.find("0 wallets matching 0xcafe... stored in " + dir.path), 0u) << run.out;
    EXPECT_EQ(readText(dir.file("addresses.txt")), "");
    EXPECT_EQ(readText(dir.file("privateKeys.txt")), "");
}

// A refused command exits with 2, prints nothing on standard output, names the problem on standard
// error and leaves every file in the directory as it was.
TEST(VanityCommand, UsageErrorsChangeNothing) {
    struct Case {
        std::vector<std::string> options;
        std::string words;
    };
    // Two halves of a length limit: 20 digits of prefix and 21 of suffix make 41, one more than an
    // address has.
    const std::string twenty(20, 'a');
    // A missing value and an empty one are both covered, as they reach the program differently.
    // Conflicts are judged by digit position: prefix `a` and pattern `b` both claim the first
    // digit, and 39 dots before `b` put it on the fortieth, where suffix `a` already stands.
    // 4294967296 is one more than a 32-bit nonce can hold.
    const Case cases[] = {
        {{"--prefix", "cafg"}, "--prefix takes hexadecimal digits (0-9, a-f) only, not \"g\""},
        {{"--suffix", "0xbeef"}, "--suffix takes hexadecimal digits"},
        {{"--prefix", ""}, "--prefix needs hexadecimal digits"},
        {{"--prefix="}, "--prefix needs hexadecimal digits"},
        {{"--suffix"}, "--suffix needs hexadecimal digits"},
        {{"--prefix", twenty, "--suffix", twenty + "1"}, "longer than an address's 40 digits"},
        {{"--prefix", "ab", "--mnemonic", "phrase.txt"}, "--mnemonic and --prefix or --suffix"},
        {{"--case-sensitive"}, "--case-sensitive needs --prefix or --suffix"},
        {{"--pattern", "..g."}, "--pattern takes hexadecimal digits (0-9, a-f) and . only"},
        {{"--pattern", ""}, "--pattern needs hexadecimal digits and dots"},
        {{"--pattern", "0x"}, "--pattern needs hexadecimal digits and dots"},
        {{"--pattern"}, "--pattern needs hexadecimal digits and dots"},
        {{"--pattern", "...."}, "--pattern .... fixes no digit"},
        {{"--pattern", std::string(41, '1')}, "--pattern " + std::string(41, '1') + " is longer"},
        {{"--prefix", "a", "--pattern", "b"}, "no address can match them together"},
        {{"--suffix", "a", "--pattern", std::string(39, '.') + "b"}, "--suffix and --pattern"},
        {{"--pattern", "..ab", "--mnemonic", "phrase.txt"}, "--mnemonic and --prefix or --suffix"},
        {{"--nonce", "-1", "--prefix", "a"}, "--nonce must be a whole number from 0 to 4294967295"},
        {{"--nonce", "4294967296", "--prefix", "a"}, "not \"4294967296\""},
        {{"--nonce", "0x10", "--prefix", "a"}, "not \"0x10\""},
        {{"--nonce", "1e3", "--prefix", "a"}, "not \"1e3\""},
        {{"--nonce", "", "--prefix", "a"}, "--nonce must be a whole number"},
        {{"--prefix", "a", "--nonce"}, "--nonce needs a number from 0 to 4294967295"},
        {{"--nonce", "0"}, "--nonce needs --prefix, --suffix or --pattern"},
        {{"--nonce", "0", "--nonce", "1", "--prefix", "a"}, "--nonce given more than once"},
        {{"--nonce", "0", "--mnemonic", "phrase.txt"}, "--mnemonic and --nonce cannot go together"},
        {{"--nonce", "0", "--prefix", "a", "--mnemonic", "phrase.txt"}, "--mnemonic and --nonce"},
    };
    TempDir dir("quillmere-vanity");
    // The contents need not be real wallets, since they are only compared with themselves. One
    // snapshot serves all the cases, as none of them may change anything.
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
    // One address in 256 starts with `00` and one in 16 with `0`, so a short run finds some
    // wallets but should be far from a million.
    const Case cases[] = {
        {SIGINT, "00", true},
        {SIGTERM, "0", true},
        {SIGHUP, "00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + c.prefix);
        TempDir dir("quillmere-vanity");
        // The program's output goes to a directory of its own, apart from the wallet files.
        TempDir logs("quillmere-vanity-logs");
        Background run;
        startProgram(run, kProgram, {"create", "1000000", "--prefix", c.prefix, "--dir", dir.path},
                     logs.path, logs.path);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(kill(run.pid, c.signal), 0);
        int status = run.wait();
        // The status must show death by the very signal sent, not an exit code, so that a calling
        // shell can tell an interrupted run from a finished one. WTERMSIG has a meaning only once
        // WIFSIGNALED is true.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        std::string out = readText(run.out);
        std::smatch said;
        ASSERT_TRUE(std::regex_match(
            out, said,
            std::regex(R"((\d+) of 1000000 wallets matching 0x[0-9a-f]+\.\.\. stored in .*; )"
                       R"(the search was interrupted
)"))) << out
      << readText(run.err);
        // The match refers into `out` instead of copying it, so that string has to outlive `said`.
        std::size_t stored = std::stoul(said[1]);
        EXPECT_EQ(stored > 0, c.findsSome) << stored;
        expectProvenPair(dir.path, stored);
    }
}

// Waits for `text` in a file that a running program writes; false after `seconds`.
bool waitForText(const std::string& path, const std::string& text, int seconds) {
    // Twenty looks a second, 50 ms apart: 60 seconds make 1200 looks. The file is read from its
    // start each time, so text that arrives in pieces is still found.
    for (int i = 0; i < seconds * 20; ++i) {
        if (readText(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A search of thousands of years a wallet: one line says so at its start, and it runs on. An
// interrupt before it finds anything leaves the pair and the backups as they were (no empty
// batch), says so, and still ends by its signal.
TEST(VanityCommand, AnInterruptBeforeAnyFindChangesNothingAndALongSearchSaysItsTime) {
    struct Case {
        int signal;
        std::vector<std::string> options;
    };
    // Sixteen fixed digits match one address in 16^16, about 1.8e19, so no find is to be expected
    // before the signal. The cases reach this by prefix, by a pattern away from the start, and by
    // the suffix of a contract.
    const Case cases[] = {
        {SIGINT, {"--prefix", "0123456789abcdef"}},
        {SIGTERM, {"--pattern", "....0123456789abcdef"}},
        {SIGHUP, {"--nonce", "3", "--suffix", "0123456789abcdef"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        TempDir dir("quillmere-vanity");
        TempDir logs("quillmere-vanity-logs");
        // The second batch sends the first to the backups, so the snapshot holds both a pair and
        // backups that the interrupted run must leave alone.
        for (int batch = 0; batch < 2; ++batch) {
            ChildResult old = create({"3", "--dir", dir.path}, dir.path);
            ASSERT_TRUE(old.exitedWith(0)) << old.err;
        }
        auto before = snapshot(dir.path);
        Background run;
        std::vector<std::string> arguments = {"create", "2"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"--dir", dir.path});
        startProgram(run, kProgram, arguments, logs.path, logs.path);
        // The outcome is only kept here and asserted after the signal and the wait; asserting at
        // once would leave the test with the search still running.
        bool told = waitForText(run.err, "Expected time per wallet: about ", 60);
        ASSERT_EQ(kill(run.pid, c.signal), 0);
        int status = run.wait();
        ASSERT_TRUE(told) << readText(run.err);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        std::vector<std::string> said = printedLines(readText(run.err));
        // Exactly the time estimate and the closing message: with standard error going to a file,
        // no progress line may appear among them.
        ASSERT_EQ(said.size(), 2u) << readText(run.err);
        EXPECT_TRUE(std::regex_match(
            said[0], std::regex(R"(Expected time per wallet: about \d+ years at [0-9.]+)"
                                R"(( thousand| million| billion)? addresses a second; the search )"
                                R"(goes on until it is done or interrupted)")))
            << said[0];
        EXPECT_EQ(said[1],
                  "The search was interrupted before it found a wallet: nothing was stored, and "
                  "the pair in " +
                      dir.path + " and its backups are as they were");
        EXPECT_EQ(readText(run.out), "");
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

// With a nonce, as without: the stored wallets' deploy lines, then how many were stored.
TEST(VanityCommand, AnInterruptWithANonceStoresAndNamesTheWalletsFound) {
    TempDir dir("quillmere-vanity");
    TempDir logs("quillmere-vanity-logs");
    Background run;
    startProgram(run, kProgram,
                 {"create", "1000000", "--nonce", "7", "--prefix", "00", "--dir", dir.path},
                 logs.path, logs.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(kill(run.pid, SIGINT), 0);
    int status = run.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    std::vector<std::string> said = printedLines(readText(run.out));
    ASSERT_FALSE(said.empty());
    std::smatch count;
    ASSERT_TRUE(std::regex_match(
        said.back(), count,
        std::regex(R"((\d+) of 1000000 wallets whose contract at nonce 7 matches 0x00\.\.\. )"
                   R"(stored in .*; the search was interrupted)")))
        << said.back() << readText(run.err);
    std::size_t stored = std::stoul(count[1]);
    EXPECT_GT(stored, 0u);
    std::vector<std::string> addresses = lines(readText(dir.file("addresses.txt")));
    // One deploy line for each stored wallet, plus the line with the count.
    ASSERT_EQ(said.size(), stored + 1);
    ASSERT_EQ(addresses.size(), stored);
    for (std::size_t i = 0; i < stored; ++i) {
        // The line is cut at fixed columns: an address takes 42 characters (0 to 41), ` deploys `
        // takes 9 (42 to 50), and the contract's 42 start at 51.
        EXPECT_EQ(said[i].substr(0, 42), addresses[i]);
        EXPECT_EQ(said[i].substr(42, 9), " deploys ");
        std::string contract = said[i].substr(51, 42);
        for (char& ch : contract) ch = static_cast<char>(std::tolower(ch));
        EXPECT_EQ(contract, "0x" + contractOf(addresses[i], 7));
        // The prefix was asked of the contract, so the zeros must be there; the wallet's own
        // address may start with anything.
        EXPECT_EQ(contract.substr(0, 4), "0x00");
    }
    expectProvenPair(dir.path, stored);
}

// The search is over and its wallets are being stored (the old pair appended to the backups, the
// new files moved into place): an interrupt now waits until they are stored, and then ends the
// program. The signal comes at a chosen file call, so that it lands there however fast the machine.
TEST(VanityCommand, AnInterruptWhileTheFoundWalletsAreStoredWaitsForThem) {
    using platform::testing::FileCall;
    // Three points in the order of storing: opening the address backup, writing the key backup,
    // and moving the new key file into place. The `$` keeps the last expression from matching the
    // backup, whose path ends in `-backup.txt`.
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
        // Read now, because the next run replaces this file; the text is looked for in the backup
        // at the end.
        std::string oldKeys = readText(dir.file("privateKeys.txt"));
        VanityPatternsResult patterns = parseVanityPatterns({"0"}, {}, false);
        ASSERT_FALSE(patterns.error) << patterns.error.message;
        // The signal ends the process it strikes, so the search runs in a child. The plan must be
        // in place before the search starts and stay alive until it returns, hence the scope
        // object in the same block.
        ChildResult run = runInChild(
            [&] {
                platform::initProcess();  // the program's own interrupt handling
                PlanScope scope({fault});
                createVanityWalletsAt(1, dir.path, dir.path, patterns.patterns);
            },
            "", dir.path);
        // Both halves matter: the process dies by the signal, yet the report is printed and the
        // new pair is complete, so the signal was held back and not lost.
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
    // Standard output goes to a file, which leaves the terminal with the progress line alone and
    // lets the report be read separately.
    launch.standardOutput = dir.file("out.txt");
    PtySession terminal = startInPty(launch);
    ASSERT_TRUE(terminal.readUntil(" addresses a second, about "));
    ASSERT_TRUE(terminal.readUntil(" a wallet"));
    // Byte 3 is what Ctrl+C types. The terminal turns it into SIGINT for the program in its
    // foreground, so this covers the path a user's key press takes, unlike the `kill` calls above.
    terminal.send("\x03");
    ASSERT_TRUE(terminal.finish());
    EXPECT_TRUE(terminal.killedBy(SIGINT)) << *terminal.status;
    std::string shown = terminal.takeRest();
    // A carriage return followed by the sequence that erases to the end of the line. It must be
    // the last thing shown, so that the shell's prompt starts on an empty line.
    EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << "the progress line was not taken away";
    std::smatch said;
    std::string out = readText(dir.file("out.txt"));
    ASSERT_TRUE(std::regex_search(out, said, std::regex(R"(^(\d+) of 1000000 wallets matching)")))
        << out;
    // The count comes from the report, as the number found by the time of the key press differs
    // from run to run.
    expectProvenPair(dir.path, std::stoul(said[1]));
}

}  // namespace
