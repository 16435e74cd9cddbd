#include "commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "ethereum.h"
#include "platform/testing.h"
#include "support.h"

namespace {

const std::string kPrompt = "Enter the number of wallets to create: ";
const std::string kSuccess = "Wallets created successfully\n";
// The fatal form: local date and time, the message, one line feed.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// Runs the command in a child, storing into `storeDir` from working directory `workDir`.
ChildResult runCommand(const std::string& input, const std::string& storeDir,
                       const std::string& workDir) {
    return runInChild([&] { createWalletsIn([&] { return storeDir; }); }, input, workDir);
}

void expectFatal(const ChildResult& result, const std::string& message) {
    EXPECT_TRUE(result.exitedWith(1)) << result.status;
    EXPECT_TRUE(std::regex_match(result.err, std::regex(kStamp + "(.*)\n")))
        << testing::PrintToString(result.err);
    // The message itself is compared literally, not as a pattern.
    ASSERT_GE(result.err.size(), 20u);
    EXPECT_EQ(result.err.substr(20), message + "\n");
    EXPECT_EQ(result.out.find("Wallets created successfully"), std::string::npos);
}

TEST(FatalLine, AddsTheTimeAndOneLineFeed) {
    EXPECT_EQ(fatalLine("2026/01/02 03:04:05", "Invalid number: x"),
              "2026/01/02 03:04:05 Invalid number: x\n");
    EXPECT_EQ(fatalLine("2026/01/02 03:04:05", "ends with one\n"),
              "2026/01/02 03:04:05 ends with one\n");
}

TEST(CreateWallets, MakesTheCountTyped) {
    struct Case {
        const char* input;
        std::size_t wallets;
    };
    const Case cases[] = {
        {"3\n", 3},
        {"  7  \n", 7},
        {"+2\n", 2},
        {"007\n", 7},
        {"5\r\n", 5},
        {"\xc2\xa0"
         "4\xe3\x80\x80\n",
         4},
        {"0\n", 0},
        {"-4\n", 0},
        {"1\nthe rest is never read\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir exeDir, workDir;
        ChildResult result = runCommand(c.input, exeDir.path, workDir.path);
        EXPECT_TRUE(result.exitedWith(0)) << result.err;
        EXPECT_EQ(result.out, kPrompt + kSuccess);
        EXPECT_EQ(result.err, "");
        expectWalletFiles(exeDir.path, c.wallets);
        EXPECT_EQ(modeOf(exeDir.file("privateKeys.txt")), 0600u);
        EXPECT_EQ(listDir(exeDir.path),
                  (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
    }
}

TEST(CreateWallets, RefusesWhatIsNotACountAndTouchesNoFile) {
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"\n", "Invalid number: parseInteger: parsing \"\": invalid syntax"},
        {"abc\n", "Invalid number: parseInteger: parsing \"abc\": invalid syntax"},
        {"12abc\n", "Invalid number: parseInteger: parsing \"12abc\": invalid syntax"},
        {"1_000\n", "Invalid number: parseInteger: parsing \"1_000\": invalid syntax"},
        {"1.5\n", "Invalid number: parseInteger: parsing \"1.5\": invalid syntax"},
        {"1\xc2\xa0"
         "2\n",
         "Invalid number: parseInteger: parsing \"1\\u00a02\": invalid syntax"},
        {"\t3 4\t\n", "Invalid number: parseInteger: parsing \"3 4\": invalid syntax"},
        {"99999999999999999999\n",
         "Invalid number: parseInteger: parsing \"99999999999999999999\": value out of range"},
        // Counts beyond the batch size are refused, never cut down to 32 bits.
        {"4294967297\n",
         "Invalid number: parseInteger: parsing \"4294967297\": value out of range"},
        {"4294967296\n",
         "Invalid number: parseInteger: parsing \"4294967296\": value out of range"},
        {"2147483648\n",
         "Invalid number: parseInteger: parsing \"2147483648\": value out of range"},
        {"", "Failed to read input: EOF"},
        {"12", "Failed to read input: EOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir exeDir, workDir;
        writeText(exeDir.file("addresses.txt"), "old address");
        writePrivateText(exeDir.file("privateKeys.txt"), "old key");
        ChildResult result = runCommand(c.input, exeDir.path, workDir.path);
        expectFatal(result, c.message);
        EXPECT_EQ(result.out, kPrompt);
        EXPECT_EQ(readText(exeDir.file("addresses.txt")), "old address");
        EXPECT_EQ(readText(exeDir.file("privateKeys.txt")), "old key");
        EXPECT_TRUE(listDir(workDir.path).empty());
    }
}

// The targets go beside the executable, the backups into the working directory.
TEST(CreateWallets, BacksUpEarlierBatchesInTheWorkingDirectory) {
    TempDir exeDir, workDir;
    ASSERT_TRUE(runCommand("2\n", exeDir.path, workDir.path).exitedWith(0));
    EXPECT_TRUE(listDir(workDir.path).empty());
    std::string firstAddresses = readText(exeDir.file("addresses.txt"));
    std::string firstKeys = readText(exeDir.file("privateKeys.txt"));

    ASSERT_TRUE(runCommand("0\n", exeDir.path, workDir.path).exitedWith(0));
    ASSERT_TRUE(runCommand("1\n", exeDir.path, workDir.path).exitedWith(0));
    expectWalletFiles(exeDir.path, 1);
    EXPECT_EQ(readText(workDir.file("addresses.txt-backup.txt")), firstAddresses + "\n\n");
    EXPECT_EQ(readText(workDir.file("privateKeys.txt-backup.txt")), firstKeys + "\n\n");
    EXPECT_EQ(modeOf(workDir.file("privateKeys.txt-backup.txt")), 0600u);
    EXPECT_EQ(listDir(exeDir.path), (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
}

// The file pair never disagrees: after a failure both targets are as they were, no success is
// reported and no temporary file remains.
TEST(CreateWallets, AStoringFaultLeavesBothFilesAsTheyWere) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDir& exeDir, const TempDir& workDir)> arrange;
    };
    const Case cases[] = {
        {"addresses.txt is a directory",
         [](const TempDir& exeDir, const TempDir&) {
             std::string target = exeDir.file("addresses.txt");
             unlink(target.c_str());
             mkdir(target.c_str(), 0755);
             return "Failed to backup addresses: failed to read file " + target + ": read " +
                    target + ": Is a directory";
         }},
        {"the private keys' backup cannot be opened",
         [](const TempDir&, const TempDir& workDir) {
             mkdir(workDir.file("privateKeys.txt-backup.txt").c_str(), 0755);
             return std::string(
                 "Failed to backup private keys: failed to write to backup file "
                 "privateKeys.txt-backup.txt: open privateKeys.txt-backup.txt: Is a directory");
         }},
        {"the addresses' backup cannot be opened",
         [](const TempDir&, const TempDir& workDir) {
             mkdir(workDir.file("addresses.txt-backup.txt").c_str(), 0755);
             return std::string(
                 "Failed to backup addresses: failed to write to backup file "
                 "addresses.txt-backup.txt: open addresses.txt-backup.txt: Is a directory");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir exeDir, workDir;
        writeText(exeDir.file("addresses.txt"), "old address");
        writePrivateText(exeDir.file("privateKeys.txt"), "old key");
        std::string message = c.arrange(exeDir, workDir);
        std::vector<std::string> before = listDir(exeDir.path);
        ChildResult result = runCommand("4\n", exeDir.path, workDir.path);
        expectFatal(result, message);
        EXPECT_EQ(result.out, kPrompt);
        if (!std::filesystem::is_directory(exeDir.file("addresses.txt"))) {
            EXPECT_EQ(readText(exeDir.file("addresses.txt")), "old address");
        }
        EXPECT_EQ(readText(exeDir.file("privateKeys.txt")), "old key");
        EXPECT_EQ(listDir(exeDir.path), before);
    }
}

TEST(CreateWallets, ADirectoryThatTakesNoNewFileIsAFatalError) {
    TempDir exeDir, workDir;
    writeText(exeDir.file("addresses.txt"), "old address");
    writePrivateText(exeDir.file("privateKeys.txt"), "old key");
    if (std::system(("chattr +i " + exeDir.path + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    ChildResult result = runCommand("4\n", exeDir.path, workDir.path);
    std::system(("chattr -i " + exeDir.path).c_str());
    // The first new file of a batch there is its commit record.
    expectFatal(result, "Failed to backup addresses: open " + exeDir.file(".quillmere-commit.tmp") +
                            ": Operation not permitted");
    EXPECT_EQ(readText(exeDir.file("addresses.txt")), "old address");
    EXPECT_EQ(readText(exeDir.file("privateKeys.txt")), "old key");
    EXPECT_TRUE(listDir(workDir.path).empty());
}

Error deadSource(std::span<std::uint8_t>) {
    return makeError("getrandom: Function not implemented");
}

TEST(CreateWallets, ADeadRandomSourceIsAFatalErrorThatStoresNothing) {
    TempDir exeDir, workDir;
    writeText(exeDir.file("addresses.txt"), "old address");
    writePrivateText(exeDir.file("privateKeys.txt"), "old key");
    ChildResult result = runInChild(
        [&] {
            platform::testing::replaceRandomSource(deadSource);
            createWalletsIn([&] { return exeDir.path; });
        },
        "5000\n", workDir.path);
    expectFatal(result,
                "Failed to create subwallets: failed to generate private key: getrandom: Function "
                "not implemented");
    EXPECT_EQ(readText(exeDir.file("addresses.txt")), "old address");
    EXPECT_EQ(readText(exeDir.file("privateKeys.txt")), "old key");
    EXPECT_EQ(listDir(exeDir.path), (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
    EXPECT_TRUE(listDir(workDir.path).empty());
}

// Progress is for people at a terminal; a pipe gets exactly the report and nothing more, even for
// a batch long enough to show it.
TEST(CreateWallets, WritesNoProgressWhenOutputIsNotATerminal) {
    TempDir exeDir, workDir;
    ChildResult result = runCommand("60000\n", exeDir.path, workDir.path);
    EXPECT_TRUE(result.exitedWith(0));
    EXPECT_EQ(result.out, kPrompt + kSuccess);
    expectWalletFiles(exeDir.path, 60000, 1000);
}

TEST(ProgressText, ShowsCountPercentRateAndTimeLeft) {
    EXPECT_EQ(progressText(250000, 1000000, 2.0),
              "250000 of 1000000 wallets (25.0%), 125000 wallets/s, 6s left");
    EXPECT_EQ(progressText(1000, 1000000, 1.0),
              "1000 of 1000000 wallets (0.1%), 1000 wallets/s, 16m39s left");
    EXPECT_EQ(progressText(1, 100000000, 1.0),
              "1 of 100000000 wallets (0.0%), 1 wallets/s, 27777h46m left");
    EXPECT_EQ(progressText(0, 10, 1.0), "0 of 10 wallets (0.0%), 0 wallets/s, ? left");
}

}  // namespace
