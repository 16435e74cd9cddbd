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
    Error error = readPhraseFile(path, path, read);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(std::string(read.view()) + "\n", text);
}

Error writeNew(const std::string& path, std::size_t words) {
    RecoveryPhrase made{};
    Error error = writeNewPhraseFile(path, path, words, made);
    if (!error && readText(path) != std::string(made.view()) + "\n") {
        return makeError("the phrase given back is not the one written");
    }
    return error;
}

TEST(WriteNewPhraseFile, WritesAFreshPhraseForItsOwnerAlone) {
    TempDir dir;
#ifndef _WIN32
    // Whatever the file-creation mask lets through, the file is the owner's alone.
    WorkingDirectory here(dir.path, 0);
#endif
    for (std::size_t words : {12u, 15u, 18u, 21u, 24u}) {
        SCOPED_TRACE(words);
        std::string path = dir.file("phrase-" + std::to_string(words) + ".txt");
        Error error = writeNew(path, words);
        ASSERT_FALSE(error) << error.message;
        expectPhraseFile(path, words);
#ifndef _WIN32
        EXPECT_EQ(modeOf(path), 0600u);
#endif
    }
    // Fresh entropy each time.
    ASSERT_FALSE(writeNew(dir.file("again.txt"), 24));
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
        Error error = writeNew(dir.file(name), 24);
        EXPECT_EQ(error.message, dir.file(name) +
                                     " already exists, and is left as it is; name a file that is "
                                     "not there yet");
        EXPECT_EQ(snapshot(dir.path), before);
    }
#ifndef _WIN32
    // A link that leads nowhere is there too, in the same words; it is not followed to make its
    // target.
    Error error = writeNew(dir.file("dangling"), 24);
    EXPECT_EQ(error.message, dir.file("dangling") +
                                 " already exists, and is left as it is; name a file that is not "
                                 "there yet");
    EXPECT_FALSE(exists(dir.file("nowhere")));
    error = writeNew(dir.file("missing/phrase.txt"), 24);
    EXPECT_EQ(error.message, "open a new file beside " + dir.file("missing/phrase.txt") +
                                 ": No such file or directory");
    EXPECT_FALSE(exists(dir.file("missing")));
#endif
}

// A write, a flush or the naming that fails leaves no file behind: a phrase file is whole or not
// there. A directory's flush that fails after the naming leaves the whole file, and says so.
TEST(WriteNewPhraseFile, AFailureLeavesNoFileBehind) {
    using platform::testing::FileCall;
    struct Case {
        FileCall call;
        const char* where;
        std::string message;
        bool left;  // the whole file is there
    };
    TempDir dir;
    const std::string path = dir.file("phrase.txt");
    const std::string beside = "a new file beside " + path;
    const Case cases[] = {
        {FileCall::Write, "\\.new$", "write " + beside + ": injected fault", false},
        {FileCall::Sync, "\\.new$", "sync " + beside + ": injected fault", false},
        {FileCall::Close, "\\.new$", "close " + beside + ": injected fault", false},
#ifndef _WIN32
        {FileCall::Link, "phrase\\.txt$", "name " + path + ": injected fault", false},
        {FileCall::SyncDirectory, "",
         "the phrase is in " + path + ", but its name may not survive a crash: sync " + dir.path +
             ": injected fault",
         true},
#endif
    };
    // Each with a file that has no name until it is whole (Linux), and with a hidden name first,
    // as where the system has no such files.
    for (bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message + (unnamed ? "" : ", with a hidden name"));
            fs::remove_all(path);
            std::vector<PlannedFault> faults = {{c.call, c.where, 1, Action::Fail}};
            if (!unnamed) faults.push_back({FileCall::Unnamed, "", 0, Action::Fail});
            PlanScope plan(faults);
            Error error = writeNew(path, 24);
            EXPECT_TRUE(plan.allReached());
            EXPECT_EQ(error.message, c.message);
            EXPECT_EQ(listDir(dir.path),
                      c.left ? std::vector<std::string>{"phrase.txt"} : std::vector<std::string>{});
            if (c.left) expectPhraseFile(path, 24);
        }
    }
}

#ifndef _WIN32
// Killed while the phrase is written, a run leaves no file of the name asked for: the next run
// writes it. Where files can be made without a name, it leaves nothing at all; elsewhere a hidden
// file may stay, which no run takes for the phrase.
TEST(WriteNewPhraseFile, AKillWhileWritingLeavesTheNameFree) {
    using platform::testing::FileCall;
    const PlannedFault kills[] = {
        {FileCall::Write, "\\.new$", 1, Action::Crash},
        {FileCall::Sync, "\\.new$", 1, Action::Crash},
        {FileCall::Link, "phrase\\.txt$", 1, Action::Crash},
    };
    for (bool unnamed : {true, false}) {
        for (const PlannedFault& kill : kills) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kill.call)) +
                         (unnamed ? "" : ", with a hidden name"));
            TempDir dir;
            const std::string path = dir.file("phrase.txt");
            ChildResult child = runInChild(
                [&] {
                    std::vector<PlannedFault> faults = {kill};
                    if (!unnamed) faults.push_back({FileCall::Unnamed, "", 0, Action::Fail});
                    PlanScope plan(faults);
                    (void)writeNew(path, 24);
                },
                "");
            EXPECT_TRUE(child.exitedWith(kCrashStatus)) << child.status;
            EXPECT_FALSE(exists(path));
#if defined(__linux__)
            if (unnamed) {
                EXPECT_EQ(listDir(dir.path), std::vector<std::string>{});
            }
#endif
            ASSERT_FALSE(writeNew(path, 24));
            expectPhraseFile(path, 24);
        }
    }
}
#endif

Error deadSource(std::span<std::uint8_t>) {
    return makeError("getrandom: Function not implemented");
}

TEST(WriteNewPhraseFile, NoRandomnessNoFile) {
    TempDir dir;
    platform::testing::replaceRandomSource(deadSource);
    Error error = writeNew(dir.file("phrase.txt"), 12);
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
    Error error = readPhraseFile(dir.file("phrase.txt"), "phrase.txt", read);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(read.view(), kPhrase);
#ifndef _WIN32
    fs::permissions(dir.file("phrase.txt"), fs::perms::owner_read);
    fs::create_symlink(dir.file("phrase.txt"), dir.file("link"));
    error = readPhraseFile(dir.file("link"), "link", read);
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
    const std::string fix = "; run: chmod 600 " + path +
                            " (where that cannot work, as on a FAT memory stick, copy it into a "
                            "new file of your own that only you can read, or type the phrase with "
                            "--mnemonic -)";
    const Case cases[] = {
        {"readable by others", withMode(P::owner_read | P::owner_write | P::others_read),
         path + " can be read by other users" + fix},
        {"readable by the group", withMode(P::owner_read | P::group_read),
         path + " can be read by other users" + fix},
        {"writable by the group", withMode(P::owner_read | P::owner_write | P::group_write),
         path + " can be changed by other users" + fix},
        {"0601", withMode(P::owner_read | P::owner_write | P::others_exec),
         path + " lets other users at it (permissions 0601)" + fix},
        {"0610", withMode(P::owner_read | P::owner_write | P::group_exec),
         path + " lets other users at it (permissions 0610)" + fix},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "open " + path + ": not a regular file"},
        {"a directory", [&] { fs::create_directory(path); }, "open " + path + ": Is a directory"},
        {"nothing", [] {}, "open " + path + ": No such file or directory"},
        {"more than a phrase",
         [&] { writePrivateText(path, std::string(4096, ' ') + kPhrase + "\n"); },
         path + " holds more than 4096 bytes before its white space ends, too much for a "
                "recovery phrase"},
        {"UTF-16",
         [&] {
             std::string text = "\xFF\xFE";
             for (char c : kPhrase) text += std::string{c, '\0'};
             writePrivateText(path, text);
         },
         path + ": is UTF-16 text, not UTF-8: save it again as UTF-8"},
        {"not UTF-8", [&] { writePrivateText(path, kPhrase + " \xE9\n"); },
         path + ": is not UTF-8 text"},
        {"another language",
         [&] {
             writePrivateText(path,
                              "ábaco ábaco ábaco ábaco ábaco ábaco ábaco ábaco ábaco ábaco ábaco "
                              "abierto\n");
         },
         path + ": word 1 is not English: Quillmere reads phrases of the BIP-39 English word "
                "list only"},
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
        Error error = readPhraseFile(path, path, read);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(read.length, 0u);
    }
}

// A phrase file that another user owns is refused even when it is closed to others: they could
// change it, and moving it would keep its owner. Only root can give a file away.
TEST(ReadPhraseFile, RefusesAnotherUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another user";
    TempDir dir;
    const std::string path = dir.file("phrase.txt");
    writePrivateText(path, kPhrase + "\n");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    RecoveryPhrase read{};
    EXPECT_EQ(readPhraseFile(path, path, read).message,
              path +
                  " belongs to another user, who can change it; copy it into a new file of "
                  "your own that only you can read, or type the phrase with --mnemonic -");
}

// A file of root's that others may read, read by another user: chmod is root's to run, not the
// user's, so the advice is the copy.
TEST(ReadPhraseFile, ARootFileReadByAnotherUserIsNotToBeChmodded) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
    TempDir dir;
    const std::string path = dir.file("phrase.txt");
    writeText(path, kPhrase + "\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    fs::permissions(dir.path, fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    ChildResult child = runInChild(
        [&] {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            RecoveryPhrase read{};
            Error error = readPhraseFile(path, path, read);
            std::string text = error.message + "\n";
            (void)!write(1, text.data(), text.size());
        },
        "");
    EXPECT_TRUE(child.exitedWith(0)) << child.status;
    EXPECT_EQ(child.out, path +
                             " can be read by other users, and only its owner can change "
                             "that; copy it into a new file of your own that only you can "
                             "read, or type the phrase with --mnemonic -\n");
}

// What a person or an editor leaves after a phrase is no part of it, however much.
TEST(ReadPhraseFile, PassesOverWhiteSpaceAfterThePhrase) {
    TempDir dir;
    const std::string path = dir.file("phrase.txt");
    writePrivateText(path, kPhrase + std::string(20000, ' ') + "\n\n");
    RecoveryPhrase read{};
    Error error = readPhraseFile(path, path, read);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(read.view(), kPhrase);
}

// A passphrase file's first line is the passphrase, whatever line end it has; the rest is no part.
TEST(ReadPassphraseFile, TakesTheFirstLine) {
    TempDir dir;
    const std::string path = dir.file("pass.txt");
    for (const std::string& text :
         {std::string("TREZOR"), std::string("TREZOR\n"), std::string("TREZOR\r\nmore\n")}) {
        writePrivateText(path, text);
        SecretBuffer<char> out;
        std::size_t length = 0;
        Error error = readPassphraseFile(path, path, out, length);
        ASSERT_FALSE(error) << error.message;
        EXPECT_EQ(std::string(out.data(), length), "TREZOR");
    }
    writeText(path, "TREZOR\n");
    fs::permissions(path, fs::perms::others_read, fs::perm_options::add);
    SecretBuffer<char> out;
    std::size_t length = 0;
    EXPECT_TRUE(readPassphraseFile(path, path, out, length)
                    .message.starts_with(path + " can be read by other users; run: chmod 600"));
}
#endif

}  // namespace
