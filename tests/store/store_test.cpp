// Storing a batch through faults: each fault undone before its message, each crash finished or
// undone by the next run, and the faults a real system makes (an immutable file, a full disk, two
// copies at once, links, files others can read).
#include "store.h"

#include <gtest/gtest.h>

#include "recovery.h"
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "ethereum.h"
#include "fault_plan.h"
#ifdef _WIN32
#include "held_files.h"
#endif
#include "pace.h"
#include "platform.h"
#include "record.h"
#include "small_disk.h"
#include "support.h"
#include "testing.h"
#include "wallets.h"
#include "way_out.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::FileCall;

// ---- The files of a store -----------------------------------------------------------------------

// An earlier batch in the targets and one before it in the backups, as the program leaves them.
struct Stored {
    TempDir exeDir, workDir;
    Batch earlier = knownBatch(1, 1), old = knownBatch(2, 2);

    Stored() {
        writeText(exeDir.file("addresses.txt"), joinedLines(old.addresses));
        writePrivateText(exeDir.file("privateKeys.txt"), joinedLines(old.keys));
        writeText(workDir.file("addresses.txt-backup.txt"), earlier.addresses[0] + "\n");
        writePrivateText(workDir.file("privateKeys.txt-backup.txt"), earlier.keys[0] + "\n");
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
    const std::vector<std::string> before = {stored.earlier.addresses[0], stored.old.addresses[0],
                                             stored.old.addresses[1]};
    const std::vector<std::string> beforeKeys = {stored.earlier.keys[0], stored.old.keys[0],
                                                 stored.old.keys[1]};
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
    std::vector<PlannedFault> faults;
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
        // Their lines are scanned before any key is made; the second read ends that scan.
        {"scanning the old addresses' lines",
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
         "Failed to backup addresses: failed to read file addresses.txt-backup.txt: open "
         "addresses.txt-backup.txt" +
             injected},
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
    const std::vector<std::vector<PlannedFault>> systems = {
        {{FileCall::Swap, "", 0}},
        {{FileCall::Swap, "", 0}, {FileCall::Link, "", 0}},
    };
    for (const std::vector<PlannedFault>& system : systems) {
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

// ---- Files that another program holds for a moment ----------------------------------------------
// A virus scanner or an indexer, played by a handle of the test's own (held_files.h) or by a second
// program, has one of the files open without sharing its deletion or its writes. Waits go by the
// test's clock, except where a second program holds the file for real.

// A standard stream (standard output unless told) into a pipe for the body's length: where the
// menu's notices go.
struct CapturedOutput {
    DWORD stream;
    HANDLE saved;
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    explicit CapturedOutput(DWORD which = STD_OUTPUT_HANDLE)
        : stream(which), saved(GetStdHandle(which)) {
        CreatePipe(&read, &write, nullptr, 1 << 20);
        SetStdHandle(stream, write);
    }
    ~CapturedOutput() {
        SetStdHandle(stream, saved);
        if (write) CloseHandle(write);
        CloseHandle(read);
    }
    std::string text() {
        SetStdHandle(stream, saved);
        CloseHandle(write);
        write = nullptr;
        std::string text;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            text.append(buffer, got);
        }
        return text;
    }
};

// A target as the store names it when it waits: the file it names, links followed.
std::string realPath(const std::string& path) { return platform::resolveFile(path).path; }

// Which file another program holds, and how: the name it is known by, sharing only `share`.
struct HeldFile {
    const char* name;
    std::function<std::string(const Stored&)> path;
    DWORD share;
    std::function<std::string(const Stored&)> named;  // in the notice of the wait
};

const std::vector<HeldFile>& heldFiles() {
    static const std::vector<HeldFile> files = {
        {"addresses.txt", [](const Stored& s) { return s.exe("addresses.txt"); }, FILE_SHARE_READ,
         [](const Stored& s) { return realPath(s.exe("addresses.txt")); }},
        {"privateKeys.txt", [](const Stored& s) { return s.exe("privateKeys.txt"); },
         FILE_SHARE_READ | FILE_SHARE_WRITE,
         [](const Stored& s) { return realPath(s.exe("privateKeys.txt")); }},
        {"the addresses' backup",
         [](const Stored& s) { return s.workDir.file("addresses.txt-backup.txt"); },
         FILE_SHARE_READ, [](const Stored&) { return std::string("addresses.txt-backup.txt"); }},
    };
    return files;
}

// The batch waits until the other program lets go, then is stored, and each backup gains the old
// batch once; past the wait's first second the menu says what it waits for.
TEST(StoreHeldFiles, AFileHeldForAMomentIsWaitedFor) {
    for (const HeldFile& held : heldFiles()) {
        for (std::uint64_t after : {300, 1500}) {
            SCOPED_TRACE(std::string(held.name) + ", let go after " + std::to_string(after) +
                         " ms");
            Stored stored;
            HeldFiles clock;
            CapturedOutput output;
            holdFile(held.path(stored), held.share, after);
            Error error = stored.store(3);
            std::string said = output.text();
            ASSERT_FALSE(error) << error.message;
            EXPECT_GE(timeWaited(), after);
            expectWalletFiles(stored.exeDir.path, 3);
            expectBackups(stored, 0);
            EXPECT_EQ(listDir(stored.exeDir.path),
                      (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
            EXPECT_EQ(said, after > 1000 ? waitingFor(held.named(stored)) : "");
        }
    }
}

// The command line's store says what it waits for on standard error, as it says its other words
// there, and leaves standard output to its report.
TEST(StoreHeldFiles, TheWaitIsToldWhereTheCallerSaysTheStoresWords) {
    Stored stored;
    HeldFiles clock;
    CapturedOutput output;
    CapturedOutput errors(STD_ERROR_HANDLE);
    holdFile(stored.exe("addresses.txt"), FILE_SHARE_READ, 1500);
    Error error;
    {
        WorkingDirectory cwd(stored.workDir.path);
        error = storeNewWallets(3, stored.exeDir.path, false, "", platform::writeStderr);
    }
    std::string said = errors.text();
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(said, waitingFor(realPath(stored.exe("addresses.txt"))));
    expectWalletFiles(stored.exeDir.path, 3);
    expectBackups(stored, 0);
}

// Held past the limit: the whole batch is undone, every file byte for byte as before, and the
// message is the one the failure gave at once before the store waited.
TEST(StoreHeldFiles, AFileHeldPastTheLimitUndoesTheWholeBatch) {
    const std::vector<std::string> messages = {
        "Failed to backup addresses: rename @addresses.txt: ",
        "Failed to backup private keys: rename @privateKeys.txt: ",
        "Failed to backup addresses: failed to write to backup file addresses.txt-backup.txt: open "
        "addresses.txt-backup.txt: ",
    };
    for (std::size_t i = 0; i < heldFiles().size(); ++i) {
        const HeldFile& held = heldFiles()[i];
        SCOPED_TRACE(held.name);
        Stored stored;
        auto before = stored.files();
        HeldFiles clock;
        CapturedOutput output;
        holdFile(held.path(stored), held.share, 0);
        Error error = stored.store(5);
        std::string said = output.text();
        EXPECT_TRUE(error.message.starts_with(withDirectory(messages[i], stored))) << error.message;
        EXPECT_EQ(timeWaited(), 5000u);
        EXPECT_EQ(said, waitingFor(held.named(stored)));
        EXPECT_EQ(stored.files(), before);
    }
    // And nothing is left that stops the next batch once the file is let go.
    Stored stored;
    {
        HeldFiles clock;
        CapturedOutput output;
        holdFile(stored.exe("addresses.txt"), FILE_SHARE_READ, 0);
        ASSERT_TRUE(stored.store(5));
    }
    ASSERT_FALSE(stored.store(2));
    expectWalletFiles(stored.exeDir.path, 2);
    expectBackups(stored, 0);
}

// The undo's own moves wait the same way: the new private keys, in place already, are held when
// the addresses fail, and the old ones go back once the other program lets go.
std::string heldOnUndo;

Error holdKeysThenFail(platform::testing::FileCall call, const std::string& path) {
    if (call != platform::testing::FileCall::Move || !path.ends_with("addresses.txt")) {
        return noError();
    }
    holdFile(heldOnUndo, FILE_SHARE_READ, 1500);
    return makeError("injected fault");
}

TEST(StoreHeldFiles, TheUndoWaitsForAFileHeldAsWell) {
    Stored stored;
    auto before = stored.files();
    heldOnUndo = realPath(stored.exe("privateKeys.txt"));
    HeldFiles clock;
    CapturedOutput output;
    Error error;
    {
        auto previous = platform::testing::replaceFileCallHook(holdKeysThenFail);
        error = stored.store(5);
        platform::testing::replaceFileCallHook(previous);
    }
    EXPECT_EQ(
        error.message,
        withDirectory("Failed to backup addresses: rename @addresses.txt: injected fault", stored));
    EXPECT_EQ(output.text(), waitingFor(heldOnUndo));
    EXPECT_GE(timeWaited(), 1500u);
    EXPECT_EQ(stored.files(), before);
    EXPECT_FALSE(exists(stored.exe(".quillmere-commit")));
}

// A second program, as a scanner is one, opens the file, says so, and keeps it for two seconds.
struct OtherProgram {
    PROCESS_INFORMATION process{};
    bool started = false;

    // Starts hold_file.exe (beside this test program) on `path`, and waits until it holds it.
    void start(const std::string& path, int milliseconds) {
        platform::PathResult self = platform::executablePath();
        ASSERT_FALSE(self.error) << self.error.message;
        std::string helper = platform::joinPath(platform::directoryOf(self.path), "hold_file.exe");
        auto wide = [](const std::string& text) {
            return fs::path(std::u8string(text.begin(), text.end())).wstring();
        };
        std::wstring command =
            L"\"" + wide(helper) + L"\" \"" + wide(path) + L"\" " + std::to_wstring(milliseconds);
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        ASSERT_TRUE(CreatePipe(&read, &write, &inherited, 0));
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = write;
        started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &process);
        DWORD code = GetLastError();
        CloseHandle(write);
        std::string said;
        char buffer[256];
        DWORD got = 0;
        while (started && said.find('\n') == std::string::npos &&
               ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            said.append(buffer, got);
        }
        CloseHandle(read);
        ASSERT_TRUE(started) << "hold_file.exe did not start: error " << code;
        ASSERT_EQ(said, "holding\n");
    }

    // Waits for it to end; its exit code.
    DWORD finish() {
        DWORD code = STILL_ACTIVE;
        if (!started) return code;
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }

    ~OtherProgram() {
        if (!started) return;
        if (finish() == STILL_ACTIVE) TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
};

TEST(StoreHeldFiles, AnotherProgramHoldingAFileForAFewSecondsIsWaitedFor) {
    for (const HeldFile& held : heldFiles()) {
        SCOPED_TRACE(held.name);
        Stored stored;
        CapturedOutput output;
        OtherProgram other;
        // 3.5 s: the store may take a while to reach the file on a loaded machine (wine starts
        // slowly), and must still find it held past the first second; it waits up to five.
        other.start(held.path(stored), 3500);
        if (HasFatalFailure()) return;
        Error error = stored.store(4);
        std::string said = output.text();
        ASSERT_FALSE(error) << error.message;
        EXPECT_EQ(other.finish(), 0u);
        expectWalletFiles(stored.exeDir.path, 4);
        expectBackups(stored, 0);
        EXPECT_EQ(listDir(stored.exeDir.path),
                  (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
        // The hold begins before the store does and outlasts its first second of waiting.
        EXPECT_EQ(said, waitingFor(held.named(stored)));
    }
}

#endif

#ifndef _WIN32

// ---- Crashes ------------------------------------------------------------------------------------

struct CrashCase {
    const char* name;
    std::vector<PlannedFault> faults;  // the last one crashes
    bool landed;                       // the crashed batch is the one the next run finds stored
    // What the file system cannot do for the next run either (swap, link), as for the dead one.
    std::vector<PlannedFault> fileSystem = {};
};

// A run that dies at any step leaves what the next run recognizes: it finds both targets old with
// the backups as before, or both new with each backup holding the old batch once, and no file of
// the dead run; then it stores its own batch normally.
TEST(StoreCrashes, TheNextRunFinishesOrUndoesWhatADeadRunLeft) {
    auto crash = [](FileCall call, const char* where, int occurrence = 1) {
        return PlannedFault{call, where, occurrence, Action::Crash, 0};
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
        // The first open of a backup counts its lines, before any key is made.
        {"between the backups",
         {crash(FileCall::Open, "privateKeys\\.txt-backup\\.txt$", 2)},
         false},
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
        {"between linking the old file and renaming the new one, where nothing swaps",
         {{FileCall::Swap, "", 0}, crash(FileCall::Rename, "/privateKeys\\.txt$")},
         true,
         {{FileCall::Swap, "", 0}}},
        {"while the old file stands aside and the name is free",
         {{FileCall::Swap, "", 0},
          {FileCall::Link, "", 0},
          crash(FileCall::Rename, "/privateKeys\\.txt$")},
         true,
         {{FileCall::Swap, "", 0}, {FileCall::Link, "", 0}}},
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
        bool recorded = exists(stored.exeDir.file(".quillmere-commit"));

        ChildResult next = runInChild(
            [&] {
                PlanScope scope(c.fileSystem);
                createWalletsIn([&] { return stored.exeDir.path; });
            },
            "4\n", stored.workDir.path);
        ASSERT_TRUE(next.exitedWith(0)) << next.err;
        // What it did with the stopped batch, in one line on standard error; of a record that
        // never counted (no batch began), nothing.
        std::string said =
            c.landed ? "finished the batch a stopped run left in " + stored.exeDir.path + ": " +
                           std::to_string(kCrashed) + " wallets\n"
                     : "undid the batch a stopped run left in " + stored.exeDir.path + "\n";
        EXPECT_EQ(next.err, recorded ? said : "");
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

// Stores as the command line does, in one directory, without a terminal.
void deferAndStore(std::int32_t count, const std::string& directory) {
    createWalletsAt(count, directory, directory);
}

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
        oldAddresses += (i ? "\n" : "") + stored.old.addresses[i % 2];
        oldKeys += (i ? "\n" : "") + stored.old.keys[i % 2];
    }
    writeText(stored.exe("addresses.txt"), oldAddresses);
    writePrivateText(stored.exe("privateKeys.txt"), oldKeys);
    writeText(disk.directory + "/addresses.txt-backup.txt", stored.earlier.addresses[0] + "\n");
    writePrivateText(disk.directory + "/privateKeys.txt-backup.txt", stored.earlier.keys[0] + "\n");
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

// A backup that is its own target, by a link or a second name, on a small disk: refused at once,
// before any key is made, so nothing grows (appended to itself, it would until the disk is full).
TEST(StoreRealFaults, ABackupThatIsItsOwnTargetIsRefusedAtOnce) {
    for (bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "a link" : "a second name");
        Stored stored;
        SmallDisk disk(stored.workDir.file("small"), "1m");
        if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
        std::string dir = disk.directory;
        writeText(dir + "/addresses.txt", joinedLines(stored.old.addresses));
        writePrivateText(dir + "/privateKeys.txt", joinedLines(stored.old.keys));
        writePrivateText(dir + "/privateKeys.txt-backup.txt", "");
        if (symbolic) {
            fs::create_symlink("addresses.txt", dir + "/addresses.txt-backup.txt");
        } else {
            fs::create_hard_link(dir + "/addresses.txt", dir + "/addresses.txt-backup.txt");
        }
        auto before = snapshot(dir);
        ChildResult refused = runInChild(
            [&] {
                platform::testing::replaceRandomSource(noKeysExpected);
                deferAndStore(3, dir);
            },
            "", dir);
        expectFatal(refused, "Failed to backup addresses: " + dir +
                                 "/addresses.txt-backup.txt is the same file as " + dir +
                                 "/addresses.txt, and each of the four wallet files must be a file "
                                 "of its own; remove " +
                                 dir + "/addresses.txt-backup.txt (the file stays as " + dir +
                                 "/addresses.txt)");
        EXPECT_EQ(snapshot(dir), before);
    }
}

// An interrupt during the append of a large old file stops it at the next block, and the batch is
// undone: the second write of the backup brings SIGTERM (SIGINT, SIGHUP), and a third would end the
// process with the crash status instead of the signal. The copy of an old addresses.txt and the
// addresses made again for a lone privateKeys.txt alike.
TEST(StoreRealFaults, AnInterruptDuringALargeAppendUndoesTheBatchAtTheNextBlock) {
    Stored stored;
    std::string addresses, keys;
    // 8.6 MB and 13 MB: many blocks of the copy (1 MiB each). Under the sanitizers and qemu-user,
    // a third: 2.9 MB still takes three blocks, so the third write that would crash still comes.
    for (int i = 0; i < 200000 / kSlowBuildShortening; ++i) {
        addresses += (i ? "\n" : "") + stored.old.addresses[i % 2];
        keys += (i ? "\n" : "") + stored.old.keys[i % 2];
    }
    for (bool loneKeys : {false, true}) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(loneKeys ? "addresses made again, " : "a copy, ") +
                         strsignal(signal));
            writePrivateText(stored.exe("privateKeys.txt"), keys);
            if (loneKeys) {
                fs::remove(stored.exe("addresses.txt"));
            } else {
                writeText(stored.exe("addresses.txt"), addresses);
            }
            auto before = stored.files();
            const char* backup = "addresses\\.txt-backup\\.txt$";
            ChildResult interrupted = runInChild(
                [&] {
                    platform::initProcess();  // the program's own interrupt handling
                    PlanScope scope({{FileCall::Write, backup, 2, Action::Signal, signal},
                                     {FileCall::Write, backup, 3, Action::Crash}});
                    createWalletsIn([&] { return stored.exeDir.path; });
                },
                "5\n", stored.workDir.path);
            EXPECT_TRUE(interrupted.killedBy(signal)) << interrupted.status << interrupted.err;
            EXPECT_TRUE(stored.files() == before) << "the batch is not undone";
        }
    }
}

// Not enough space for the batch: refused before a single key is drawn, nothing touched.
TEST(StoreRealFaults, NotEnoughSpaceIsRefusedBeforeAnyKeyIsDrawn) {
    Stored stored;
    SmallDisk disk(stored.workDir.file("exe"), "1m");
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    writeText(disk.directory + "/addresses.txt", stored.old.addresses[0]);
    writePrivateText(disk.directory + "/privateKeys.txt", stored.old.keys[0]);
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

// A copy that starts while another stores beside it leaves that store alone: its record and new
// files are the other copy's, which goes on to finish. The other copy stops itself mid-store, its
// lock held, so that the moment is the same in every run.
TEST(StoreRealFaults, AStartLeavesAnotherCopysStoreAlone) {
    Stored stored;
    std::string input = stored.workDir.file("count");
    writeText(input, "5000\n");
    pid_t child = fork();
    if (child == 0) {
        int in = open(input.c_str(), O_RDONLY), null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        if (chdir(stored.workDir.path.c_str()) != 0) _exit(120);
        PlanScope scope(
            {{FileCall::Write, "privateKeys\\.txt\\.tmp-", 2, Action::Signal, SIGSTOP}});
        createWalletsIn([&] { return stored.exeDir.path; });
        _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    auto during = stored.files();
    ASSERT_EQ(during.count("exe/.quillmere-commit"), 1u);
    (void)recoverUnfinishedStore(stored.exeDir.path);
    EXPECT_EQ(stored.files(), during);
    kill(child, SIGCONT);
    waitpid(child, &status, 0);
    fs::remove(input);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expectWalletFiles(stored.exeDir.path, 5000, 97);
    expectBackups(stored, 0);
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
        writeText(path, joinedLines(knownBatch(2, 2).keys));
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
         "Failed to backup private keys: @privateKeys.txt links to a file that does not exist, in "
         "a folder that may be locked or gone; move it away (the link alone), or unlock that "
         "folder"},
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

// ---- What users do between runs ---------------------------------------------------------------

// A directory of the program's own: a pair of two wallets beside the program and, in the working
// directory, backups holding a batch of three before it.
struct Wallets {
    TempDir root, workDir;
    std::string exeDir = root.file("exe");
    Batch older = makeBatch(3), old = makeBatch(2);

    Wallets() {
        fs::create_directory(exeDir);
        writeText(exe("addresses.txt"), joinedLines(old.addresses));
        writePrivateText(exe("privateKeys.txt"), joinedLines(old.keys));
        writeText(work("addresses.txt-backup.txt"), joinedLines(older.addresses) + "\n");
        writePrivateText(work("privateKeys.txt-backup.txt"), joinedLines(older.keys) + "\n");
    }

    std::string exe(const std::string& name) const { return exeDir + "/" + name; }
    std::string work(const std::string& name) const { return workDir.file(name); }

    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> all;
        for (const auto& [name, content] : snapshot(exeDir)) {
            if (name != "quillmere") all["exe/" + name] = content;
        }
        for (const auto& [name, content] : snapshot(workDir.path)) all["work/" + name] = content;
        return all;
    }

    ChildResult batch(const std::string& count, bool refused = false) const {
        return runInChild(
            [&] {
                if (refused) platform::testing::replaceRandomSource(noKeysExpected);
                createWalletsIn([&] { return exeDir; });
            },
            count + "\n", workDir.path);
    }

    // The real program, beside the pair as it is installed, started as a script starts it: no
    // terminal, `create COUNT`, in the working directory.
    void installProgram() const {
        fs::copy_file(QUILLMERE_EXECUTABLE, exe("quillmere"));
        fs::permissions(exe("quillmere"), fs::perms::owner_all, fs::perm_options::add);
    }
    ChildResult program(const std::string& count) const {
        return runProgram(exe("quillmere"), {"create", count}, workDir.path);
    }

    // The backups, by the check's own code.
    Verdict backups() const {
        return checkFiles(true, work("addresses.txt-backup.txt"),
                          work("privateKeys.txt-backup.txt"));
    }
};

void expectClean(const Verdict& verdict, std::uint64_t wallets, std::uint64_t batches) {
    EXPECT_EQ(verdict.faults, 0u) << verdict.firstFault;
    EXPECT_EQ(verdict.wallets, wallets);
    EXPECT_EQ(verdict.batches, batches);
}

struct BetweenRunsCase {
    const char* name;
    std::function<void(Wallets&, const std::string& elsewhere)> arrange;
    std::string message;  // "EXE/" stands for the targets' directory; empty: the batch is stored
    std::function<void(const Wallets&)> expectStored;
};

// Whatever the user did to the files since the last batch, the next one, made by the real program,
// keeps line i of each file with line i of its partner, or refuses and changes nothing.
TEST(BetweenRuns, TheFilesStayPairedOrTheBatchIsRefused) {
    auto moveAway = [](const std::string& path, const std::string& elsewhere) {
        fs::rename(path, elsewhere + "/" + fs::path(path).filename().string());
    };
    const BetweenRunsCase cases[] = {
        {"a lone privateKeys.txt: its addresses are made again for the backup",
         [&](Wallets& w, const std::string& elsewhere) {
             moveAway(w.exe("addresses.txt"), elsewhere);
         },
         "",
         [](const Wallets& w) {
             expectClean(w.backups(), 5, 1);
             std::vector<std::string> addresses =
                 lines(readText(w.work("addresses.txt-backup.txt")));
             EXPECT_EQ(std::vector<std::string>(addresses.begin() + 3, addresses.begin() + 5),
                       w.old.addresses);
         }},
        {"privateKeys.txt linked to a file made empty with touch and chmod 600",
         [&](Wallets& w, const std::string& elsewhere) {
             fs::remove(w.exe("addresses.txt"));
             fs::remove(w.exe("privateKeys.txt"));
             writePrivateText(elsewhere + "/vault-keys", "");
             fs::create_symlink(elsewhere + "/vault-keys", w.exe("privateKeys.txt"));
         },
         "",
         [](const Wallets& w) {
             // An empty batch in both: one empty line each.
             expectClean(w.backups(), 3, 2);
             EXPECT_EQ(readText(w.work("addresses.txt-backup.txt")),
                       joinedLines(w.older.addresses) + "\n\n");
             EXPECT_TRUE(fs::is_symlink(w.exe("privateKeys.txt")));
         }},
        {"a lone addresses.txt",
         [&](Wallets& w, const std::string& elsewhere) {
             moveAway(w.exe("privateKeys.txt"), elsewhere);
         },
         "Failed to backup addresses: EXE/addresses.txt has no privateKeys.txt beside it; move it "
         "to where its private keys went, or delete it",
         nullptr},
        {"a lone privateKeys.txt with a line that is no key",
         [&](Wallets& w, const std::string& elsewhere) {
             moveAway(w.exe("addresses.txt"), elsewhere);
             writePrivateText(w.exe("privateKeys.txt"), w.old.keys[0] + "\nnot a key");
         },
         "Failed to backup private keys: EXE/privateKeys.txt has no addresses.txt beside it, and "
         "its line 2 is not a private key, so its addresses cannot be made for the backup; move "
         "it away",
         nullptr},
        {"backups one line apart",
         [&](Wallets& w, const std::string&) {
             writeText(w.work("addresses.txt-backup.txt"),
                       readText(w.work("addresses.txt-backup.txt")) + w.old.addresses[0] + "\n");
         },
         "Failed to backup addresses: addresses.txt-backup.txt has 4 lines but "
         "privateKeys.txt-backup.txt has 3 lines, so the backups no longer pair; move both "
         "addresses.txt-backup.txt and privateKeys.txt-backup.txt away (quillmere check shows "
         "where they part)",
         nullptr},
        {"the key backup moved away alone",
         [&](Wallets& w, const std::string& elsewhere) {
             moveAway(w.work("privateKeys.txt-backup.txt"), elsewhere);
         },
         "Failed to backup addresses: addresses.txt-backup.txt has 3 lines but "
         "privateKeys.txt-backup.txt is missing, so the backups no longer pair; put "
         "privateKeys.txt-backup.txt back, or move addresses.txt-backup.txt away too",
         nullptr},
        {"a pair one line apart",
         [&](Wallets& w, const std::string&) {
             writeText(w.exe("addresses.txt"), w.old.addresses[0]);
         },
         "Failed to backup addresses: EXE/addresses.txt has 1 line but EXE/privateKeys.txt has 2 "
         "lines, so they no longer pair; move both EXE/addresses.txt and EXE/privateKeys.txt away "
         "(quillmere check shows where they part)",
         nullptr},
        {"addresses.txt saved by an editor, which adds a final line feed",
         [&](Wallets& w, const std::string&) {
             writeText(w.exe("addresses.txt"), joinedLines(w.old.addresses) + "\n");
         },
         "",
         [](const Wallets& w) {
             expectClean(w.backups(), 5, 1);
             // And so it goes on: the batch after keeps them paired.
             ChildResult next = w.program("2");
             ASSERT_TRUE(next.exitedWith(0)) << next.err;
             expectClean(w.backups(), 9, 1);
         }},
        {"both backups moved away together",
         [&](Wallets& w, const std::string& elsewhere) {
             moveAway(w.work("addresses.txt-backup.txt"), elsewhere);
             moveAway(w.work("privateKeys.txt-backup.txt"), elsewhere);
         },
         "",
         [](const Wallets& w) {
             expectClean(w.backups(), 2, 1);
             EXPECT_EQ(readText(w.work("privateKeys.txt-backup.txt")),
                       joinedLines(w.old.keys) + "\n");
         }},
    };
    for (const BetweenRunsCase& c : cases) {
        SCOPED_TRACE(c.name);
        Wallets wallets;
        wallets.installProgram();
        TempDir elsewhere;
        c.arrange(wallets, elsewhere.path);
        auto before = wallets.files();
        auto elsewhereBefore = snapshot(elsewhere.path);
        if (!c.message.empty()) {
            ChildResult refused = wallets.program("4");
            expectFatal(refused,
                        std::regex_replace(c.message, std::regex("EXE/"), wallets.exe("")));
            EXPECT_EQ(wallets.files(), before);
            EXPECT_EQ(snapshot(elsewhere.path), elsewhereBefore);
        } else {
            ChildResult stored = wallets.program("4");
            ASSERT_TRUE(stored.exitedWith(0)) << stored.err;
            EXPECT_EQ(stored.out, "4 wallets stored in " + wallets.exeDir +
                                      ": addresses.txt, privateKeys.txt\n");
            expectWalletFiles(wallets.exeDir, 4);
            c.expectStored(wallets);
        }
    }
}

// A refusal comes before a single key is drawn: the random source here ends the process if called.
TEST(BetweenRuns, ARefusalDrawsNoKey) {
    for (bool loneAddresses : {true, false}) {
        SCOPED_TRACE(loneAddresses);
        Wallets wallets;
        if (loneAddresses) {
            fs::remove(wallets.exe("privateKeys.txt"));
        } else {
            writeText(wallets.work("addresses.txt-backup.txt"), "");
        }
        auto before = wallets.files();
        ChildResult refused = wallets.batch("4", true);
        EXPECT_TRUE(refused.exitedWith(1)) << refused.status << refused.err;
        EXPECT_EQ(wallets.files(), before);
    }
}

// A refusal comes before a single key is drawn: the random source here ends the process if called.
// That holds for what only an attempt to write would have shown before: a backup that takes no
// more (immutable, which holds for root too), and a working directory that takes no new backup.
TEST(BetweenRuns, AnUnwritableBackupIsRefusedBeforeAnyKeyIsDrawn) {
    struct Case {
        const char* name;
        const char* immutable;  // in the working directory; empty: the directory itself
        bool backupsGone;
        std::string message;
    };
    const Case cases[] = {
        {"an immutable backup", "privateKeys.txt-backup.txt", false,
         "Failed to backup private keys: failed to write to backup file "
         "privateKeys.txt-backup.txt: open privateKeys.txt-backup.txt: Operation not permitted"},
        {"a working directory that takes no new file", "", true,
         "Failed to backup addresses: failed to write to backup file addresses.txt-backup.txt: "
         "open addresses.txt-backup.txt: Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wallets wallets;
        if (c.backupsGone) {
            fs::remove(wallets.work("addresses.txt-backup.txt"));
            fs::remove(wallets.work("privateKeys.txt-backup.txt"));
        }
        std::string path = c.immutable[0] ? wallets.work(c.immutable) : wallets.workDir.path;
        if (!run("chattr +i " + path + " 2>/dev/null")) GTEST_SKIP() << "no chattr +i here";
        auto before = wallets.files();
        ChildResult refused = wallets.batch("4", true);
        EXPECT_TRUE(run("chattr -i " + path));
        expectFatal(refused, c.message);
        EXPECT_EQ(wallets.files(), before);
        EXPECT_EQ(listDir(wallets.exeDir),
                  (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
    }
}

// What a new user did to a folder of wallets between batches (`create --dir`, run as a script runs
// it): each is refused before any key is made, every file byte for byte as it was; the message,
// followed literally, leads to a stored batch; and no key is lost on the way.
TEST(BetweenRuns, WhatANewUserDidIsRefusedWithAWayOutThatWorks) {
    struct Case {
        const char* name;
        std::function<void(const std::string& vault)> arrange;
        std::string message;  // "V/" stands for the folder
    };
    auto edit = [](const std::string& path, const std::function<std::string(std::string)>& f) {
        bool keys = path.find("privateKeys") != std::string::npos;
        std::string content = f(readText(path));
        keys ? writePrivateText(path, content) : writeText(path, content);
    };
    const Case cases[] = {
        {"lines 1 to 22 of the key backup deleted",
         [&](const std::string& v) {
             edit(v + "/privateKeys.txt-backup.txt", [](std::string text) {
                 std::size_t at = 0;
                 for (int i = 0; i < 22; ++i) at = text.find('\n', at) + 1;
                 return text.substr(at);
             });
         },
         "Failed to backup addresses: V/addresses.txt-backup.txt has 100 lines but "
         "V/privateKeys.txt-backup.txt has 78 lines, so the backups no longer pair; move both "
         "V/addresses.txt-backup.txt and V/privateKeys.txt-backup.txt away (quillmere check shows "
         "where they part)"},
        {"the key backup cut off in the middle of a line",
         [&](const std::string& v) { fs::resize_file(v + "/privateKeys.txt-backup.txt", 6478); },
         "Failed to backup private keys: V/privateKeys.txt-backup.txt does not end with a line "
         "feed (its last line may be cut off), so the backups no longer pair; move both "
         "V/privateKeys.txt-backup.txt and V/addresses.txt-backup.txt away"},
        {"the address backup's last line feed dropped by an editor",
         [&](const std::string& v) {
             edit(v + "/addresses.txt-backup.txt",
                  [](std::string text) { return text.substr(0, text.size() - 1); });
         },
         "Failed to backup addresses: V/addresses.txt-backup.txt does not end with a line feed "
         "(its last line may be cut off), so the backups no longer pair; move both "
         "V/addresses.txt-backup.txt and V/privateKeys.txt-backup.txt away"},
        {"the private keys copied over addresses.txt",
         [&](const std::string& v) {
             fs::copy_file(v + "/privateKeys.txt", v + "/addresses.txt",
                           fs::copy_options::overwrite_existing);
         },
         "Failed to backup addresses: V/addresses.txt line 1 is not an address (0x and 40 "
         "hexadecimal digits), so the pair cannot go into the backups; move both V/addresses.txt "
         "and V/privateKeys.txt away"},
        {"addresses.txt made a second name of privateKeys.txt",
         [&](const std::string& v) {
             fs::remove(v + "/addresses.txt");
             fs::create_hard_link(v + "/privateKeys.txt", v + "/addresses.txt");
         },
         "Failed to backup addresses: V/addresses.txt is the same file as V/privateKeys.txt, and "
         "each of the four wallet files must be a file of its own; remove V/addresses.txt (the "
         "file stays as V/privateKeys.txt)"},
        {"the pair saved with carriage returns",
         [&](const std::string& v) {
             for (const char* name : {"/addresses.txt", "/privateKeys.txt"}) {
                 edit(v + name, [](std::string text) {
                     return std::regex_replace(text, std::regex("\n"), "\r\n") + "\r\n";
                 });
             }
         },
         "Failed to backup addresses: V/addresses.txt line 1 is not an address (0x and 40 "
         "hexadecimal digits), so the pair cannot go into the backups; move both V/addresses.txt "
         "and V/privateKeys.txt away"},
        {"the private keys saved with a byte-order mark",
         [&](const std::string& v) {
             edit(v + "/privateKeys.txt", [](std::string text) { return "\xEF\xBB\xBF" + text; });
         },
         "Failed to backup private keys: V/privateKeys.txt line 1 is not a private key (64 "
         "lowercase hexadecimal digits), so the pair cannot go into the backups; move both "
         "V/addresses.txt and V/privateKeys.txt away"},
        {"the address backup a link to addresses.txt",
         [&](const std::string& v) {
             fs::remove(v + "/addresses.txt-backup.txt");
             fs::create_symlink("addresses.txt", v + "/addresses.txt-backup.txt");
         },
         "Failed to backup addresses: V/addresses.txt-backup.txt is the same file as "
         "V/addresses.txt, and each of the four wallet files must be a file of its own; remove "
         "V/addresses.txt-backup.txt (the file stays as V/addresses.txt)"},
        {"the key backup a second name of privateKeys.txt",
         [&](const std::string& v) {
             fs::remove(v + "/privateKeys.txt-backup.txt");
             fs::create_hard_link(v + "/privateKeys.txt", v + "/privateKeys.txt-backup.txt");
         },
         "Failed to backup private keys: V/privateKeys.txt-backup.txt is the same file as "
         "V/privateKeys.txt, and each of the four wallet files must be a file of its own; remove "
         "V/privateKeys.txt-backup.txt (the file stays as V/privateKeys.txt)"},
        {"the key backup moved away alone",
         [&](const std::string& v) { fs::remove(v + "/privateKeys.txt-backup.txt"); },
         "Failed to backup addresses: V/addresses.txt-backup.txt has 100 lines but "
         "V/privateKeys.txt-backup.txt is missing, so the backups no longer pair; put "
         "V/privateKeys.txt-backup.txt back, or move V/addresses.txt-backup.txt away too"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        std::string vault = root.file("vault");
        fs::create_directory(vault);
        std::string program = root.file("quillmere");
        fs::copy_file(QUILLMERE_EXECUTABLE, program);
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
        for (const char* count : {"100", "1"}) {
            ASSERT_TRUE(runProgram(program, {"create", count, "--dir", vault}).exitedWith(0));
        }
        c.arrange(vault);
        // Every key there is now, which no step may lose.
        std::vector<std::string> keys;
        for (const auto& [name, content] : snapshot(vault)) {
            for (const std::string& line : lines(content)) {
                if (line.size() >= 64) keys.push_back(line.substr(line.size() - 64));
            }
        }
        auto before = snapshot(vault);
        ChildResult refused = runProgram(program, {"create", "4", "--dir", vault});
        expectFatal(refused, std::regex_replace(c.message, std::regex("V/"), vault + "/"));
        EXPECT_TRUE(snapshot(vault) == before) << "a refusal changes nothing";

        TempDir mine;
        User user{program, root.path, mine.path, {}, {}, false};
        bool stored = false;
        for (int step = 0; step < 5 && !stored; ++step) {
            FollowResult followed = followWayOut(refused.err, user);
            ASSERT_TRUE(followed.understood) << refused.err;
            refused = runProgram(program, {"create", "4", "--dir", vault});
            stored = refused.exitedWith(0);
        }
        ASSERT_TRUE(stored) << refused.err;
        expectWalletFiles(vault, 4);
        EXPECT_EQ(checkFiles(true, vault + "/addresses.txt-backup.txt",
                             vault + "/privateKeys.txt-backup.txt")
                      .faults,
                  0u);
        // A private key never reached a file that others can read.
        for (const auto& [name, content] : snapshot(vault)) {
            if (modeOf(vault + "/" + name) & 0077) {
                for (const std::string& key : keys) {
                    EXPECT_EQ(content.find(key), std::string::npos) << name << " holds a key";
                }
            }
        }
        std::string kept;
        for (const std::string& directory : {vault, mine.path}) {
            for (const auto& [name, content] : snapshot(directory)) kept += content + "\n";
        }
        for (const std::string& key : keys) {
            EXPECT_NE(kept.find(key), std::string::npos) << "lost: " << key.substr(0, 8);
        }
    }
}

// A named pipe planted where a backup goes, in a shared directory: refused at once, whoever owns
// it, and never opened for writing, so that whoever reads it receives nothing.
TEST(BetweenRuns, APipeAsABackupIsRefusedAndNeverWrittenTo) {
    Wallets wallets;
    std::string pipe = wallets.work("privateKeys.txt-backup.txt");
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    // A reader waits on the pipe, as whoever planted it would.
    int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto before = wallets.files();
    ChildResult refused = wallets.batch("3", true);
    expectFatal(refused,
                "Failed to backup private keys: failed to write to backup file "
                "privateKeys.txt-backup.txt: open privateKeys.txt-backup.txt: not a regular file");
    EXPECT_EQ(wallets.files(), before);
    // A writer that came and went would leave the reader a hang-up; nothing came.
    pollfd poll_{reader, POLLIN, 0};
    EXPECT_EQ(poll(&poll_, 1, 0), 0) << "revents " << poll_.revents;
    close(reader);
}

// A backup made by this batch is a new name in its directory: that directory is synced before
// any target is replaced, so a power cut cannot keep the new targets and lose the backup. A crash
// at that sync finds both targets still old.
TEST(BetweenRuns, ANewBackupsDirectoryIsSyncedBeforeTheTargetsAreReplaced) {
    Wallets wallets;
    fs::remove(wallets.work("addresses.txt-backup.txt"));
    fs::remove(wallets.work("privateKeys.txt-backup.txt"));
    auto targets = snapshot(wallets.exeDir);
    ChildResult dead = runInChild(
        [&] {
            PlanScope scope(
                {{FileCall::SyncDirectory, wallets.workDir.path + "$", 1, Action::Crash}});
            createWalletsIn([&] { return wallets.exeDir; });
        },
        "3\n", wallets.workDir.path);
    ASSERT_TRUE(dead.exitedWith(kCrashStatus)) << "the new backup's directory was never synced";
    for (const char* name : {"addresses.txt", "privateKeys.txt"}) {
        EXPECT_EQ(readText(wallets.exe(name)), targets.at(name)) << name;
    }
    // The first backup is whole on the disk by then.
    EXPECT_EQ(readText(wallets.work("addresses.txt-backup.txt")),
              joinedLines(wallets.old.addresses) + "\n");
}

// ---- A crash, then what the user did before the next run ------------------------------------

// The state a run left when it died, and a user who then does something to the files and follows
// what the program says, with the real program installed beside the pair.
struct Aftermath {
    Wallets wallets;
    std::string vault;  // where privateKeys.txt links to, when it does
    TempDir elsewhere;  // where the user puts things away
    TempDir mine;       // where the user moves what a message says to move away
    TempDir other;      // another disk, for a folder copied there
    std::unique_ptr<SmallDisk> otherDisk;
    User user;
    std::vector<std::string> keys;  // every key that must not be lost

    explicit Aftermath(bool linkedKeys) {
        keys = wallets.older.keys;
        keys.insert(keys.end(), wallets.old.keys.begin(), wallets.old.keys.end());
        wallets.installProgram();
        user.program = wallets.exe("quillmere");
        user.workDir = wallets.workDir.path;
        user.mine = mine.path;
        if (!linkedKeys) return;
        vault = wallets.root.file("vault");
        fs::create_directory(vault);
        fs::rename(wallets.exe("privateKeys.txt"), vault + "/privateKeys.txt");
        fs::create_symlink(vault + "/privateKeys.txt", wallets.exe("privateKeys.txt"));
    }

    // Every file of the program's directories, the vault's, and the user's own.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> all = wallets.files();
        for (const auto& [prefix, directory] :
             {std::pair<std::string, std::string>{"vault/", vault},
              {"elsewhere/", elsewhere.path},
              {"mine/", mine.path}}) {
            if (directory.empty() || !fs::exists(directory)) continue;
            for (const auto& [name, content] : snapshot(directory)) all[prefix + name] = content;
        }
        return all;
    }

    // The user puts files away, to put them back should a message ask for them.
    void putAway(const std::string& from, const std::function<bool(const std::string&)>& which) {
        for (const std::string& name : listDir(from)) {
            if (!which(name)) continue;
            fs::rename(from + "/" + name, elsewhere.file(name));
            user.putAway[from + "/" + name] = elsewhere.file(name);
        }
    }

    // The folder copied to another disk (a file system of its own where one can be mounted) and
    // the original deleted: every file in it has a new identity.
    void moveFolderToAnotherDisk() {
        otherDisk = std::make_unique<SmallDisk>(other.file("disk"), "64m");
        std::string moved = other.file("disk") + "/exe";
        ASSERT_TRUE(run("cp -a " + wallets.exeDir + " " + moved));
        fs::remove_all(wallets.exeDir);
        wallets.exeDir = moved;
        user.program = wallets.exe("quillmere");
    }
};

struct UserAction {
    const char* name;
    bool linkedKeys;
    std::function<void(Aftermath&)> apply;
};

// Whether a name is one of the store's own, left beside a target.
bool isLeftover(const std::string& name) {
    return name.find(".tmp-") != std::string::npos || name.find(".old-") != std::string::npos;
}

struct CrashPoint {
    const char* name;
    std::vector<PlannedFault> faults;  // the last one crashes
    bool landed;                       // the batch is finished from there, not undone
};

PlannedFault crashAt(FileCall call, const char* where, int occurrence = 1) {
    return PlannedFault{call, where, occurrence, Action::Crash, 0};
}

// A crash at every stage of a store: while the new files are written, while the backups grow,
// between and around the renames, and while a failed rename is undone.
const std::vector<CrashPoint>& crashPoints() {
    static const std::vector<CrashPoint> points = {
        {"while the wallets are written",
         {crashAt(FileCall::Write, "privateKeys\\.txt\\.tmp-", 1)},
         false},
        {"before the new files are recorded",
         {crashAt(FileCall::Rename, "quillmere-commit$", 2)},
         false},
        {"in the first backup, before its line feed",
         {crashAt(FileCall::Write, "addresses\\.txt-backup\\.txt$", 2)},
         false},
        // The first open of a backup counts its lines, before any key is made.
        {"between the backups",
         {crashAt(FileCall::Open, "privateKeys\\.txt-backup\\.txt$", 2)},
         false},
        {"before the first rename", {crashAt(FileCall::Move, "privateKeys\\.txt$")}, true},
        {"between the renames", {crashAt(FileCall::Move, "addresses\\.txt$")}, true},
        {"while the old file stands aside and the name is free",
         {{FileCall::Swap, "", 0},
          {FileCall::Link, "", 0},
          crashAt(FileCall::Rename, "/privateKeys\\.txt$")},
         true},
        {"before the record goes", {crashAt(FileCall::Remove, "quillmere-commit$")}, true},
        {"while putting the first file back",
         {{FileCall::Move, "addresses\\.txt$"}, crashAt(FileCall::Rename, "privateKeys\\.txt$")},
         false},
        {"while cutting the backups back",
         {{FileCall::Move, "addresses\\.txt$"}, crashAt(FileCall::Truncate, "backup\\.txt$")},
         false},
    };
    return points;
}

// After any crash and anything the user then did, the program either recovers (at start, or
// before the next batch), or refuses, changing nothing, with a way out. Followed literally, as a
// user would, the way out reaches a store that is settled (a batch stored, both pairs whole) in at
// most five steps, and no key is lost: each is in a backup, or in a file the user keeps.
class AfterACrash : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AfterACrash, WhatTheUserDidBeforeTheNextRunNeverCostsAKey) {
    const CrashPoint& crash = crashPoints()[GetParam()];
    auto isPair = [](const std::string& name) {
        return name == "addresses.txt" || name == "privateKeys.txt";
    };
    const UserAction actions[] = {
        {"nothing", false, [](Aftermath&) {}},
        {"another pair put in place", false,
         [&](Aftermath& a) {
             a.putAway(a.wallets.exeDir, isPair);
             Batch theirs = makeBatch(2);
             writeText(a.wallets.exe("addresses.txt"), joinedLines(theirs.addresses));
             writePrivateText(a.wallets.exe("privateKeys.txt"), joinedLines(theirs.keys));
             a.keys.insert(a.keys.end(), theirs.keys.begin(), theirs.keys.end());
         }},
        {"privateKeys.txt links into a volume still locked", true,
         [](Aftermath& a) {
             fs::rename(a.vault, a.vault + "-locked");
             a.user.putAway[a.vault] = a.vault + "-locked";
         }},
        {"the pair moved away", false, [&](Aftermath& a) { a.putAway(a.wallets.exeDir, isPair); }},
        {"the folder moved within its disk", false,
         [](Aftermath& a) {
             std::string moved = a.wallets.root.file("moved");
             fs::rename(a.wallets.exeDir, moved);
             a.wallets.exeDir = moved;
             a.user.program = a.wallets.exe("quillmere");
         }},
        {"the folder copied to another disk, the original deleted", false,
         [](Aftermath& a) { a.moveFolderToAnotherDisk(); }},
        {"both backups replaced by identical copies", false,
         [](Aftermath& a) {
             for (const char* name : {"addresses.txt-backup.txt", "privateKeys.txt-backup.txt"}) {
                 std::string backup = a.wallets.work(name);
                 ASSERT_TRUE(run("cp -p " + backup + " " + backup + ".copy && mv " + backup +
                                 ".copy " + backup));
             }
         }},
        {"the leftovers deleted", false,
         [](Aftermath& a) {
             for (const std::string& name : listDir(a.wallets.exeDir)) {
                 if (isLeftover(name)) fs::remove(a.wallets.exe(name));
             }
         }},
    };
    {
        for (const UserAction& action : actions) {
            SCOPED_TRACE(std::string(crash.name) + ", then " + action.name);
            Aftermath after(action.linkedKeys);
            const Wallets& w = after.wallets;
            ChildResult dead = runInChild(
                [&] {
                    PlanScope scope(crash.faults);
                    createWalletsIn([&] { return w.exeDir; });
                },
                "3\n", w.workDir.path);
            ASSERT_TRUE(dead.exitedWith(kCrashStatus))
                << "did not crash where planned: " << dead.err;
            action.apply(after);
            auto acted = after.files();

            // At start, before the menu: it settles, or changes nothing.
            (void)recoverUnfinishedStore(w.exeDir);
            if (exists(w.exe(".quillmere-commit"))) {
                EXPECT_EQ(after.files(), acted) << "a refusal changes nothing";
            }
            bool settled = false;
            int steps = 0;
            for (; steps <= 5 && !settled; ++steps) {
                auto before = after.files();
                ChildResult next = runProgram(after.user.program, {"create", "2"}, w.workDir.path);
                if (next.exitedWith(0)) {
                    settled = true;
                    break;
                }
                ASSERT_TRUE(next.exitedWith(1)) << next.status << " " << next.err;
                EXPECT_EQ(after.files(), before) << "a refusal changes nothing: " << next.err;
                std::string refusal = next.err;
                // The way out, and the recovery it ends with, until that says nothing more.
                while (!refusal.empty() && steps <= 5) {
                    FollowResult followed = followWayOut(refusal, after.user);
                    ASSERT_TRUE(followed.understood) << "no way out a user could take: " << refusal;
                    refusal = followed.refusal;
                    if (!refusal.empty()) ++steps;
                }
            }
            std::string trace;
            for (const std::string& step : after.user.steps) trace += "\n  " + step;
            ASSERT_TRUE(settled) << "not settled after five steps:" << trace;
            expectWalletFiles(w.exeDir, 2);
            Verdict backups = w.backups();
            EXPECT_EQ(backups.faults, 0u) << backups.firstFault << trace;
            std::vector<std::string> beside = listDir(w.exeDir);
            std::erase_if(beside, [&](const std::string& name) {
                return after.user.setAside && (isLeftover(name) || name.starts_with("quillmere-"));
            });
            EXPECT_EQ(beside,
                      (std::vector<std::string>{"addresses.txt", "privateKeys.txt", "quillmere"}))
                << trace;
            if (!after.vault.empty()) {
                EXPECT_EQ(listDir(after.vault), std::vector<std::string>{"privateKeys.txt"});
            }
            // No key lost: each is in a backup, or in a file the user keeps.
            std::string kept;
            for (const auto& [name, content] : after.files()) kept += content + "\n";
            for (const std::string& key : after.keys) {
                EXPECT_NE(kept.find(key), std::string::npos)
                    << "lost: " << key.substr(0, 8) << trace;
            }
        }
    }
}

// One test a crash point, each after every user action: they run side by side.
INSTANTIATE_TEST_SUITE_P(StoreCrashes, AfterACrash,
                         ::testing::Range(std::size_t{0}, crashPoints().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // "while the wallets are written": WhileTheWalletsAreWritten
                             std::string name;
                             bool wordStarts = true;
                             for (char c : std::string(crashPoints()[info.param].name)) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     wordStarts = true;
                                 } else {
                                     name += wordStarts ? static_cast<char>(std::toupper(c)) : c;
                                     wordStarts = false;
                                 }
                             }
                             return name;
                         });

// `quillmere recover` after a crash at each point, beside the program (without DIR, the backups in
// the working directory) and in a directory of its own (`create --dir`, `recover DIR`): it says in
// one line what it did, the store is settled, and a second run finds nothing to finish.
TEST(StoreCrashes, RecoverFinishesOrUndoesEachWithoutABatch) {
    for (const CrashPoint& crash : crashPoints()) {
        for (bool withDirectory : {false, true}) {
            SCOPED_TRACE(std::string(crash.name) + (withDirectory ? ", recover DIR" : ", recover"));
            Wallets w;
            w.installProgram();
            std::string dir = withDirectory ? w.workDir.path : w.exeDir;
            std::vector<std::string> arguments = {"recover"};
            if (withDirectory) {
                // The pair beside its backups, as `create --dir` keeps them.
                for (const char* name : {"addresses.txt", "privateKeys.txt"}) {
                    fs::rename(w.exe(name), w.work(name));
                }
                arguments.push_back(dir);
            }
            ChildResult dead = runInChild(
                [&] {
                    PlanScope scope(crash.faults);
                    if (withDirectory) {
                        createWalletsAt(3, dir, dir);
                    } else {
                        createWalletsIn([&] { return w.exeDir; });
                    }
                },
                "3\n", w.workDir.path);
            ASSERT_TRUE(dead.exitedWith(kCrashStatus)) << dead.err;
            std::string backupsBefore = readText(w.work("addresses.txt-backup.txt"));

            ChildResult recovered = runProgram(w.exe("quillmere"), arguments, w.workDir.path);
            ASSERT_TRUE(recovered.exitedWith(0)) << recovered.err;
            EXPECT_EQ(recovered.out,
                      crash.landed
                          ? "finished the batch a stopped run left in " + dir + ": 3 wallets\n"
                          : "undid the batch a stopped run left in " + dir + "\n");
            EXPECT_EQ(recovered.err, "");
            expectWalletFiles(dir, crash.landed ? 3 : 2);
            if (!crash.landed) {
                EXPECT_EQ(readText(dir + "/privateKeys.txt"), joinedLines(w.old.keys));
            }
            Verdict backups = w.backups();
            EXPECT_EQ(backups.faults, 0u) << backups.firstFault;
            EXPECT_EQ(backups.wallets, crash.landed ? 5u : 3u);
            for (const std::string& name : listDir(dir)) {
                EXPECT_FALSE(isLeftover(name) || name.starts_with(".quillmere")) << name;
            }
            ChildResult again = runProgram(w.exe("quillmere"), arguments, w.workDir.path);
            EXPECT_TRUE(again.exitedWith(0)) << again.err;
            // What the pair holds: all a user can learn after a run that died before its report.
            EXPECT_EQ(again.out, "nothing to finish in " + dir + ": the pair holds " +
                                     (crash.landed ? "3" : "2") + " wallets\n");
            (void)backupsBefore;
        }
    }
}

// A kill while the first record is written leaves it half written, beside nothing else of the
// batch: a start of the program, and recover, take it away; there is nothing to finish.
TEST(StoreCrashes, AHalfWrittenFirstRecordIsTakenAway) {
    for (bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "at start" : "recover");
        Wallets w;
        w.installProgram();
        auto before = w.files();
        ChildResult dead = runInChild(
            [&] {
                PlanScope scope({crashAt(FileCall::Rename, "quillmere-commit$")});
                createWalletsIn([&] { return w.exeDir; });
            },
            "3\n", w.workDir.path);
        ASSERT_TRUE(dead.exitedWith(kCrashStatus)) << dead.err;
        ASSERT_TRUE(exists(w.exe(".quillmere-commit.tmp")));
        if (atStart) {
            (void)recoverUnfinishedStore(w.exeDir);
        } else {
            ChildResult recovered = runProgram(w.exe("quillmere"), {"recover"}, w.workDir.path);
            EXPECT_TRUE(recovered.exitedWith(0)) << recovered.err;
            EXPECT_EQ(recovered.out, "nothing to finish in " + w.exeDir + ": the pair holds " +
                                         std::to_string(w.old.keys.size()) + " wallets\n");
        }
        EXPECT_EQ(w.files(), before);
    }
}

// Where what a stopped batch needs is gone for good (its record is junk, or the user deleted its
// leftovers and the backups that held the old pair), the way out sets the batch aside: followed
// literally, it reaches a settled store, and every key still on the disk stays there.
TEST(StoreCrashes, WhatIsGoneForGoodIsSetAsideWithoutLosingAKey) {
    struct Case {
        const char* name;
        const CrashPoint* crash;
        std::function<void(Aftermath&)> apply;
    };
    const CrashPoint* betweenTheRenames = &crashPoints()[5];
    ASSERT_EQ(std::string(betweenTheRenames->name), "between the renames");
    const Case cases[] = {
        {"a record this program cannot read", betweenTheRenames,
         [](Aftermath& a) { writeText(a.wallets.exe(".quillmere-commit"), "garbled\n"); }},
        {"the leftovers and both backups deleted", betweenTheRenames,
         [](Aftermath& a) {
             for (const std::string& name : listDir(a.wallets.exeDir)) {
                 if (isLeftover(name)) fs::remove(a.wallets.exe(name));
             }
             fs::remove(a.wallets.work("addresses.txt-backup.txt"));
             fs::remove(a.wallets.work("privateKeys.txt-backup.txt"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aftermath after(false);
        const Wallets& w = after.wallets;
        ChildResult dead = runInChild(
            [&] {
                PlanScope scope(c.crash->faults);
                createWalletsIn([&] { return w.exeDir; });
            },
            "3\n", w.workDir.path);
        ASSERT_TRUE(dead.exitedWith(kCrashStatus)) << dead.err;
        c.apply(after);
        // The keys the user still has, in whichever file.
        std::vector<std::string> keys;
        for (const auto& [name, content] : after.files()) {
            for (const std::string& line : lines(content)) {
                if (line.size() == 64) keys.push_back(line);
            }
        }
        bool settled = false;
        for (int step = 0; step <= 5 && !settled; ++step) {
            ChildResult next = runProgram(after.user.program, {"create", "2"}, w.workDir.path);
            settled = next.exitedWith(0);
            if (settled) break;
            ASSERT_TRUE(next.exitedWith(1)) << next.err;
            FollowResult followed = followWayOut(next.err, after.user);
            ASSERT_TRUE(followed.understood) << next.err;
            if (!followed.refusal.empty()) {
                followed = followWayOut(followed.refusal, after.user);
                ASSERT_TRUE(followed.understood) << followed.refusal;
            }
        }
        std::string trace;
        for (const std::string& step : after.user.steps) trace += "\n  " + step;
        ASSERT_TRUE(settled) << trace;
        EXPECT_TRUE(after.user.setAside) << trace;
        expectWalletFiles(w.exeDir, 2);
        EXPECT_EQ(w.backups().faults, 0u);
        std::string kept;
        for (const auto& [name, content] : after.files()) kept += content + "\n";
        for (const std::string& key : keys) {
            EXPECT_NE(kept.find(key), std::string::npos) << "lost: " << key.substr(0, 8) << trace;
        }
    }
}

#endif

}  // namespace
