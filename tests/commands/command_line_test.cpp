// The command line: how arguments are read, and the built program run the way a script runs it,
// without a shell and without a terminal.
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ethereum.h"
#include "support.h"
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "background.h"
#include "one_core.h"
#include "pace.h"
#include "platform.h"
#include "pty.h"
#endif

namespace {

// One wallet of a fixed key, as the program writes a pair of one.
const Batch kOldPair = knownBatch(1, 7);
const std::string kOldAddress = kOldPair.addresses[0];
const std::string kOldKey = kOldPair.keys[0];

namespace fs = std::filesystem;

std::vector<std::string> withProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "quillmere");
    return arguments;
}

// ---- Reading the arguments ----------------------------------------------------------------------

TEST(ParseCommandLine, ReadsTheCommandsInEveryForm) {
    struct Case {
        std::vector<std::string> arguments;
        Command command;
        std::int32_t count = 0;
        std::optional<std::string> directory = std::nullopt;
    };
    const Case cases[] = {
        {{"--help"}, Command::Help},
        {{"-h"}, Command::Help},
        {{"--help", "--bogus"}, Command::Help},
        {{"create", "--help"}, Command::Help},
        {{"create", "-5", "--help"}, Command::Help},
        {{"--version"}, Command::Version},
        {{"-V"}, Command::Version},
        {{"--bogus", "--version"}, Command::Version},
        {{"create", "25"}, Command::Create, 25},
        {{"create", "0"}, Command::Create, 0},
        {{"create", "007"}, Command::Create, 7},
        {{"create", "2147483647"}, Command::Create, 2147483647},
        {{"create", "00000000000000000000012"}, Command::Create, 12},
        {{"create", "3", "--dir", "/tmp/w"}, Command::Create, 3, "/tmp/w"},
        {{"create", "--dir", "/tmp/w", "3"}, Command::Create, 3, "/tmp/w"},
        {{"create", "3", "--dir=/tmp/w"}, Command::Create, 3, "/tmp/w"},
        // A directory may look like an option, or like a Windows one.
        {{"create", "3", "--dir", "-w"}, Command::Create, 3, "-w"},
        {{"create", "3", "--dir", "/dir"}, Command::Create, 3, "/dir"},
        {{"create", "3", "--dir", "C:\\Users\\ä\\w"}, Command::Create, 3, "C:\\Users\\ä\\w"},
        {{"create", "--", "3"}, Command::Create, 3},
        {{"check"}, Command::Check},
        {{"check", "/tmp/w"}, Command::Check, 0, "/tmp/w"},
        {{"check", "/h"}, Command::Check, 0, "/h"},
        {{"check", "--", "-w"}, Command::Check, 0, "-w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        CommandLineResult result = parseCommandLine(withProgram(c.arguments));
        ASSERT_FALSE(result.error) << result.error.message;
        EXPECT_EQ(result.line.command, c.command);
        EXPECT_EQ(result.line.count, c.count);
        EXPECT_EQ(result.line.directory, c.directory);
    }
}

// --mnemonic and --first-index of create and check, and new-mnemonic's FILE and --words.
TEST(ParseCommandLine, ReadsThePhraseOptions) {
    struct Case {
        std::vector<std::string> arguments;
        Command command;
        std::optional<std::string> phraseFile;
        std::uint32_t firstIndex = 0;
        std::size_t words = 24;
    };
    const Case cases[] = {
        {{"create", "3", "--mnemonic", "/k/p.txt"}, Command::Create, "/k/p.txt"},
        {{"create", "3", "--mnemonic=/k/p.txt", "--first-index", "7"},
         Command::Create,
         "/k/p.txt",
         7},
        {{"create", "--first-index=0", "--mnemonic", "-p", "3"}, Command::Create, "-p"},
        {{"create", "1", "--mnemonic", "p", "--first-index", "2147483647"},
         Command::Create,
         "p",
         2147483647},
        {{"create", "2147483647", "--mnemonic", "p"}, Command::Create, "p"},
        {{"create", "3"}, Command::Create, std::nullopt},
        {{"check", "/w", "--mnemonic", "p", "--first-index", "12"}, Command::Check, "p", 12},
        {{"check", "--mnemonic", "p"}, Command::Check, "p"},
        {{"new-mnemonic", "/k/new.txt"}, Command::NewMnemonic, "/k/new.txt"},
        {{"new-mnemonic", "--words", "12", "C:\\k\\new.txt"},
         Command::NewMnemonic,
         "C:\\k\\new.txt",
         0,
         12},
        {{"new-mnemonic", "n.txt", "--words=24"}, Command::NewMnemonic, "n.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        CommandLineResult result = parseCommandLine(withProgram(c.arguments));
        ASSERT_FALSE(result.error) << result.error.message;
        EXPECT_EQ(result.line.command, c.command);
        EXPECT_EQ(result.line.phraseFile, c.phraseFile);
        EXPECT_EQ(result.line.firstIndex, c.firstIndex);
        EXPECT_EQ(result.line.words, c.words);
    }
}

// Each usage error names what was wrong; an argument is quoted, so that nothing a script passes
// can reach the terminal as a control code.
TEST(ParseCommandLine, UsageErrorsSayWhatWasWrong) {
    const std::string kCountRange =
        "COUNT must be a whole number from 0 to 2147483647 in digits "
        "only, not ";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"frobnicate"}, R"(unknown command "frobnicate")"},
        {{""}, R"(unknown command "")"},
        {{"Create", "3"}, R"(unknown command "Create")"},
        {{"--"}, "no command given"},
        {{"\x1b[2J"}, R"(unknown command "\x1b[2J")"},
        {{"--bogus"}, R"(unknown option "--bogus")"},
        {{"-x"}, R"(unknown option "-x")"},
        {{"--dir", "/tmp/w", "create", "3"}, R"(unknown option "--dir")"},
        {{"create", "3", "--bogus"}, R"(unknown option "--bogus")"},
        {{"create", "--di", "/tmp/w", "3"}, R"(unknown option "--di")"},
        {{"create"}, "create needs COUNT, how many wallets to make"},
        {{"create", "--dir", "/tmp/w"}, "create needs COUNT, how many wallets to make"},
        {{"create", ""}, kCountRange + R"("")"},
        {{"create", "-4"}, kCountRange + R"("-4")"},
        {{"create", "+2"}, kCountRange + R"("+2")"},
        {{"create", " 7"}, kCountRange + R"(" 7")"},
        {{"create", "7\n"}, kCountRange + R"("7\n")"},
        {{"create", "1e3"}, kCountRange + R"("1e3")"},
        {{"create", "0x10"}, kCountRange + R"("0x10")"},
        {{"create", "1_000"}, kCountRange + R"("1_000")"},
        {{"create", "2.5"}, kCountRange + R"("2.5")"},
        {{"create", "２"}, kCountRange + R"("２")"},
        {{"create", "2147483648"}, kCountRange + R"("2147483648")"},
        {{"create", "4294967297"}, kCountRange + R"("4294967297")"},
        {{"create", "99999999999999999999"}, kCountRange + R"("99999999999999999999")"},
        {{"create", "3", "--dir"}, "--dir needs a directory"},
        {{"create", "3", "--dir="}, "--dir needs a directory"},
        {{"create", "--dir=", "3", "4"}, "--dir needs a directory"},
        {{"create", "3", "--dir", ""}, "--dir needs a directory"},
        {{"create", "3", "--dir", "/a", "--dir", "/b"}, "--dir given more than once"},
        {{"create", "3", "4"}, R"(unexpected argument "4" after create)"},
        {{"create", "3", "check"}, R"(unexpected argument "check" after create)"},
        {{"create", "3", "--", "4"}, R"(unexpected argument "4" after create)"},
        {{"check", "/a", "/b"}, R"(unexpected argument "/b" after check)"},
        {{"check", "--dir", "/a"}, R"(unknown option "--dir")"},
        {{"create", "3", "--mnemonic"}, "--mnemonic needs a file, or - for standard input"},
        {{"create", "3", "--mnemonic="}, "--mnemonic needs a file, or - for standard input"},
        {{"create", "3", "--mnemonic", ""}, "--mnemonic needs a file, or - for standard input"},
        {{"create", "3", "--mnemonic", "a", "--mnemonic", "b"}, "--mnemonic given more than once"},
        {{"create", "3", "--first-index", "4"}, "--first-index needs --mnemonic FILE"},
        {{"create", "3", "--mnemonic", "p", "--first-index"}, "--first-index needs a number"},
        {{"create", "3", "--mnemonic", "p", "--first-index", "1", "--first-index", "2"},
         "--first-index given more than once"},
        {{"create", "3", "--mnemonic", "p", "--first-index", "+1"},
         R"(--first-index must be a whole number from 0 to 2147483647 in digits only, not "+1")"},
        {{"create", "3", "--mnemonic", "p", "--first-index", "2147483648"},
         "--first-index must be a whole number from 0 to 2147483647 in digits only, not "
         "\"2147483648\""},
        {{"create", "2", "--mnemonic", "p", "--first-index", "2147483647"},
         "--first-index 2147483647 and COUNT 2 pass the last account, 2147483647"},
        {{"create", "2147483647", "--mnemonic", "p", "--first-index", "2"},
         "--first-index 2 and COUNT 2147483647 pass the last account, 2147483647"},
        {{"check", "--first-index", "4"}, "--first-index needs --mnemonic FILE"},
        {{"check", "--mnemonic", "p", "--words", "12"}, R"(unknown option "--words")"},
        {{"new-mnemonic"}, "new-mnemonic needs FILE, the file to write the recovery phrase to"},
        {{"new-mnemonic", ""}, "new-mnemonic needs FILE, the file to write the recovery phrase to"},
        {{"new-mnemonic", "a", "b"}, R"(unexpected argument "b" after new-mnemonic)"},
        {{"new-mnemonic", "a", "--words"}, "--words needs 12, 15, 18, 21 or 24"},
        {{"new-mnemonic", "a", "--words", "16"},
         R"(--words must be 12, 15, 18, 21 or 24, not "16")"},
        {{"new-mnemonic", "a", "--words", "012"},
         R"(--words must be 12, 15, 18, 21 or 24, not "012")"},
        // An option whose value is missing is named, not the next option's value.
        {{"create", "1", "--mnemonic", "--dir", "d"},
         "--mnemonic needs a file, or - for standard input"},
        {{"create", "1", "--dir", "--mnemonic", "p"}, "--dir needs a directory"},
        {{"create", "1", "--mnemonic", "p", "--path", "--passphrase"},
         "--path needs standard, ledger-live or ledger-legacy"},
        // After "--" an option is an argument, and said to be one.
        {{"create", "1", "--dir", "d", "--", "--mnemonic", "p.txt"},
         R"("--mnemonic" comes after "--", which ends the options: put the options before it)"},
        {{"create", "1", "--mnemonic", "p", "--path", "ledger"},
         R"(--path must be standard, ledger-live or ledger-legacy, not "ledger")"},
        {{"create", "1", "--mnemonic", "p", "--path", "standard", "--path", "standard"},
         "--path given more than once"},
        {{"create", "1", "--passphrase"}, "--passphrase and --path need --mnemonic FILE"},
        {{"create", "1", "--path", "ledger-live"}, "--passphrase and --path need --mnemonic FILE"},
        {{"create", "1", "--mnemonic", "p", "--passphrase", "--passphrase-file", "q"},
         "--passphrase and --passphrase-file: give one of them"},
        {{"create", "1", "--mnemonic", "p", "--passphrase", "--passphrase"},
         "--passphrase given more than once"},
        {{"addresses", "--mnemonic", "p"}, "addresses needs COUNT, how many addresses to show"},
        {{"addresses", "3"}, "addresses needs --mnemonic FILE"},
        {{"addresses", "2", "--mnemonic", "p", "--first-index", "2147483647"},
         "--first-index 2147483647 and COUNT 2 pass the last account, 2147483647"},
        {{"new-mnemonic", "a", "--first-index", "3"}, R"(unknown option "--first-index")"},
        {{"new-mnemonic", "-"},
         "new-mnemonic writes the recovery phrase to a file, never to standard output: name the "
         "file"},
        {{"new-mnemonic", "a", "--words", "12", "--words", "24"}, "--words given more than once"},
        {{"new-mnemonic", "a", "--mnemonic", "b"}, R"(unknown option "--mnemonic")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        CommandLineResult result = parseCommandLine(withProgram(c.arguments));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error.message, c.message);
    }
}

// --version is read wherever --help is, and --help wins when both are there.
TEST(ParseCommandLine, VersionAndHelpAfterACommand) {
    struct Case {
        std::vector<std::string> arguments;
        Command command;
    };
    const Case cases[] = {
        {{"create", "1", "--dir", "d", "--version"}, Command::Version},
        {{"check", "-V"}, Command::Version},
        {{"new-mnemonic", "a", "--version", "--help"}, Command::Help},
        {{"create", "1", "--dir", "d", "--help"}, Command::Help},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        CommandLineResult result = parseCommandLine(withProgram(c.arguments));
        ASSERT_FALSE(result.error) << result.error.message;
        EXPECT_EQ(result.line.command, c.command);
    }
}

TEST(UsageText, IsPlainTextThatNamesTheCommandsAndFitsEightyColumns) {
    std::string text = usageText();
    for (const char* word : {"create COUNT", "check [DIR]", "--dir DIR", "--help", "--version",
                             "addresses.txt", "privateKeys.txt", "backup", "new-mnemonic FILE",
                             "--mnemonic FILE", "--first-index I", "--words"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    ASSERT_TRUE(text.ends_with("\n"));
    for (const std::string& line : lines(text.substr(0, text.size() - 1))) {
        EXPECT_LE(line.size(), 80u) << line;
        for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
    }
}

// docs/USING.md shows the usage text, as --help prints it, word for word.
TEST(UsageText, IsTheOneInTheReadme) {
    std::string readme = readText(QUILLMERE_SOURCE_DIR "/docs/USING.md");
    ASSERT_FALSE(readme.empty());
    EXPECT_NE(readme.find("```\n" + usageText() + "```\n"), std::string::npos)
        << "docs/USING.md does not show this usage text:\n"
        << usageText();
}

#ifndef _WIN32
// ---- The program --------------------------------------------------------------------------------

// Polls `condition` until it holds; false if it never does within the generous wait.
bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + kOutputWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(Duration(10));
    }
    return condition();
}

std::string stored(const std::string& count, const std::string& directory) {
    return count + (count == "1" ? " wallet" : " wallets") + " stored in " + directory +
           ": addresses.txt, privateKeys.txt\n";
}

// What a script reads is plain text: no terminal code, no carriage return, and no private key of
// those in `keys` (a file's content), nor a telling part of one.
void expectPlainAndKeyless(const std::string& output, const std::string& keys) {
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << testing::PrintToString(output);
    EXPECT_EQ(output.find('\r'), std::string::npos) << testing::PrintToString(output);
    for (const std::string& key : lines(keys)) {
        ASSERT_EQ(key.size(), 64u);
        for (const std::string& part : {key, key.substr(0, 16), key.substr(48)}) {
            EXPECT_EQ(output.find(part), std::string::npos) << "a key shows: " << part;
        }
    }
}

const std::string kFatalStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// A copy of the program in a directory of its own (it stores beside itself), with quillmere-check
// beside it, a separate working directory (where it puts backups when not told otherwise) and a
// directory for the wallets, as a script would run it.
class FromAScript : public ::testing::Test {
protected:
    TempDir root;
    std::string appDir = root.file("app");
    std::string workDir = root.file("work");
    std::string vault = root.file("vault");
    std::string scratch = root.file("scratch");
    std::string program = appDir + "/quillmere";
    std::string checkProgram = appDir + "/quillmere-check";

    void SetUp() override {
        for (const std::string& directory : {appDir, workDir, vault, scratch}) {
            fs::create_directory(directory);
        }
        fs::copy_file(QUILLMERE_EXECUTABLE, program);
        fs::copy_file(QUILLMERE_CHECK_EXECUTABLE, checkProgram);
    }

    ChildResult run(const std::vector<std::string>& arguments) {
        return runProgram(program, arguments, workDir);
    }

    std::vector<std::string> appFiles() const { return listDir(appDir); }
    static std::vector<std::string> programs() { return {"quillmere", "quillmere-check"}; }
};

TEST_F(FromAScript, HelpAndVersionGoToStandardOutput) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const Case cases[] = {
        {{"--help"}, usageText()},
        {{"-h"}, usageText()},
        {{"create", "--help"}, usageText()},
        {{"--version"}, versionText()},
        {{"-V"}, versionText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ChildResult result = run(c.arguments);
        EXPECT_TRUE(result.exitedWith(0)) << result.status;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(std::regex_match(
        versionText(), std::regex(R"(quillmere 1\.0\.0 \(libsecp256k1 \d+\.\d+\.\d+\)\n)")))
        << versionText();
    EXPECT_EQ(appFiles(), programs());
    EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
}

// Whatever is wrong, the same form: two lines on standard error, nothing on standard output,
// status 2, and not a file made or changed, not even in a directory that was named.
TEST_F(FromAScript, UsageErrorsEndWithStatusTwoAndWriteNothing) {
    writeText(vault + "/addresses.txt", kOldAddress);
    writePrivateText(vault + "/privateKeys.txt", kOldKey);
    const auto before = snapshot(vault);
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"frobnicate"}, R"(unknown command "frobnicate")"},
        {{"--bogus"}, R"(unknown option "--bogus")"},
        {{"create"}, "create needs COUNT, how many wallets to make"},
        {{"create", "--dir", vault}, "create needs COUNT, how many wallets to make"},
        {{"create", "-4", "--dir", vault},
         R"(COUNT must be a whole number from 0 to 2147483647 in digits only, not "-4")"},
        {{"create", "2147483648", "--dir", vault},
         R"(COUNT must be a whole number from 0 to 2147483647 in digits only, not "2147483648")"},
        {{"create", "3", "--dir"}, "--dir needs a directory"},
        {{"create", "3", "--dir", vault, "--dir", vault}, "--dir given more than once"},
        {{"create", "3", "--dir", vault, "4"}, R"(unexpected argument "4" after create)"},
        {{"create", "3", "--dir", vault, "--force"}, R"(unknown option "--force")"},
        {{"check", vault, vault}, "unexpected argument \"" + vault + "\" after check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ChildResult result = run(c.arguments);
        EXPECT_TRUE(result.exitedWith(2)) << result.status;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "quillmere: " + c.message + "\nRun \"quillmere --help\" for usage.\n");
        EXPECT_EQ(appFiles(), programs());
        EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
        EXPECT_EQ(snapshot(vault), before);
    }
}

// The second batch appends the first to backups beside it, in DIR, where `quillmere-check DIR`
// looks for them; nothing goes beside the program or into the working directory.
TEST_F(FromAScript, CreateInADirectoryTwiceKeepsTheBackupsThere) {
    ChildResult first = run({"create", "3", "--dir", vault});
    EXPECT_TRUE(first.exitedWith(0)) << first.status << first.err;
    EXPECT_EQ(first.out, stored("3", vault));
    EXPECT_EQ(first.err, "");
    expectWalletFiles(vault, 3);
    const auto firstBatch = snapshot(vault);

    ChildResult second = run({"create", "2", "--dir", vault});
    EXPECT_TRUE(second.exitedWith(0)) << second.status << second.err;
    EXPECT_EQ(second.out, stored("2", vault));
    EXPECT_EQ(second.err, "");
    expectWalletFiles(vault, 2);
    EXPECT_EQ(readText(vault + "/addresses.txt-backup.txt"), firstBatch.at("addresses.txt") + "\n");
    EXPECT_EQ(readText(vault + "/privateKeys.txt-backup.txt"),
              firstBatch.at("privateKeys.txt") + "\n");
    EXPECT_EQ(modeOf(vault + "/privateKeys.txt"), 0600u);
    EXPECT_EQ(modeOf(vault + "/privateKeys.txt-backup.txt"), 0600u);
    EXPECT_EQ(listDir(vault),
              (std::vector<std::string>{"addresses.txt", "addresses.txt-backup.txt",
                                        "privateKeys.txt", "privateKeys.txt-backup.txt"}));
    EXPECT_EQ(appFiles(), programs());
    EXPECT_EQ(listDir(workDir), std::vector<std::string>{});

    std::string keys =
        firstBatch.at("privateKeys.txt") + "\n" + readText(vault + "/privateKeys.txt");
    for (const ChildResult* result : {&first, &second}) {
        expectPlainAndKeyless(result->out, keys);
        expectPlainAndKeyless(result->err, keys);
    }
}

// Without --dir, where the menu stores: the pair beside the program, the backups in the working
// directory.
TEST_F(FromAScript, CreateWithoutADirectoryStoresWhereTheMenuDoes) {
    ChildResult first = run({"create", "2"});
    EXPECT_TRUE(first.exitedWith(0)) << first.status << first.err;
    EXPECT_EQ(first.out, stored("2", appDir));
    expectWalletFiles(appDir, 2);
    EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
    std::string firstKeys = readText(appDir + "/privateKeys.txt");

    ChildResult second = run({"create", "1"});
    EXPECT_TRUE(second.exitedWith(0)) << second.status << second.err;
    EXPECT_EQ(second.out, stored("1", appDir));
    EXPECT_EQ(second.err, "");
    expectWalletFiles(appDir, 1);
    EXPECT_EQ(readText(workDir + "/privateKeys.txt-backup.txt"), firstKeys + "\n");
    EXPECT_EQ(listDir(workDir),
              (std::vector<std::string>{"addresses.txt-backup.txt", "privateKeys.txt-backup.txt"}));
    EXPECT_EQ(listDir(appDir), (std::vector<std::string>{"addresses.txt", "privateKeys.txt",
                                                         "quillmere", "quillmere-check"}));
    std::string keys = firstKeys + "\n" + readText(appDir + "/privateKeys.txt");
    for (const ChildResult* result : {&first, &second}) {
        expectPlainAndKeyless(result->out, keys);
        expectPlainAndKeyless(result->err, keys);
    }
}

// The report is one plain line whatever the directory is called: a name that would not show as
// itself (a line feed, a terminal code) is quoted; any other, backslashes and all, is as given.
TEST_F(FromAScript, TheReportShowsTheDirectoryOnOneLine) {
    struct Case {
        std::string name;
        std::string shown;  // after the root
    };
    const Case cases[] = {
        {"line\nbreak", "/line\\nbreak\""},
        {"\x1b[31mred", "/\\x1b[31mred\""},
        {"back\\slash é", "/back\\slash é"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::string directory = root.file(c.name);
        fs::create_directory(directory);
        ChildResult result = run({"create", "1", "--dir", directory});
        EXPECT_TRUE(result.exitedWith(0)) << result.status << result.err;
        std::string shown =
            c.shown.ends_with("\"") ? "\"" + root.path + c.shown : root.path + c.shown;
        EXPECT_EQ(result.out, "1 wallet stored in " + shown + ": addresses.txt, privateKeys.txt\n");
        expectPlainAndKeyless(result.out, readText(directory + "/privateKeys.txt"));
        expectWalletFiles(directory, 1);
    }
}

// A directory that is not there, or is no directory, is a failure in the fatal form of the menu's
// command: status 1, nothing on standard output, nothing made.
TEST_F(FromAScript, CreateInADirectoryThatIsNotThereFails) {
    writeText(root.file("plain"), "a file");
    struct Case {
        std::string directory;
        std::string message;
    };
    const Case cases[] = {
        {root.file("missing"),
         "Failed to store wallets: " + root.file("missing") + ": no such directory"},
        {root.file("plain"),
         "Failed to store wallets: " + root.file("plain") + ": not a directory"},
        {root.file("plain") + "/below",
         "Failed to store wallets: stat " + root.file("plain") + "/below: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        ChildResult result = run({"create", "3", "--dir", c.directory});
        EXPECT_TRUE(result.exitedWith(1)) << result.status;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(std::regex_match(result.err, std::regex(kFatalStamp + ".*\n"))) << result.err;
        EXPECT_EQ(result.err.substr(std::min<std::size_t>(20, result.err.size())),
                  c.message + "\n");
        EXPECT_FALSE(exists(root.file("missing")));
        EXPECT_EQ(appFiles(), programs());
        EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
    }
}

// Another copy storing in the same directory: the wait is told on standard error, and standard
// output still carries only the report.
TEST_F(FromAScript, CreateWaitsForAnotherCopyAndSaysSoOnStandardError) {
    platform::DirectoryLock lock;
    bool busy = false;
    ASSERT_FALSE(platform::tryLockDirectory(vault, lock, busy));
    ASSERT_FALSE(busy);
    Background waiting;
    // "." is named by its whole path, not as "storing in ....".
    startProgram(waiting, program, {"create", "2", "--dir", "."}, vault, scratch);
    const std::string notice =
        "Waiting for another Quillmere to finish storing in " + vault + "...\n";
    EXPECT_TRUE(eventually([&] { return readText(waiting.err) == notice; }))
        << readText(waiting.err);
    EXPECT_EQ(readText(waiting.out), "");
    EXPECT_EQ(listDir(vault), std::vector<std::string>{});

    platform::unlockDirectory(lock);
    int status = waiting.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readText(waiting.out), stored("2", "."));
    EXPECT_EQ(readText(waiting.err), notice);
    expectWalletFiles(vault, 2);
}

// Output that does not reach its reader (a full disk, a closed pipe) is a failure: status 1, said
// on standard error; wallets that were stored stay stored.
TEST_F(FromAScript, OutputThatCannotBeWrittenIsAFailure) {
    ASSERT_TRUE(run({"create", "3", "--dir", vault}).exitedWith(0));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {"help", {"--help"}, "quillmere: could not write to standard output: REASON\n"},
        {"version", {"--version"}, "quillmere: could not write to standard output: REASON\n"},
        {"check", {"check", vault}, "quillmere: could not write to standard output: REASON\n"},
        {"recover",
         {"recover", vault},
         "quillmere: could not write to standard output: REASON; what it did to the store stands "
         "all the same\n"},
        {"create",
         {"create", "2", "--dir", vault},
         "quillmere: could not write to standard output: REASON; the wallets are stored all the "
         "same\n"},
    };
    for (bool closedPipe : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (closedPipe ? ", a closed pipe" : ", a full disk"));
            auto before = snapshot(vault);
            ChildResult result = runInChild(
                [&] {
                    setsid();
                    int none = open("/dev/null", O_RDONLY);
                    dup2(none, STDIN_FILENO);
                    int out = -1;
                    if (closedPipe) {
                        int ends[2];
                        if (pipe(ends) != 0) _exit(126);
                        close(ends[0]);
                        out = ends[1];
                    } else {
                        out = open("/dev/full", O_WRONLY);
                    }
                    dup2(out, STDOUT_FILENO);
                    // SIGPIPE at its default, as a shell leaves it: the program ignores it of its
                    // own accord, and so meets the closed pipe as an error.
                    signal(SIGPIPE, SIG_DFL);
                    std::vector<char*> argv{const_cast<char*>(program.c_str())};
                    for (const std::string& argument : c.arguments) {
                        argv.push_back(const_cast<char*>(argument.c_str()));
                    }
                    argv.push_back(nullptr);
                    execProgram(program, argv.data());
                    _exit(127);
                },
                "", workDir);
            EXPECT_TRUE(result.exitedWith(1)) << result.status << " " << result.err;
            std::string reason = closedPipe ? "Broken pipe" : "No space left on device";
            EXPECT_EQ(result.err, std::regex_replace(c.err, std::regex("REASON"), reason));
            if (std::string(c.name) == "create") {
                expectWalletFiles(vault, 2);
                EXPECT_NE(snapshot(vault), before) << "the batch was stored";
            } else {
                EXPECT_EQ(snapshot(vault), before);
            }
        }
    }
}

// The progress line is for a person watching standard error: shown there when it is a terminal,
// with standard output redirected as a script does; not at all when it is a pipe.
TEST_F(FromAScript, ProgressGoesToStandardErrorOnlyWhenThatIsATerminal) {
    // On one core a batch of 90,000 takes about three seconds, however many the machine has.
    OnOneCore slowEnough;
    constexpr std::size_t kWallets = 90000 / kSlowBuildShortening;
    const std::string count = std::to_string(kWallets);
    std::string outFile = root.file("out.txt");
    PtyLaunch launch{program, workDir, {{"TERM", "xterm"}}};
    launch.arguments = {"create", count, "--dir", vault};
    launch.standardOutput = outFile;
    PtySession terminal = startInPty(launch);
    ASSERT_TRUE(terminal.finish(Duration(240000)));
    EXPECT_TRUE(terminal.exitedWith(0)) << *terminal.status;
    std::string shown = terminal.takeRest();
    EXPECT_NE(shown.find(" of " + count + " wallets"), std::string::npos) << shown.substr(0, 300);
    EXPECT_TRUE(shown.starts_with("\r")) << shown.substr(0, 100);
    EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << "the progress line was not taken away";
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "progress left its line";
    EXPECT_EQ(readText(outFile), stored(count, vault));

    std::string quietVault = root.file("quiet");
    fs::create_directory(quietVault);
    ChildResult piped = runProgram(program, {"create", count, "--dir", quietVault}, workDir);
    EXPECT_TRUE(piped.exitedWith(0)) << piped.status;
    EXPECT_EQ(piped.out, stored(count, quietVault));
    EXPECT_EQ(piped.err, "");
    expectWalletFiles(quietVault, kWallets, kWallets / 10);
}

struct Interruption {
    const char* name;
    bool atATerminal;  // Ctrl+C typed there; otherwise the signal sent to a program without one
    int signal;
};

std::ostream& operator<<(std::ostream& out, const Interruption& stop) { return out << stop.name; }

class CreateInterrupted : public FromAScript, public ::testing::WithParamInterface<Interruption> {};

// Stopped while the batch is being written, the program undoes it and ends by the signal: DIR
// holds exactly what it held, and nothing was reported.
TEST_P(CreateInterrupted, LeavesTheDirectoryAsItWasAndEndsByTheSignal) {
    const Interruption& stop = GetParam();
    writeText(vault + "/addresses.txt",
              walletFromPrivateKeyText(std::string(64, '1')).wallet.address);
    writePrivateText(vault + "/privateKeys.txt", std::string(64, '1'));
    writeText(vault + "/addresses.txt-backup.txt", "0x2222222222222222222222222222222222222222\n");
    writePrivateText(vault + "/privateKeys.txt-backup.txt", std::string(64, '2') + "\n");
    const auto before = snapshot(vault);
    const std::vector<std::string> arguments = {"create", "2000000", "--dir", vault};

    // Both new files are there and the keys are being written into them.
    auto writing = [&] {
        int growing = 0;
        for (const std::string& name : listDir(vault)) {
            if (name.find(".tmp-") != std::string::npos && !readText(vault + "/" + name).empty()) {
                ++growing;
            }
        }
        return growing == 2;
    };
    int status = -1;
    std::string said;
    if (stop.atATerminal) {
        PtyLaunch launch{program, workDir, {{"TERM", "xterm"}}};
        launch.arguments = arguments;
        PtySession terminal = startInPty(launch);
        ASSERT_TRUE(terminal.readUntil(" of 2000000 wallets")) << terminal.takeRest();
        ASSERT_TRUE(eventually(writing)) << testing::PrintToString(listDir(vault));
        terminal.send("\x03");
        ASSERT_TRUE(terminal.finish());
        status = *terminal.status;
        said = terminal.output;
    } else {
        Background running;
        startProgram(running, program, arguments, workDir, scratch);
        ASSERT_TRUE(eventually(writing)) << testing::PrintToString(listDir(vault));
        kill(running.pid, stop.signal);
        status = running.wait();
        EXPECT_EQ(readText(running.err), "");
        said = readText(running.out);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.signal) << status;
    EXPECT_EQ(said.find("stored in"), std::string::npos) << said;
    EXPECT_EQ(snapshot(vault), before);
    EXPECT_EQ(appFiles(), programs());
    EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, CreateInterrupted,
                         ::testing::Values(Interruption{"CtrlCAtATerminal", true, SIGINT},
                                           Interruption{"SigintWithoutATerminal", false, SIGINT},
                                           Interruption{"Sigterm", false, SIGTERM},
                                           Interruption{"Sighup", false, SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// `quillmere check` is quillmere-check: the same report, the same status, and the same fatal line
// (but for its time) for whatever the files hold.
TEST_F(FromAScript, CheckSaysWhatQuillmereCheckSays) {
    ChildResult made = run({"create", "5", "--dir", vault});
    ASSERT_TRUE(made.exitedWith(0)) << made.err;
    made = run({"create", "4", "--dir", vault});
    ASSERT_TRUE(made.exitedWith(0)) << made.err;
    std::string damaged = root.file("damaged");
    fs::create_directory(damaged);
    for (const std::string& name : listDir(vault)) {
        fs::copy_file(vault + "/" + name, damaged + "/" + name);
    }
    std::vector<std::string> addresses = lines(readText(damaged + "/addresses.txt"));
    std::swap(addresses[0], addresses[2]);
    std::string text;
    for (const std::string& line : addresses) text += (text.empty() ? "" : "\n") + line;
    writeText(damaged + "/addresses.txt", text);
    std::string empty = root.file("empty");
    fs::create_directory(empty);
    // Without DIR: the pair beside both programs, the backups in the working directory.
    ChildResult besideThem = run({"create", "2"});
    ASSERT_TRUE(besideThem.exitedWith(0)) << besideThem.err;

    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // after "check"
        int status;
    };
    const Case cases[] = {
        {"a good pair and its backups", {vault}, 0},
        {"addresses on the wrong lines", {damaged}, 1},
        {"no wallet files", {empty}, 2},
        {"a directory that is not there", {root.file("missing")}, 2},
        {"beside the programs", {}, 0},
    };
    const std::regex stamp("^" + kFatalStamp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"check"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ChildResult ours = run(arguments);
        ChildResult theirs = runProgram(checkProgram, c.arguments, workDir);
        EXPECT_TRUE(ours.exitedWith(c.status)) << ours.status << ours.err;
        EXPECT_TRUE(theirs.exitedWith(c.status)) << theirs.status << theirs.err;
        EXPECT_EQ(ours.out, theirs.out);
        EXPECT_EQ(std::regex_replace(ours.err, stamp, ""),
                  std::regex_replace(theirs.err, stamp, ""));
        EXPECT_EQ(ours.out.empty(), c.status == 2);
        EXPECT_EQ(ours.err.empty(), c.status != 2) << ours.err;
    }
}
#endif

}  // namespace
