// Start-up, the ending of the process, and what an interrupt does on its way out.
#include <array>

#include "platform/windows/internal.h"

namespace platform {

HANDLE windows::interruptStarted = nullptr;

namespace {

using namespace windows;

// ---- State the interrupt handler reads ----------------------------------------------------------
// The console runs its control handler on a thread of its own, concurrently with everything else,
// so this state sits behind locks; the handler never gives them back, as the process ends.

// Taken by holdInterrupts and by the handler: an interrupt waits until the held steps are done.
SRWLOCK interruptLock = SRWLOCK_INIT;
bool interruptsHeld = false;  // by the program's own thread; the handler never looks

SRWLOCK temporaryLock = SRWLOCK_INIT;
std::array<std::wstring, kMaxTemporaryFiles> temporaryPaths;
std::array<bool, kMaxTemporaryFiles> temporaryUsed{};

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: break;
        default: return FALSE;  // log-off and shut-down reach services only
    }
    if (interruptStarted) SetEvent(interruptStarted);
    AcquireSRWLockExclusive(&interruptLock);
    restoreKeyboardForInterrupt();
    AcquireSRWLockExclusive(&temporaryLock);
    for (std::size_t i = 0; i < kMaxTemporaryFiles; ++i) {
        if (temporaryUsed[i]) deleteFile(temporaryPaths[i]);
    }
    restoreConsoleOutput();
    // The status the system's own handler gives a process that Ctrl+C ends.
    endProcess(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

[[noreturn]] void windows::endProcess(int status) {
    // No DLL detach, no atexit functions, no static destructors: nothing of ours runs. A process
    // that terminates itself does not return from this; the loop only tells the compiler so.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);
}

void initProcess() {
    // A message box about a missing disk would wait for someone to click it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    interruptStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    setUpConsoleOutput();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void exitNow(int status) {
    // The console's code page and mode are the shell's, not ours: they go back even here.
    restoreConsoleOutput();
    endProcess(status);
}

int registerTemporaryFile(const std::string& path) {
    std::wstring wide = widen(path);
    AcquireSRWLockExclusive(&temporaryLock);
    int slot = -1;
    for (std::size_t i = 0; i < kMaxTemporaryFiles; ++i) {
        if (!temporaryUsed[i]) {
            temporaryPaths[i] = std::move(wide);
            temporaryUsed[i] = true;
            slot = static_cast<int>(i);
            break;
        }
    }
    ReleaseSRWLockExclusive(&temporaryLock);
    return slot;
}

void unregisterTemporaryFile(int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= kMaxTemporaryFiles) return;
    AcquireSRWLockExclusive(&temporaryLock);
    temporaryUsed[static_cast<std::size_t>(slot)] = false;
    ReleaseSRWLockExclusive(&temporaryLock);
}

// Like blocking signals, holding twice is holding once, and releasing what is not held does
// nothing.
void holdInterrupts() {
    if (interruptsHeld) return;
    AcquireSRWLockExclusive(&interruptLock);
    interruptsHeld = true;
}

void releaseInterrupts() {
    if (!interruptsHeld) return;
    interruptsHeld = false;
    ReleaseSRWLockExclusive(&interruptLock);
}

}  // namespace platform
