// Files that another program holds for a moment. Virus scanners and search indexers open new and
// changed files without sharing their deletion (some without sharing writes either); while they
// look, such a file can be neither replaced nor renamed, nor often opened to write. A call that
// fails so is tried again until the other program lets go, for a few seconds at most.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <span>
#include <vector>

#include "faults.h"
#include "internal.h"

namespace platform {
namespace {

using namespace windows;
using testing::FileCall;

// Milliseconds: the first pause, doubled after each try up to the longest; the whole wait ends at
// the limit, and a wait that lasts past the first second is told.
constexpr std::uint64_t kFirstPause = 10;
constexpr std::uint64_t kLongestPause = 250;
constexpr std::uint64_t kWaitLimit = 5000;
constexpr std::uint64_t kToldAfter = 1000;

std::atomic<std::uint64_t (*)()> clockNow{nullptr};
std::atomic<void (*)(std::uint64_t)> clockSleep{nullptr};
std::atomic<testing::SystemErrorHook> errorHook{nullptr};

std::uint64_t systemNow() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void systemSleep(std::uint64_t milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

DWORD injectedCode(FileCall call, std::string_view path) {
    testing::SystemErrorHook hook = errorHook.load(std::memory_order_acquire);
    return hook ? static_cast<DWORD>(hook(call, std::string(path))) : 0;
}

// What a file's state says about a failure on it.
enum class State {
    Absent,         // nothing there (or nothing we can name)
    DeletePending,  // deleted, and gone once the last program that has it open closes it
    Directory,
    InUse,    // open in another program that does not share its deletion
    Refused,  // we may not delete it: a refusal that waiting does not mend
    Free,     // a file we could delete, that no program holds against it
};

State stateOf(std::string_view path) {
    std::wstring wide = widen(path);
    DWORD code = injectedCode(FileCall::Status, path);
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (code == 0) {
        attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) code = GetLastError();
    }
    // Windows refuses even the attributes of a file whose deletion waits for its last handle.
    if (code == ERROR_ACCESS_DENIED) return State::DeletePending;
    if (code != 0) return State::Absent;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return State::Directory;
    // Deletion alone, sharing everything: only a holder that does not share deletion, or a
    // refusal of that right, stops this open.
    HANDLE file = CreateFileW(wide.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return State::Free;
    }
    switch (GetLastError()) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return State::InUse;
        case ERROR_ACCESS_DENIED: return State::Refused;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return State::Absent;
        default: return State::Free;
    }
}

// Whether a call on `files` that failed with `code` may succeed once another program lets go of
// one of them; `held` is then that one (the first, the one the call is known by, when that cannot
// be told).
bool heldElsewhere(DWORD code, HeldCall kind, std::span<const std::string_view> files,
                   std::string_view& held) {
    held = files.front();
    bool pass = false;  // whatever the files' state
    switch (code) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        // ReplaceFileW's words for a file it could not move: both files are where they were, or
        // the old one has stepped aside already, and the next try goes on from there.
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: pass = true; break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_ACCESS_DENIED: break;
        default: return false;
    }
    std::vector<State> states;
    for (std::string_view file : files) states.push_back(stateOf(file));
    auto find = [&](auto wanted) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (wanted(states[i])) {
                held = files[i];
                return true;
            }
        }
        return false;
    };
    if (pass) {
        find([](State state) { return state == State::InUse; });
        return true;
    }
    // A name still taken, or access refused, by a file on its way out.
    if (find([](State state) { return state == State::DeletePending; })) return true;
    if (code != ERROR_ACCESS_DENIED || kind == HeldCall::Open) return false;
    // For a move, also a file in the way that another program has open. A directory, a file we
    // may not delete, a file that is not there: those stay.
    if (find([](State state) { return state == State::Directory || state == State::Refused; })) {
        return false;
    }
    if (find([](State state) { return state == State::InUse; })) return true;
    // A file is replaced by a move only once no program has it open, however freely it shares it:
    // a target there that we could delete is held open still. (A folder that refuses us looks the
    // same, and fails once the wait is over.)
    held = files.front();
    return states.front() == State::Free;
}

}  // namespace

DWORD windows::whileHeld(FileCall call, HeldCall kind,
                         std::initializer_list<std::string_view> files,
                         const std::function<DWORD()>& attempt) {
    std::uint64_t (*now)() = clockNow.load(std::memory_order_acquire);
    void (*sleep)(std::uint64_t) = clockSleep.load(std::memory_order_acquire);
    if (!now) now = systemNow;
    if (!sleep) sleep = systemSleep;
    std::span<const std::string_view> named(files.begin(), files.size());
    bool waiting = false, told = false;
    std::uint64_t started = 0, pause = kFirstPause;
    for (;;) {
        DWORD code = injectedCode(call, named.front());
        if (code == 0) code = attempt();
        std::string_view held;
        if (code == 0 || !heldElsewhere(code, kind, named, held)) return code;
        std::uint64_t at = now();
        if (!waiting) {
            started = at;
            waiting = true;
        }
        std::uint64_t waited = at - started;
        if (waited >= kWaitLimit) return code;
        if (!told && waited >= kToldAfter) {
            tellWaitingFor(held);
            told = true;
        }
        sleep(std::min(pause, kWaitLimit - waited));
        pause = std::min(pause * 2, kLongestPause);
    }
}

testing::WaitClock testing::replaceWaitClock(WaitClock clock) {
    WaitClock previous{clockNow.exchange(clock.now, std::memory_order_acq_rel),
                       clockSleep.exchange(clock.sleep, std::memory_order_acq_rel)};
    return previous;
}

testing::SystemErrorHook testing::replaceSystemErrorHook(SystemErrorHook hook) {
    return errorHook.exchange(hook, std::memory_order_acq_rel);
}

}  // namespace platform
