#include "files.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

void makeDirectory(const std::string& path) {
    ASSERT_TRUE(std::filesystem::create_directory(path)) << path;
}

// The directory holds nothing but `expected` (no temporary file was left behind).
void expectOnly(const std::string& directory, std::vector<std::string> expected) {
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listDir(directory), expected);
}

TEST(FileExists, FalseOnlyForAMissingPath) {
    TempDir dir;
    writeText(dir.file("plain"), "x");
    EXPECT_FALSE(fileExists(dir.file("missing")));
    EXPECT_TRUE(fileExists(dir.file("plain")));
    EXPECT_TRUE(fileExists(dir.path));  // a directory counts
#ifndef _WIN32
    EXPECT_TRUE(fileExists(dir.file("plain/below")));  // "not a directory" is not "missing"
#endif
}

TEST(ReadFile, GivesTheContentOrTheFaultWithItsPath) {
    TempDir dir;
    writeText(dir.file("a.txt"), std::string("line1\nline2\0end", 15));
    ReadResult read = readFile(dir.file("a.txt"));
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.content, std::string("line1\nline2\0end", 15));

#ifndef _WIN32
    ReadResult missing = readFile(dir.file("missing"));
    EXPECT_EQ(missing.error.message, "open " + dir.file("missing") + ": No such file or directory");
    ReadResult directory = readFile(dir.path);
    EXPECT_EQ(directory.error.message, "open " + dir.path + ": Is a directory");
    EXPECT_TRUE(directory.content.empty());
#endif
}

#ifndef _WIN32  // permission bits and the system's own fault texts are POSIX's
TEST(WriteToFile, CreatesWithTheModeOrTruncates) {
    TempDir dir;
    WorkingDirectory cwd(dir.path, 022);
    ASSERT_FALSE(writeToFile(dir.file("keys"), "secret", 0600));
    ASSERT_FALSE(writeToFile(dir.file("open"), "public", 0666));
    EXPECT_EQ(modeOf(dir.file("keys")), 0600u);
    EXPECT_EQ(modeOf(dir.file("open")), 0644u);  // the mask takes bits away
    ASSERT_FALSE(writeToFile(dir.file("keys"), "new", 0644));
    EXPECT_EQ(readText(dir.file("keys")), "new");
    EXPECT_EQ(modeOf(dir.file("keys")), 0600u);  // an existing file keeps its bits
    Error error = writeToFile(dir.file("no/such/dir"), "x", 0600);
    EXPECT_EQ(error.message, "open " + dir.file("no/such/dir") + ": No such file or directory");
}

#endif

TEST(AppendToFile, AddsTheContentAndOneLineFeed) {
    TempDir dir;
    WorkingDirectory cwd(dir.path);
    ASSERT_FALSE(appendToFile("log", "a\nb", 0600));
    ASSERT_FALSE(appendToFile("log", "", 0644));
    ASSERT_FALSE(appendToFile("log", "c", 0644));
    EXPECT_EQ(readText(dir.file("log")), "a\nb\n\nc\n");
#ifndef _WIN32
    EXPECT_EQ(modeOf(dir.file("log")), 0600u);
    makeDirectory(dir.file("adir"));
    EXPECT_EQ(appendToFile("adir", "x", 0600).message, "open adir: Is a directory");
#endif
}

TEST(BackupFileName, IsTheLastElementWithASuffixInTheWorkingDirectory) {
    EXPECT_EQ(backupFileName("/opt/q/addresses.txt"), "addresses.txt-backup.txt");
    EXPECT_EQ(backupFileName("privateKeys.txt"), "privateKeys.txt-backup.txt");
}

// Batches stored one after another, as the command stores them: the backup holds every earlier
// batch followed by a line feed, the target only the latest.
TEST(BackupAndWrite, KeepsEveryEarlierBatchInTheBackup) {
    TempDir exeDir, workDir;
    WorkingDirectory cwd(workDir.path);
    std::string target = exeDir.file("addresses.txt");
    std::string backup = workDir.file("addresses.txt-backup.txt");

    struct Step {
        std::string content;
        std::string expectedBackup;  // "-" for no backup file at all
    };
    const Step steps[] = {
        {"a1\na2", "-"},                   // first batch: nothing to back up
        {"b1", "a1\na2\n"},                // second batch
        {"", "a1\na2\nb1\n"},              // an empty batch
        {"c1\nc2\nc3", "a1\na2\nb1\n\n"},  // the empty batch adds one empty line
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.content);
        ASSERT_FALSE(backupAndWrite(target, step.content, 0644));
        EXPECT_EQ(readText(target), step.content);
        if (step.expectedBackup == "-") {
            EXPECT_FALSE(exists(backup));
        } else {
            EXPECT_EQ(readText(backup), step.expectedBackup);
        }
        expectOnly(exeDir.path, {"addresses.txt"});
    }
}

#ifndef _WIN32  // permission bits and the system's own fault texts are POSIX's
TEST(BackupAndWrite, ModesOnCreationAndKeptOnExistingFiles) {
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        TempDir exeDir, workDir;
        WorkingDirectory cwd(workDir.path, mask);
        ASSERT_FALSE(backupAndWrite(exeDir.file("addresses.txt"), "a", 0644));
        ASSERT_FALSE(backupAndWrite(exeDir.file("privateKeys.txt"), "k", 0600));
        EXPECT_EQ(modeOf(exeDir.file("addresses.txt")), 0644u & ~mask);
        EXPECT_EQ(modeOf(exeDir.file("privateKeys.txt")), 0600u);

        // The owner's choice of bits survives the replacement, and the backups get the mode.
        ASSERT_EQ(chmod(exeDir.file("addresses.txt").c_str(), 0640), 0);
        ASSERT_FALSE(backupAndWrite(exeDir.file("addresses.txt"), "b", 0644));
        ASSERT_FALSE(backupAndWrite(exeDir.file("privateKeys.txt"), "l", 0600));
        EXPECT_EQ(modeOf(exeDir.file("addresses.txt")), 0640u);
        EXPECT_EQ(modeOf(exeDir.file("privateKeys.txt")), 0600u);
        EXPECT_EQ(modeOf(workDir.file("addresses.txt-backup.txt")), 0644u & ~mask);
        EXPECT_EQ(modeOf(workDir.file("privateKeys.txt-backup.txt")), 0600u);
    }
}

// Each fault leaves the target as it was and no temporary file behind. The faults hold for root
// too, which ignores permission bits.
#endif

// The message starts with `words`; on POSIX the system's description that ends it is known too.
void expectMessage(const Error& error, const std::string& words, const std::string& posixReason) {
    ASSERT_TRUE(error);
#ifndef _WIN32
    EXPECT_EQ(error.message, words + posixReason);
#else
    (void)posixReason;
    EXPECT_EQ(error.message.substr(0, words.size()), words) << error.message;
#endif
}

TEST(BackupAndWrite, AFailureLeavesTheTargetAsItWas) {
    TempDir exeDir, workDir;
    WorkingDirectory cwd(workDir.path);
    std::string target = exeDir.file("addresses.txt");

    // A target that is a directory: present, but unreadable as a file.
    makeDirectory(target);
    Error error = backupAndWrite(target, "new", 0644);
    expectMessage(error, "failed to read file " + target + ": ",
                  "open " + target + ": Is a directory");
    EXPECT_FALSE(exists(workDir.file("addresses.txt-backup.txt")));
    expectOnly(exeDir.path, {"addresses.txt"});
    std::filesystem::remove(target);

    // A backup name that cannot be opened for appending.
    writeText(target, "old");
    makeDirectory(workDir.file("addresses.txt-backup.txt"));
    error = backupAndWrite(target, "new", 0644);
    expectMessage(error,
                  "failed to write to backup file addresses.txt-backup.txt: open "
                  "addresses.txt-backup.txt: ",
                  "Is a directory");
    EXPECT_EQ(readText(target), "old");
    expectOnly(exeDir.path, {"addresses.txt"});
}

#ifndef _WIN32  // permission bits and the system's own fault texts are POSIX's
TEST(BackupAndWrite, ADirectoryThatTakesNoNewFileLeavesTheTargetAsItWas) {
    TempDir exeDir, workDir;
    WorkingDirectory cwd(workDir.path, 022);
    std::string target = exeDir.file("privateKeys.txt");
    writeText(target, "old");
    // An immutable directory refuses new entries even to root.
    if (std::system(("chattr +i " + exeDir.path + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    Error error = backupAndWrite(target, "new", 0600);
    std::system(("chattr -i " + exeDir.path).c_str());
    EXPECT_EQ(error.message, "open " + target + ": Operation not permitted");
    EXPECT_EQ(readText(target), "old");
    EXPECT_FALSE(exists(workDir.file("privateKeys.txt-backup.txt")));
    expectOnly(exeDir.path, {"privateKeys.txt"});
}

#endif

// The old target goes into its backup through a small fixed buffer, whatever its size: the copy is
// whole, and followed by one line feed, unless it already ends with one (an editor's), so that the
// backup gains exactly the target's lines.
TEST(AppendCopy, CopiesAnyLengthThroughAFixedBufferAsOneBatch) {
    TempDir dir;
    WorkingDirectory cwd(dir.path);
    std::vector<char> buffer(7);
    for (bool finalLineFeed : {false, true}) {
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{7},
                                   std::size_t{8}, std::size_t{100}}) {
            SCOPED_TRACE(std::to_string(length) + (finalLineFeed ? " and a line feed" : ""));
            std::string content;
            for (std::size_t i = 0; i < length; ++i) content += static_cast<char>('a' + i % 26);
            if (finalLineFeed) content += '\n';
            writeText(dir.file("target"), content);
            writeText(dir.file("backup"), "earlier\n");
            ASSERT_FALSE(appendCopy(dir.file("target"), "backup", 0600, buffer));
            EXPECT_EQ(readText(dir.file("backup")),
                      "earlier\n" + content + (finalLineFeed ? "" : "\n"));
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; }))
                << "the buffer is to be wiped";
        }
    }
}

// The addresses of a lone key file go to the addresses' backup as a batch of their own; the undo
// knows them again by deriving them anew.
TEST(AppendDerivedAddresses, AppendsTheKeysAddressesAndKnowsThemAgain) {
    TempDir dir;
    WorkingDirectory cwd(dir.path);
    const std::string key1 = std::string(63, '0') + "1", key2 = std::string(63, '0') + "2";
    const std::string addresses =
        "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf\n0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF\n";
    writePrivateText(dir.file("keys"), key1 + "\n" + key2);
    writeText(dir.file("backup"), "earlier\n");
    ASSERT_FALSE(appendDerivedAddresses(dir.file("keys"), "backup", 0644));
    EXPECT_EQ(readText(dir.file("backup")), "earlier\n" + addresses);

    std::vector<char> buffer(16);
    for (const auto& [tail, expected] :
         std::vector<std::pair<std::string, bool>>{{addresses, true},
                                                   {addresses.substr(0, 50), true},
                                                   {addresses + "x", false},
                                                   {"0x7e5f" + addresses.substr(6), false}}) {
        writeText(dir.file("backup"), "earlier\n" + tail);
        bool holds = !expected;
        ASSERT_FALSE(holdsDerivedAddresses("backup", 8, dir.file("keys"), buffer, holds));
        EXPECT_EQ(holds, expected) << tail;
    }

    writeText(dir.file("bad"), key1 + "\nnot a key");
    EXPECT_EQ(appendDerivedAddresses(dir.file("bad"), "other", 0644).message,
              "failed to read file " + dir.file("bad") + ": line 2 is not a private key");
    EXPECT_FALSE(exists(dir.file("other"))) << "a key file that fails leaves no backup behind";
}

// Lines as the wallet files count them: a line feed ends a line, and so does the end of a file
// without one; the buffer they were counted through is wiped.
TEST(CountLines, CountsAsTheWalletFilesAreWritten) {
    TempDir dir;
    struct Case {
        std::string content;
        std::uint64_t lines;
        bool endsWithLineFeed;
    };
    const Case cases[] = {
        {"", 0, false},
        {"\n", 1, true},
        {"a", 1, false},
        {"a\n", 1, true},
        {"a\nb", 2, false},
        {"a\n\n", 2, true},
        {"0123456789\n0123456789\n012", 3, false},
    };
    std::vector<char> buffer(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        writeText(dir.file("file"), c.content);
        LineCount count;
        ASSERT_FALSE(countLines(dir.file("file"), buffer, count));
        EXPECT_EQ(count.lines, c.lines);
        EXPECT_EQ(count.size, c.content.size());
        EXPECT_EQ(count.endsWithLineFeed, c.endsWithLineFeed);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char b) { return b == 0; }));
    }
}

// An undo takes back from a backup only what a copy of its target could have left there, whole or
// cut off: anything else in the backup is somebody else's and stays.
TEST(HoldsCopyOf, OnlyWhatACopyOfTheTargetLeaves) {
    TempDir dir;
    writeText(dir.file("target"), "line one\nline two");
    const std::string before = "earlier batch\n";
    struct Case {
        const char* name;
        std::string backup;
        std::uint64_t offset;
        bool holds;
    };
    const Case cases[] = {
        {"the whole copy and its line feed", before + "line one\nline two\n", before.size(), true},
        {"a copy cut off mid-line", before + "line one\nli", before.size(), true},
        {"a copy cut off before its line feed", before + "line one\nline two", before.size(), true},
        {"nothing appended", before, before.size(), true},
        {"more after the line feed", before + "line one\nline two\nx", before.size(), false},
        {"a changed byte", before + "line one\nline twO\n", before.size(), false},
        {"another batch", before + "other\n", before.size(), false},
        {"from the start, a whole copy", "line one\nline two\n", 0, true},
        {"a line feed more than the copy needs", before + "line one\nline two\n\n", before.size(),
         false},
    };
    std::vector<char> buffer(8);  // smaller than the content, so the comparison goes in pieces
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir.file("backup"), c.backup);
        bool holds = !c.holds;
        ASSERT_FALSE(holdsCopyOf(dir.file("backup"), c.offset, dir.file("target"), buffer, holds));
        EXPECT_EQ(holds, c.holds);
    }
    // A target that ends with a line feed of its own was copied without a second.
    writeText(dir.file("target"), "line one\n");
    for (const auto& [tail, expected] :
         std::vector<std::pair<std::string, bool>>{{"line one\n", true}, {"line one\n\n", false}}) {
        writeText(dir.file("backup"), before + tail);
        bool holds = !expected;
        ASSERT_FALSE(
            holdsCopyOf(dir.file("backup"), before.size(), dir.file("target"), buffer, holds));
        EXPECT_EQ(holds, expected) << tail;
    }
}

TEST(DigestOfFile, ReadsTheFileThroughTheBufferAndWipesIt) {
    TempDir dir;
    std::vector<char> buffer(100);
    // BLAKE2b-256 of each content, as the digest's own tests have it.
    const std::pair<std::string, std::string> kContents[] = {
        {"", "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
        {std::string(1000, 'a'),
         "e00b0ddbf1e2cdaf5c898e1a5e8826ea3a2c339bcf2a478da2e5fca9ff126672"},
    };
    for (const auto& [content, expected] : kContents) {
        writeText(dir.file("file"), content);
        Digest digest;
        ASSERT_FALSE(digestOfFile(dir.file("file"), buffer, digest));
        EXPECT_EQ(digestText(digest), expected);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 100);
    }
    Digest digest;
    EXPECT_EQ(digestOfFile(dir.file("missing"), buffer, digest).message.substr(0, 5), "open ");
}

}  // namespace
