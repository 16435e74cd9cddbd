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

#include "support.h"
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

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
        {{"create", "3", "--version"}, R"(unknown option "--version")"},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        CommandLineResult result = parseCommandLine(withProgram(c.arguments));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error.message, c.message);
    }
}

TEST(UsageText, IsPlainTextThatNamesTheCommandsAndFitsEightyColumns) {
    std::string text = usageText();
    for (const char* word : {"create COUNT", "check [DIR]", "--dir DIR", "--help", "--version",
                             "addresses.txt", "privateKeys.txt", "backup"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    ASSERT_TRUE(text.ends_with("\n"));
    for (const std::string& line : lines(text.substr(0, text.size() - 1))) {
        EXPECT_LE(line.size(), 80u) << line;
        for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
    }
}

// The README shows the usage text, as --help prints it, word for word.
TEST(UsageText, IsTheOneInTheReadme) {
    std::string readme = readText(QUILLMERE_SOURCE_DIR "/README.md");
    ASSERT_FALSE(readme.empty());
    EXPECT_NE(readme.find("```\n" + usageText() + "```\n"), std::string::npos)
        << "README.md does not show this usage text:\n"
        << usageText();
}

#ifndef _WIN32
// ---- The program --------------------------------------------------------------------------------

// The program as a script starts it: no shell, no terminal (a session of its own, which has none),
// standard input on /dev/null and both outputs on pipes.
ChildResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& cwd) {
    return runInChild(
        [&] {
            setsid();
            int none = open("/dev/null", O_RDONLY);
            dup2(none, STDIN_FILENO);
            std::vector<char*> argv{const_cast<char*>("quillmere")};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        },
        "", cwd);
}

// A copy of the program in a directory of its own (it stores beside itself) and a separate working
// directory (where it puts backups), as a script would run it.
class Program : public ::testing::Test {
protected:
    TempDir root;
    std::string appDir = root.file("app");
    std::string workDir = root.file("work");
    std::string program = appDir + "/quillmere";

    void SetUp() override {
        fs::create_directory(appDir);
        fs::create_directory(workDir);
        fs::copy_file(QUILLMERE_EXECUTABLE, program);
    }

    ChildResult run(const std::vector<std::string>& arguments) {
        return runProgram(program, arguments, workDir);
    }
};

TEST_F(Program, HelpAndVersionGoToStandardOutput) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const Case cases[] = {
        {{"--help"}, usageText()},
        {{"-h"}, usageText()},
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
    EXPECT_EQ(listDir(appDir), std::vector<std::string>{"quillmere"});
    EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
}

// Whatever is wrong, the same form: two lines on standard error, nothing on standard output,
// status 2, and not a file made.
TEST_F(Program, UsageErrorsEndWithStatusTwoAndWriteNothing) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"frobnicate"}, R"(unknown command "frobnicate")"},
        {{"--bogus"}, R"(unknown option "--bogus")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ChildResult result = run(c.arguments);
        EXPECT_TRUE(result.exitedWith(2)) << result.status;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "quillmere: " + c.message + "\nRun \"quillmere --help\" for usage.\n");
        EXPECT_EQ(listDir(appDir), std::vector<std::string>{"quillmere"});
        EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
    }
}
#endif

}  // namespace
