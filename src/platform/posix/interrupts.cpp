// Start-up, the ending of the process, and what an interrupt does on its way out.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <atomic>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

// ---- State the interrupt handler reads ----------------------------------------------------------
// Only lock-free atomics: the handler may run at any moment, on any thread.

constexpr int kInterruptSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

std::atomic<bool> deferring{false};
std::atomic<int> pendingSignal{0};
// While set, an interrupt goes to heldSignal instead, unseen by interruptPending.
std::atomic<bool> holding{false};
std::atomic<int> heldSignal{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the interrupt handler may only touch lock-free atomics");

// Ends the process by `signal` with its default action, so the parent sees the usual status, with
// the terminal in its ordinary mode first.
[[noreturn]] void endBy(int signal) {
    posix::restoreTerminalFromSignal();
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached: the default action of each of these ends the process
}

void onInterrupt(int signal) {
    if (deferring.load()) {
        int none = 0;
        (holding.load() ? heldSignal : pendingSignal).compare_exchange_strong(none, signal);
        return;
    }
    posix::restoreTerminalFromSignal();
    // The signal is blocked while this handler runs and strikes as soon as it returns.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void reapChildren(int) {
    int savedErrno = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = savedErrno;
}

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kInterruptSignals) sigaddset(&set, signal);
    return set;
}

// Private keys pass through this process's memory: no core file may keep them, and no other process
// of the same user may read them through ptrace or /proc.
void keepMemoryPrivate() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace

// ---- Start-up and ending ------------------------------------------------------------------------

void initProcess() {
    keepMemoryPrivate();
    ::signal(SIGPIPE, SIG_IGN);

    // No SA_RESTART: a deferred interrupt must not leave the program waiting in a system call.
    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    interrupt.sa_mask = interruptSet();  // one at a time
    for (int signal : kInterruptSignals) sigaction(signal, &interrupt, nullptr);

    struct sigaction child {};
    child.sa_handler = reapChildren;
    child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, nullptr);
}

void exitNow(int status) { _exit(status); }

// ---- Interrupts ---------------------------------------------------------------------------------

void deferInterrupts() {
    pendingSignal.store(0);
    heldSignal.store(0);
    holding.store(false);
    deferring.store(true);
}

bool interruptPending() { return pendingSignal.load() != 0; }

void endByInterrupt() {
    int signal = pendingSignal.load();
    endBy(signal != 0 ? signal : SIGINT);
}

void holdInterrupts() { holding.store(true); }

int takeInterrupt() {
    holding.store(false);
    int signal = pendingSignal.exchange(0);
    int held = heldSignal.exchange(0);
    return signal != 0 ? signal : held;
}

void endByTakenInterrupt(int taken) { endBy(taken != 0 ? taken : SIGINT); }

void resumeInterrupts() {
    // Blocked across the switch, so that an interrupt is either kept and taken here, or strikes on
    // its own once deferring is off; never lost in between.
    sigset_t set = interruptSet(), previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    deferring.store(false);
    int signal = pendingSignal.exchange(0);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (signal != 0) endBy(signal);
}

}  // namespace platform
