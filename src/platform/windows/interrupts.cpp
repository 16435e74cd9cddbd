// Start-up, the ending of the process, and what an interrupt does on its way out.
#include <utility>

#include "internal.h"

namespace platform {

HANDLE windows::interruptStarted = nullptr;

namespace {

using namespace windows;

// ---- State the interrupt handler reads ----------------------------------------------------------
// The console runs its control handler on a thread of its own, concurrently with everything else,
// so this state sits behind a lock.

SRWLOCK interruptLock = SRWLOCK_INIT;
bool deferring = false;
bool pending = false;
// While set, an interrupt is kept in `held` instead, unseen by interruptPending.
bool holding = false;
bool held = false;

[[noreturn]] void endByControlEvent() {
    restoreKeyboardForInterrupt();
    restoreConsoleOutput();
    // The status the system's own handler gives a process that Ctrl+C ends.
    endProcess(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: break;
        default: return FALSE;  // log-off and shut-down reach services only
    }
    if (interruptStarted) SetEvent(interruptStarted);
    AcquireSRWLockExclusive(&interruptLock);
    if (!deferring) endByControlEvent();
    (holding ? held : pending) = true;
    ReleaseSRWLockExclusive(&interruptLock);
    // A closing console ends the process as soon as this returns: wait here while the program
    // undoes its work and ends itself (the system gives it a few seconds).
    if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
    return TRUE;
}

// Private keys pass through this process's memory: no crash report is to carry them, and no
// dialog is to wait for someone to click it. What the system offers without administrator rights:
// reports without the heap, and (Windows 10 1703 on) the secret buffers left out of reports, see
// memory.cpp. A dump that an administrator asks for, or a debugger, still sees everything.
void keepMemoryPrivate() {
    using SetFlags = HRESULT(WINAPI*)(DWORD);
    constexpr DWORD kNoHeap = 0x1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
    constexpr DWORD kNoUi = 0x20;   // WER_FAULT_REPORTING_NO_UI
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (auto setFlags = reinterpret_cast<SetFlags>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags")))) {
        setFlags(kNoHeap | kNoUi);
    }
}

}  // namespace

[[noreturn]] void windows::endProcess(int status) {
    // No DLL detach, no atexit functions, no static destructors: nothing of ours runs. A process
    // that terminates itself does not return from this; the loop only tells the compiler so.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);
}

void initProcess() {
    // A message box about a missing disk, or about a crash, would wait for someone to click it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
    keepMemoryPrivate();
    interruptStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    setUpConsoleOutput();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void exitNow(int status) {
    // The console's code page and mode are the shell's, not ours: they go back even here.
    restoreConsoleOutput();
    endProcess(status);
}

// ---- Interrupts ---------------------------------------------------------------------------------

void deferInterrupts() {
    AcquireSRWLockExclusive(&interruptLock);
    deferring = true;
    pending = false;
    holding = false;
    held = false;
    ReleaseSRWLockExclusive(&interruptLock);
}

bool interruptPending() {
    AcquireSRWLockShared(&interruptLock);
    bool kept = pending;
    ReleaseSRWLockShared(&interruptLock);
    return kept;
}

void endByInterrupt() {
    AcquireSRWLockExclusive(&interruptLock);
    endByControlEvent();
}

void holdInterrupts() {
    AcquireSRWLockExclusive(&interruptLock);
    holding = true;
    ReleaseSRWLockExclusive(&interruptLock);
}

int takeInterrupt() {
    AcquireSRWLockExclusive(&interruptLock);
    bool kept = std::exchange(pending, false);
    kept = std::exchange(held, false) || kept;
    holding = false;
    ReleaseSRWLockExclusive(&interruptLock);
    return kept ? 1 : 0;
}

void endByTakenInterrupt(int) {
    AcquireSRWLockExclusive(&interruptLock);
    endByControlEvent();
}

void resumeInterrupts() {
    AcquireSRWLockExclusive(&interruptLock);
    if (pending) endByControlEvent();
    deferring = false;
    ReleaseSRWLockExclusive(&interruptLock);
}

}  // namespace platform
