// Storing a batch through faults: each fault undone before its message, each crash finished or
// undone by the next run, and the faults a real system makes (an immutable file, a full disk, two
// copies at once, links, files others can read).
#include "store.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "ethereum.h"
#include "fault_plan.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "record.h"
#include "support.h"
#include "wallets.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::FileCall;

// ---- The files of a store -----------------------------------------------------------------------

// An earlier batch in the targets and one before it in the backups, as the program leaves them.
struct Stored {
    TempDir exeDir, workDir;

    Stored() {
        writeText(exeDir.file("addresses.txt"), "old address 1\nold address 2");
        writePrivateText(exeDir.file("privateKeys.txt"), "old key 1\nold key 2");
        writeText(workDir.file("addresses.txt-backup.txt"), "earlier address\n");
        writePrivateText(workDir.file("privateKeys.txt-backup.txt"), "earlier key\n");
    }

    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> all;
        for (const auto& [name, content] : snapshot(exeDir.path)) all["exe/" + name] = content;
        for (const auto& [name, content] : snapshot(workDir.path)) all["work/" + name] = content;
        return all;
    }

    Error store(std::int32_t count) {
        WorkingDirectory cwd(workDir.path);
        return storeNewWallets(count, exeDir.path, false);
    }

    std::string exe(const std::string& name) const { return platform::joinPath(exeDir.path, name); }
};

// Both backups hold, line for line, the batches `expected` start with, then possibly one more
// batch of `extra` wallets whose addresses belong to their keys.
void expectBackups(const Stored& stored, std::size_t extra) {
    std::vector<std::string> addresses =
        lines(readText(stored.workDir.file("addresses.txt-backup.txt")));
    std::vector<std::string> keys =
        lines(readText(stored.workDir.file("privateKeys.txt-backup.txt")));
    const std::vector<std::string> before = {"earlier address", "old address 1", "old address 2"};
    const std::vector<std::string> beforeKeys = {"earlier key", "old key 1", "old key 2"};
    ASSERT_EQ(addresses.size(), before.size() + extra + 1);  // the last line feed ends a batch
    ASSERT_EQ(keys.size(), addresses.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(addresses[i], before[i]);
        EXPECT_EQ(keys[i], beforeKeys[i]);
    }
    for (std::size_t i = before.size(); i < before.size() + extra; ++i) {
        WalletResult derived = walletFromPrivateKeyText(keys[i]);
        ASSERT_FALSE(derived.error) << "backup line " << i + 1;
        ASSERT_EQ(derived.wallet.address, addresses[i]) << "backup line " << i + 1;
    }
    EXPECT_EQ(addresses.back(), "");
    EXPECT_EQ(keys.back(), "");
}

// ---- Faults inside a run ------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    std::vector<Fault> faults;
    std::string message;  // "@" stands for the targets' directory and its separator
};

std::string withDirectory(std::string message, const Stored& stored) {
    std::string prefix = stored.exe("");
    for (std::size_t at; (at = message.find('@')) != std::string::npos;) {
        message.replace(at, 1, prefix);
    }
    return message;
}

// Every step of the store, made to fail: the message names the step, and both targets, both
// backups and both directories are byte for byte as they were.
TEST(StoreFaults, EachIsUndoneBeforeItsMessage) {
    const std::string injected = ": injected fault";
    const FaultCase cases[] = {
        {"the commit record",
         {{FileCall::Open, "quillmere-commit\\.tmp$"}},
         "Failed to backup addresses: open @.quillmere-commit.tmp" + injected},
        {"the addresses' new file",
         {{FileCall::Open, "addresses\\.txt\\.tmp-"}},
         "Failed to backup addresses: open @addresses.txt" + injected},
        {"the private keys' new file",
         {{FileCall::Open, "privateKeys\\.txt\\.tmp-"}},
         "Failed to backup private keys: open @privateKeys.txt" + injected},
        {"a write of the private keys",
         {{FileCall::Write, "privateKeys\\.txt\\.tmp-", 2}},
         "Failed to backup private keys: write @privateKeys.txt" + injected},
        {"the sync of the addresses",
         {{FileCall::Sync, "addresses\\.txt\\.tmp-"}},
         "Failed to backup addresses: sync @addresses.txt" + injected},
        {"the record of the backup stage",
         {{FileCall::Rename, "quillmere-commit$", 3}},
         "Failed to backup addresses: rename @.quillmere-commit" + injected},
        // Their lines are counted before any key is made; the second read ends that count.
        {"counting the old addresses' lines",
         {{FileCall::Read, "addresses\\.txt$"}},
         "Failed to backup addresses: failed to read file @addresses.txt: read @addresses.txt" +
             injected},
        {"reading the old addresses",
         {{FileCall::Read, "addresses\\.txt$", 3}},
         "Failed to backup addresses: failed to read file @addresses.txt: read @addresses.txt" +
             injected},
        // The first open of a backup counts its lines, before any key is made.
        {"counting the first backup's lines",
         {{FileCall::Open, "addresses\\.txt-backup\\.txt$"}},
         "Failed to backup addresses: open addresses.txt-backup.txt" + injected},
        {"opening the first backup",
         {{FileCall::Open, "addresses\\.txt-backup\\.txt$", 2}},
         "Failed to backup addresses: failed to write to backup file addresses.txt-backup.txt: "
         "open addresses.txt-backup.txt" +
             injected},
        {"the first backup cut off before its line feed",
         {{FileCall::Write, "addresses\\.txt-backup\\.txt$", 2}},
         "Failed to backup addresses: failed to write to backup file addresses.txt-backup.txt: "
         "write addresses.txt-backup.txt" +
             injected},
        {"the second backup's sync",
         {{FileCall::Sync, "privateKeys\\.txt-backup\\.txt$"}},
         "Failed to backup private keys: failed to write to backup file "
         "privateKeys.txt-backup.txt: sync privateKeys.txt-backup.txt" +
             injected},
        {"the first rename",
         {{FileCall::Move, "privateKeys\\.txt$"}},
         "Failed to backup private keys: rename @privateKeys.txt" + injected},
        {"the second rename",
         {{FileCall::Move, "addresses\\.txt$"}},
         "Failed to backup addresses: rename @addresses.txt" + injected},
#ifndef _WIN32
        // The first file went in by a second name, not a swap, and comes back from that name.
        {"the second rename, where the file system cannot swap",
         {{FileCall::Swap, "", 0}, {FileCall::Move, "addresses\\.txt$"}},
         "Failed to backup addresses: rename @addresses.txt" + injected},
        {"the second rename, where it can neither swap nor link",
         {{FileCall::Swap, "", 0}, {FileCall::Link, "", 0}, {FileCall::Move, "addresses\\.txt$"}},
         "Failed to backup addresses: rename @addresses.txt" + injected},
#endif
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stored stored;
        auto before = stored.files();
        Error error;
        {
            PlanScope scope(c.faults);
            error = stored.store(static_cast<std::int32_t>(2 * kWalletChunkSize + 3));
            ASSERT_TRUE(scope.allReached()) << "the fault's call never came";
        }
        EXPECT_EQ(error.message, withDirectory(c.message, stored));
        EXPECT_EQ(stored.files(), before);
        // And the next batch stores as if nothing had happened.
        ASSERT_FALSE(stored.store(2));
        expectWalletFiles(stored.exeDir.path, 2);
        expectBackups(stored, 0);
    }
}

#ifndef _WIN32
// Where the file system can swap no names, a second name keeps the old file; where it cannot link
// either, the old file steps aside first. Either way the batch lands whole and leaves nothing.
TEST(StoreFaults, FileSystemsThatCannotSwapOrLinkStoreAsWell) {
    const std::vector<std::vector<Fault>> systems = {
        {{FileCall::Swap, "", 0}},
        {{FileCall::Swap, "", 0}, {FileCall::Link, "", 0}},
    };
    for (const std::vector<Fault>& system : systems) {
        SCOPED_TRACE(system.size());
        Stored stored;
        PlanScope scope(system);
        ASSERT_FALSE(stored.store(7));
        EXPECT_TRUE(scope.allReached());
        expectWalletFiles(stored.exeDir.path, 7);
        expectBackups(stored, 0);
        EXPECT_EQ(listDir(stored.exeDir.path),
                  (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
    }
}
#endif

// An undo that fails too leaves its record; the next run finishes the undo, then stores.
TEST(StoreFaults, AnUndoThatFailsIsFinishedByTheNextRun) {
    Stored stored;
    auto before = stored.files();
    {
        // The keys cannot be put back, however often the run tries.
        PlanScope scope(
            {{FileCall::Move, "addresses\\.txt$"}, {FileCall::Rename, "privateKeys\\.txt$", 0}});
        Error error = stored.store(5);
        EXPECT_EQ(error.message,
                  withDirectory("Failed to backup addresses: rename @addresses.txt: injected fault",
                                stored));
    }
    EXPECT_TRUE(exists(stored.exeDir.file(".quillmere-commit")));
    ASSERT_FALSE(stored.store(3));
    expectWalletFiles(stored.exeDir.path, 3);
    expectBackups(stored, 0);
    EXPECT_EQ(listDir(stored.exeDir.path),
              (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
}

// Out of memory anywhere in the store ends in its message, with everything undone.
TEST(StoreFaults, AnExceptionIsUndoneAndEndsInAMessage) {
    const FaultCase cases[] = {
        {"while the wallets are made",
         {{FileCall::Write, "addresses\\.txt\\.tmp-", 2, Action::Throw}},
         "Failed to create subwallets: out of memory"},
        {"while the backups are appended",
         {{FileCall::Open, "privateKeys\\.txt-backup\\.txt$", 2, Action::Throw}},
         "Failed to backup addresses: out of memory"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stored stored;
        auto before = stored.files();
        PlanScope scope(c.faults);
        Error error = stored.store(static_cast<std::int32_t>(3 * kWalletChunkSize));
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(stored.files(), before);
    }
}

#ifdef _WIN32

// Another program holding addresses.txt open without sharing its deletion makes the second replace
// fail for real: the private keys, already in place, go back, and the backups too.
TEST(StoreRealFaults, ALockedAddressesFileUndoesTheWholeBatch) {
    Stored stored;
    auto before = stored.files();
    std::string addresses = stored.exe("addresses.txt");
    HANDLE held = CreateFileW(fs::path(std::u8string(addresses.begin(), addresses.end())).c_str(),
                              GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Error error = stored.store(5);
    CloseHandle(held);
    EXPECT_TRUE(error.message.starts_with("Failed to backup addresses: rename " + addresses + ": "))
        << error.message;
    EXPECT_EQ(stored.files(), before);
    ASSERT_FALSE(stored.store(2));
    expectWalletFiles(stored.exeDir.path, 2);
}

#endif

#ifndef _WIN32

// ---- Crashes ------------------------------------------------------------------------------------

struct CrashCase {
    const char* name;
    std::vector<Fault> faults;  // the last one crashes
    bool landed;                // the crashed batch is the one the next run finds stored
};

// A run that dies at any step leaves what the next run recognizes: it finds both targets old with
// the backups as before, or both new with each backup holding the old batch once, and no file of
// the dead run; then it stores its own batch normally.
TEST(StoreCrashes, TheNextRunFinishesOrUndoesWhatADeadRunLeft) {
    auto crash = [](FileCall call, const char* where, int occurrence = 1) {
        return Fault{call, where, occurrence, Action::Crash, 0};
    };
    const CrashCase cases[] = {
        {"before the record", {crash(FileCall::Open, "quillmere-commit\\.tmp$")}, false},
        {"before the record counts", {crash(FileCall::Rename, "quillmere-commit$")}, false},
        {"before the new files", {crash(FileCall::Open, "addresses\\.txt\\.tmp-")}, false},
        {"between the new files", {crash(FileCall::Open, "privateKeys\\.txt\\.tmp-")}, false},
        {"while the wallets are written",
         {crash(FileCall::Write, "privateKeys\\.txt\\.tmp-", 2)},
         false},
        {"before the new files are recorded",
         {crash(FileCall::Rename, "quillmere-commit$", 2)},
         false},
        {"before the backup stage counts",
         {crash(FileCall::Rename, "quillmere-commit$", 3)},
         false},
        {"in the first backup, before its line feed",
         {crash(FileCall::Write, "addresses\\.txt-backup\\.txt$", 2)},
         false},
        {"between the backups", {crash(FileCall::Open, "privateKeys\\.txt-backup\\.txt$")}, false},
        {"before the rename stage counts",
         {crash(FileCall::Rename, "quillmere-commit$", 4)},
         false},
        {"before the first rename", {crash(FileCall::Move, "privateKeys\\.txt$")}, true},
        {"between the renames", {crash(FileCall::Move, "addresses\\.txt$")}, true},
        {"while clearing away the old files",
         {crash(FileCall::Remove, "addresses\\.txt\\.tmp-")},
         true},
        {"before the record goes", {crash(FileCall::Remove, "quillmere-commit$")}, true},
        {"between linking the old file and renaming the new one",
         {{FileCall::Swap, "", 0}, crash(FileCall::Rename, "/privateKeys\\.txt$")},
         true},
        {"while the old file stands aside and the name is free",
         {{FileCall::Swap, "", 0},
          {FileCall::Link, "", 0},
          crash(FileCall::Rename, "/privateKeys\\.txt$")},
         true},
        {"while putting the first file back",
         {{FileCall::Move, "addresses\\.txt$"}, crash(FileCall::Rename, "privateKeys\\.txt$")},
         false},
        {"while cutting the backups back",
         {{FileCall::Move, "addresses\\.txt$"}, crash(FileCall::Truncate, "backup\\.txt$")},
         false},
    };
    constexpr std::size_t kCrashed = 2 * kWalletChunkSize + 5;
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stored stored;
        ChildResult dead = runInChild(
            [&] {
                PlanScope scope(c.faults);
                createWalletsIn([&] { return stored.exeDir.path; });
            },
            std::to_string(kCrashed) + "\n", stored.workDir.path);
        ASSERT_TRUE(dead.exitedWith(kCrashStatus)) << "did not crash where planned: " << dead.err;
        EXPECT_EQ(dead.out.find("Wallets created successfully"), std::string::npos);

        ChildResult next = runInChild([&] { createWalletsIn([&] { return stored.exeDir.path; }); },
                                      "4\n", stored.workDir.path);
        ASSERT_TRUE(next.exitedWith(0)) << next.err;
        expectWalletFiles(stored.exeDir.path, 4);
        expectBackups(stored, c.landed ? kCrashed : 0);
        EXPECT_EQ(listDir(stored.exeDir.path),
                  (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
        EXPECT_EQ(
            listDir(stored.workDir.path),
            (std::vector<std::string>{"addresses.txt-backup.txt", "privateKeys.txt-backup.txt"}));
    }
}

// Real kills at moments nobody chose: whatever each left, the next batches store on top of it, and
// in the end every key in the files stands once, beside its own address.
TEST(StoreCrashes, KillsAtRandomMomentsNeverSplitThePairNorRepeatABatch) {
    Stored stored;
    std::srand(20261215);
    std::string input = stored.workDir.file("count");
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        writeText(input, std::to_string(3000 + std::rand() % 3000) + "\n");
        pid_t child = fork();
        if (child == 0) {
            int in = open(input.c_str(), O_RDONLY);
            int null = open("/dev/null", O_WRONLY);
            dup2(in, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(stored.workDir.path.c_str()) != 0) _exit(120);
            createWalletsIn([&] { return stored.exeDir.path; });
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 80000));
        kill(child, SIGKILL);
        int status;
        waitpid(child, &status, 0);
        ChildResult next = runInChild([&] { createWalletsIn([&] { return stored.exeDir.path; }); },
                                      "1\n", stored.workDir.path);
        ASSERT_TRUE(next.exitedWith(0)) << next.err;
        expectWalletFiles(stored.exeDir.path, 1);
        EXPECT_EQ(listDir(stored.exeDir.path),
                  (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
    }
    fs::remove(input);
    std::vector<std::string> addresses =
        lines(readText(stored.workDir.file("addresses.txt-backup.txt")));
    std::vector<std::string> keys =
        lines(readText(stored.workDir.file("privateKeys.txt-backup.txt")));
    ASSERT_EQ(addresses.size(), keys.size());
    std::vector<std::string> seenKeys;
    for (std::size_t i = 3; i < keys.size(); ++i) {
        if (keys[i].empty()) {
            EXPECT_EQ(addresses[i], "") << "backup line " << i + 1;
            continue;
        }
        WalletResult derived = walletFromPrivateKeyText(keys[i]);
        ASSERT_FALSE(derived.error) << "backup line " << i + 1;
        ASSERT_EQ(derived.wallet.address, addresses[i]) << "backup line " << i + 1;
        seenKeys.push_back(keys[i]);
    }
    std::sort(seenKeys.begin(), seenKeys.end());
    EXPECT_EQ(std::adjacent_find(seenKeys.begin(), seenKeys.end()), seenKeys.end())
        << "a batch stands twice in the backups";
}

// ---- Faults a real system makes ----------------------------------------------------------------

ChildResult runBatch(const Stored& stored, const std::string& input) {
    return runInChild([&] { createWalletsIn([&] { return stored.exeDir.path; }); }, input,
                      stored.workDir.path);
}

// A random source that ends the child, so that a batch refused "before any key is drawn" shows it
// drew none.
Error noKeysExpected(std::span<std::uint8_t>) { std::_Exit(55); }

ChildResult runRefusedBatch(const Stored& stored, const std::string& input) {
    return runInChild(
        [&] {
            platform::testing::replaceRandomSource(noKeysExpected);
            createWalletsIn([&] { return stored.exeDir.path; });
        },
        input, stored.workDir.path);
}

void expectFatal(const ChildResult& result, const std::string& message) {
    EXPECT_TRUE(result.exitedWith(1)) << result.status << " " << result.err;
    ASSERT_GE(result.err.size(), 20u) << result.err;
    EXPECT_EQ(result.err.substr(20), message + "\n");
    EXPECT_EQ(result.out.find("Wallets created successfully"), std::string::npos);
}

bool run(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// A tmpfs of `size` mounted on `directory` for one scope; only root may mount one.
struct SmallDisk {
    std::string directory;
    bool mounted = false;
    SmallDisk(const std::string& where, const char* size) : directory(where) {
        fs::create_directories(directory);
        mounted = geteuid() == 0 && mount("tmpfs", directory.c_str(), "tmpfs", 0,
                                          ("size=" + std::string(size)).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) umount2(directory.c_str(), MNT_DETACH);
    }
};

// The second rename fails for real when addresses.txt is immutable: the private keys, already in
// place, go back, and the backups lose what they had just been given.
TEST(StoreRealFaults, AnImmutableAddressesFileUndoesTheWholeBatch) {
    Stored stored;
    auto before = stored.files();
    std::string addresses = stored.exe("addresses.txt");
    if (!run("chattr +i " + addresses)) GTEST_SKIP() << "chattr +i is not available here";
    ChildResult result = runBatch(stored, "5\n");
    run("chattr -i " + addresses);
    expectFatal(result,
                "Failed to backup addresses: rename " + addresses + ": Operation not permitted");
    EXPECT_EQ(stored.files(), before);
}

// A disk that fills up while the backups are appended: the part already appended goes again.
TEST(StoreRealFaults, ADiskThatFillsDuringTheBackupIsUndone) {
    Stored stored;
    SmallDisk disk(stored.workDir.file("small"), "2m");
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    // The old targets: big enough that their copies need more than will be left.
    std::string oldAddresses, oldKeys;
    for (int i = 0; i < 14000; ++i) {
        oldAddresses += (i ? "\n" : "") + std::string(42, 'a');
        oldKeys += (i ? "\n" : "") + std::string(64, 'b');
    }
    writeText(stored.exe("addresses.txt"), oldAddresses);
    writePrivateText(stored.exe("privateKeys.txt"), oldKeys);
    writeText(disk.directory + "/addresses.txt-backup.txt", "earlier address\n");
    writePrivateText(disk.directory + "/privateKeys.txt-backup.txt", "earlier key\n");
    auto exeBefore = snapshot(stored.exeDir.path);
    auto diskBefore = snapshot(disk.directory);

    std::string input = stored.workDir.file("count");
    writeText(input, "150000\n");
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    pid_t child = fork();
    if (child == 0) {
        int in = open(input.c_str(), O_RDONLY), null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        dup2(errPipe[1], 2);
        if (chdir(disk.directory.c_str()) != 0) _exit(120);
        createWalletsIn([&] { return stored.exeDir.path; });
        _exit(0);
    }
    close(errPipe[1]);
    // Once the new files exist, the checks are behind the batch: now the disk fills up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (listDir(stored.exeDir.path).size() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    platform::SpaceResult space = platform::freeSpace(disk.directory);
    ASSERT_FALSE(space.error);
    writeText(disk.directory + "/filler", std::string(space.available - 100000, 'x'));
    int status;
    waitpid(child, &status, 0);
    std::string err;
    char buffer[4096];
    for (ssize_t got; (got = read(errPipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, got);
    close(errPipe[0]);
    fs::remove(disk.directory + "/filler");

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(err.find("Failed to backup addresses: failed to write to backup file "
                       "addresses.txt-backup.txt: write addresses.txt-backup.txt: No space left on "
                       "device\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(snapshot(stored.exeDir.path), exeBefore);
    EXPECT_EQ(snapshot(disk.directory), diskBefore);
}

// Not enough space for the batch: refused before a single key is drawn, nothing touched.
TEST(StoreRealFaults, NotEnoughSpaceIsRefusedBeforeAnyKeyIsDrawn) {
    Stored stored;
    SmallDisk disk(stored.workDir.file("exe"), "1m");
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    writeText(disk.directory + "/addresses.txt", "old address");
    writePrivateText(disk.directory + "/privateKeys.txt", "old key");
    auto before = snapshot(disk.directory);
    ChildResult result = runInChild(
        [&] {
            platform::testing::replaceRandomSource(noKeysExpected);
            createWalletsIn([&] { return disk.directory; });
        },
        "20000\n", stored.workDir.path);
    expectFatal(result, "Failed to create subwallets: not enough free space in " + disk.directory +
                            ": the batch needs 2.2 MB, 1.0 MB is free");
    EXPECT_EQ(snapshot(disk.directory), before);
}

// Two copies storing into the same directories: the second waits for the first, says so, and then
// each batch stands once: the first in the backups, the second in the targets.
TEST(StoreRealFaults, TwoCopiesAtOnceStoreOneAfterTheOther) {
    Stored stored;
    constexpr int kWallets = 20000;
    std::string input = stored.workDir.file("count");
    writeText(input, std::to_string(kWallets) + "\n");
    auto start = [&](int outFd) {
        pid_t child = fork();
        if (child == 0) {
            int in = open(input.c_str(), O_RDONLY);
            dup2(in, 0);
            dup2(outFd, 1);
            if (chdir(stored.workDir.path.c_str()) != 0) _exit(120);
            createWalletsIn([&] { return stored.exeDir.path; });
            _exit(0);
        }
        return child;
    };
    int outPipe[2];
    ASSERT_EQ(pipe(outPipe), 0);
    int null = open("/dev/null", O_WRONLY);
    pid_t first = start(null);
    // The first holds the lock once its new files exist.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (listDir(stored.exeDir.path).size() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_t second = start(outPipe[1]);
    close(outPipe[1]);
    close(null);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = read(outPipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    close(outPipe[0]);
    int firstStatus, secondStatus;
    waitpid(first, &firstStatus, 0);
    waitpid(second, &secondStatus, 0);
    fs::remove(input);

    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0);
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);
    EXPECT_TRUE(std::regex_search(out, std::regex("^Enter the number of wallets to create: Waiting "
                                                  "for another Quillmere to finish storing in "
                                                  "/[^\n]*\\.\\.\\.\n")))
        << out;
    EXPECT_NE(out.find("Wallets created successfully"), std::string::npos);
    expectWalletFiles(stored.exeDir.path, kWallets, 97);
    expectBackups(stored, kWallets);
}

struct LinkCase {
    const char* name;
    std::function<void(const Stored&, const std::string& elsewhere)> arrange;
    std::string message;  // empty: the batch is stored
};

// Links are followed to the files they name, which keep their places; private keys only go where
// nobody else can read them.
TEST(StoreRealFaults, LinksAreFollowedAndPrivateKeysStayPrivate) {
    auto link = [](const std::string& to, const std::string& from) {
        fs::create_symlink(to, from);
    };
    auto privateFile = [](const std::string& path, fs::perms perms) {
        writeText(path, "old key 1\nold key 2");
        fs::permissions(path, perms);
    };
    using P = fs::perms;
    const P ownerOnly = P::owner_read | P::owner_write;
    const LinkCase cases[] = {
        {"private keys linked to a private file elsewhere",
         [&](const Stored& s, const std::string& elsewhere) {
             fs::remove(s.exe("privateKeys.txt"));
             privateFile(elsewhere + "/keys", ownerOnly);
             link(elsewhere + "/keys", s.exe("privateKeys.txt"));
         },
         ""},
        {"addresses linked elsewhere",
         [&](const Stored& s, const std::string& elsewhere) {
             fs::rename(s.exe("addresses.txt"), elsewhere + "/addresses");
             link(elsewhere + "/addresses", s.exe("addresses.txt"));
         },
         ""},
        {"private keys linked to a file others can read",
         [&](const Stored& s, const std::string& elsewhere) {
             fs::remove(s.exe("privateKeys.txt"));
             privateFile(elsewhere + "/keys", ownerOnly | P::group_read | P::others_read);
             link(elsewhere + "/keys", s.exe("privateKeys.txt"));
         },
         "Failed to backup private keys: @privateKeys.txt can be read by other users; run: chmod "
         "600 @privateKeys.txt"},
        {"a backup others can read",
         [&](const Stored& s, const std::string&) {
             fs::permissions(s.workDir.file("privateKeys.txt-backup.txt"),
                             ownerOnly | P::others_read);
         },
         "Failed to backup private keys: privateKeys.txt-backup.txt can be read by other users; "
         "run: chmod 600 privateKeys.txt-backup.txt"},
        {"a backup linked to a file its group can change",
         [&](const Stored& s, const std::string& elsewhere) {
             std::string backup = s.workDir.file("privateKeys.txt-backup.txt");
             fs::rename(backup, elsewhere + "/backup");
             fs::permissions(elsewhere + "/backup", ownerOnly | P::group_write);
             link(elsewhere + "/backup", backup);
         },
         "Failed to backup private keys: privateKeys.txt-backup.txt can be changed by other "
         "users; run: chmod 600 privateKeys.txt-backup.txt"},
        {"a backup another user placed",
         [&](const Stored& s, const std::string&) {
             ASSERT_EQ(chown(s.workDir.file("privateKeys.txt-backup.txt").c_str(), 65534, 65534),
                       0);
         },
         "Failed to backup private keys: privateKeys.txt-backup.txt belongs to another user; move "
         "it away"},
        {"private keys linked to nothing",
         [&](const Stored& s, const std::string& elsewhere) {
             fs::remove(s.exe("privateKeys.txt"));
             link(elsewhere + "/missing", s.exe("privateKeys.txt"));
         },
         "Failed to backup private keys: resolve @privateKeys.txt: link to a file that does not "
         "exist"},
        {"addresses linked in a loop",
         [&](const Stored& s, const std::string&) {
             fs::remove(s.exe("addresses.txt"));
             link(s.exe("addresses.txt"), s.exe("addresses.txt"));
         },
         "Failed to backup addresses: resolve @addresses.txt: Too many levels of symbolic links"},
        {"a backup linked to nothing",
         [&](const Stored& s, const std::string& elsewhere) {
             fs::remove(s.workDir.file("addresses.txt-backup.txt"));
             link(elsewhere + "/missing", s.workDir.file("addresses.txt-backup.txt"));
         },
         "Failed to backup addresses: resolve addresses.txt-backup.txt: link to a file that does "
         "not exist"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stored stored;
        TempDir elsewhere;
        c.arrange(stored, elsewhere.path);
        std::map<std::string, bool> wasLink;
        for (const char* name : {"addresses.txt", "privateKeys.txt"}) {
            wasLink[name] = fs::is_symlink(stored.exe(name));
        }
        auto before = stored.files();
        auto elsewhereBefore = snapshot(elsewhere.path);
        if (!c.message.empty()) {
            expectFatal(runRefusedBatch(stored, "3\n"), withDirectory(c.message, stored));
            EXPECT_EQ(stored.files(), before);
            EXPECT_EQ(snapshot(elsewhere.path), elsewhereBefore);
            continue;
        }
        ChildResult result = runBatch(stored, "3\n");
        ASSERT_TRUE(result.exitedWith(0)) << result.err;
        expectWalletFiles(stored.exeDir.path, 3);
        expectBackups(stored, 0);
        // The links are still links, and nothing of the batch is left beside the files they name.
        for (const char* name : {"addresses.txt", "privateKeys.txt"}) {
            EXPECT_EQ(fs::is_symlink(stored.exe(name)), wasLink.at(name)) << name;
        }
        EXPECT_EQ(listDir(elsewhere.path).size(), elsewhereBefore.size());
        EXPECT_EQ(modeOf(stored.exe("privateKeys.txt")), 0600u);
    }
}

#endif

}  // namespace
