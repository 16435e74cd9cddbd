// Recovery phrase files: a fresh phrase written owner-only, whole or not at all and never over
// another file; a phrase read back only from a plain file of the user's alone.
#include "phrase_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "support.h"
#include "testing.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const std::string kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of(" \n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// One line: the words, one space between them, a line feed after; a phrase that reads back.
void expectPhraseFile(const std::string& path, std::size_t words) {
    std::string text = readText(path);
    ASSERT_TRUE(text.ends_with("\n")) << text.size();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(text.find("  "), std::string::npos);
    EXPECT_NE(text.front(), ' ');
    EXPECT_EQ(wordsOf(text).size(), words);
    RecoveryPhrase read{};
    Error error = readPhraseFile(path, read);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(std::string(read.view()) + "\n", text);
}

TEST(WriteNewPhraseFile, WritesAFreshPhraseForItsOwnerAlone) {
    TempDir dir;
#ifndef _WIN32
    // Whatever the file-creation mask lets through, the file is the owner's alone.
    WorkingDirectory here(dir.path, 0);
#endif
    for (std::size_t words : {12u, 24u}) {
        SCOPED_TRACE(words);
        std::string path = dir.file("phrase-" + std::to_string(words) + ".txt");
        Error error = writeNewPhraseFile(path, words);
        ASSERT_FALSE(error) << error.message;
        expectPhraseFile(path, words);
#ifndef _WIN32
        EXPECT_EQ(modeOf(path), 0600u);
#endif
    }
    // Fresh entropy each time.
    ASSERT_FALSE(writeNewPhraseFile(dir.file("again.txt"), 24));
    EXPECT_NE(readText(dir.file("again.txt")), readText(dir.file("phrase-24.txt")));
}

// Nothing already at the path is replaced or touched, whatever it is; a directory that is not
// there makes nothing.
TEST(WriteNewPhraseFile, NeverReplacesWhatIsThere) {
    TempDir dir;
    writeText(dir.file("kept.txt"), "an earlier phrase\n");
    fs::create_directory(dir.file("folder"));
#ifndef _WIN32
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
#endif
    for (const std::string name : {"kept.txt", "folder"}) {
        SCOPED_TRACE(name);
        auto before = snapshot(dir.path);
        Error error = writeNewPhraseFile(dir.file(name), 24);
        EXPECT_EQ(error.message, dir.file(name) +
                                     " already exists, and is left as it is; name a file that is "
                                     "not there yet");
        EXPECT_EQ(snapshot(dir.path), before);
    }
#ifndef _WIN32
    // A link that leads nowhere is there too; it is not followed to make its target.
    Error error = writeNewPhraseFile(dir.file("dangling"), 24);
    EXPECT_EQ(error.message, "open " + dir.file("dangling") + ": File exists");
    EXPECT_FALSE(exists(dir.file("nowhere")));
    error = writeNewPhraseFile(dir.file("missing/phrase.txt"), 24);
    EXPECT_EQ(error.message,
              "open " + dir.file("missing/phrase.txt") + ": No such file or directory");
    EXPECT_FALSE(exists(dir.file("missing")));
#endif
}

// A write, a flush or the directory's flush that fails leaves no file behind: a phrase file is
// whole or not there.
TEST(WriteNewPhraseFile, AFailureLeavesNoFileBehind) {
    using platform::testing::FileCall;
    struct Case {
        FileCall call;
        const char* where;
        std::string message;  // after the path
    };
    TempDir dir;
    const std::string path = dir.file("phrase.txt");
    const Case cases[] = {
        {FileCall::Write, "phrase\\.txt$", "write " + path + ": injected fault"},
        {FileCall::Sync, "phrase\\.txt$", "sync " + path + ": injected fault"},
        {FileCall::Close, "phrase\\.txt$", "close " + path + ": injected fault"},
#ifndef _WIN32
        {FileCall::SyncDirectory, "", "sync " + dir.path + ": injected fault"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        PlanScope plan({{c.call, c.where, 1, Action::Fail}});
        Error error = writeNewPhraseFile(path, 24);
        EXPECT_TRUE(plan.allReached());
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{});
    }
}

Error deadSource(std::span<std::uint8_t>) {
    return makeError("getrandom: Function not implemented");
}

TEST(WriteNewPhraseFile, NoRandomnessNoFile) {
    TempDir dir;
    platform::testing::replaceRandomSource(deadSource);
    Error error = writeNewPhraseFile(dir.file("phrase.txt"), 12);
    platform::testing::replaceRandomSource(nullptr);
    EXPECT_EQ(error.message,
              "failed to generate the recovery phrase: getrandom: Function not implemented");
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{});
}

TEST(ReadPhraseFile, ReadsAPrivateFileAndThroughALink) {
    TempDir dir;
    writePrivateText(dir.file("phrase.txt"),
                     "  Legal winner thank year wave sausage worth useful\r\n"
                     "legal winner thank YELLOW\r\n");
    RecoveryPhrase read{};
    Error error = readPhraseFile(dir.file("phrase.txt"), read);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(read.view(), kPhrase);
#ifndef _WIN32
    fs::permissions(dir.file("phrase.txt"), fs::perms::owner_read);
    fs::create_symlink(dir.file("phrase.txt"), dir.file("link"));
    error = readPhraseFile(dir.file("link"), read);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(read.view(), kPhrase);
#endif
}

#ifndef _WIN32
// The rule of privateKeys.txt, in the store's words; no plain file, no phrase, and without a wait
// for a pipe's other end.
TEST(ReadPhraseFile, RefusesAFileOthersCanReachOrThatIsNoPlainFile) {
    TempDir dir;
    const std::string path = dir.file("phrase.txt");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string message;
    };
    auto withMode = [&](fs::perms perms) {
        return [&, perms] {
            writeText(path, kPhrase + "\n");
            fs::permissions(path, perms);
        };
    };
    using P = fs::perms;
    const Case cases[] = {
        {"readable by others", withMode(P::owner_read | P::owner_write | P::others_read),
         path + " can be read by other users; run: chmod 600 " + path},
        {"readable by the group", withMode(P::owner_read | P::group_read),
         path + " can be read by other users; run: chmod 600 " + path},
        {"writable by the group", withMode(P::owner_read | P::owner_write | P::group_write),
         path + " can be changed by other users; run: chmod 600 " + path},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "open " + path + ": not a regular file"},
        {"a directory", [&] { fs::create_directory(path); }, "open " + path + ": Is a directory"},
        {"nothing", [] {}, "open " + path + ": No such file or directory"},
        {"more than a phrase", [&] { writePrivateText(path, kPhrase + std::string(4096, ' ')); },
         path + " is larger than 4096 bytes, too large for a recovery phrase"},
        {"a word that is not in the list",
         [&] {
             writePrivateText(
                 path,
                 "legal winner thank year wave sausage worth useful legal winner thank yolk\n");
         },
         path + ": word 12 is not in the BIP-39 English word list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        c.make();
        RecoveryPhrase read{};
        Error error = readPhraseFile(path, read);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(read.length, 0u);
    }
}

// A phrase file that another user owns is refused even when it is closed to others: they could
// change it. Only root can give a file away.
TEST(ReadPhraseFile, RefusesAnotherUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another user";
    TempDir dir;
    const std::string path = dir.file("phrase.txt");
    writePrivateText(path, kPhrase + "\n");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    RecoveryPhrase read{};
    EXPECT_EQ(readPhraseFile(path, read).message, path + " belongs to another user; move it away");
}
#endif

}  // namespace
