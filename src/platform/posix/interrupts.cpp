// Start-up, the ending of the process, and what an interrupt does on its way out.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace platform {
namespace {

// ---- State the interrupt handler reads ----------------------------------------------------------
// Only plain data and lock-free atomics: the handler may run at any moment, on any thread.

constexpr int kInterruptSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

char temporaryPaths[kMaxTemporaryFiles][posix::kMaxPath];
std::atomic<int> temporaryState[kMaxTemporaryFiles];  // 0 free, 1 being written, 2 registered

void onInterrupt(int signal) {
    posix::restoreTerminalFromSignal();
    for (std::size_t i = 0; i < kMaxTemporaryFiles; ++i) {
        if (temporaryState[i].load() == 2) unlink(temporaryPaths[i]);
    }
    // End by the same signal with its default action, so the parent sees the usual status. The
    // signal is blocked while this handler runs and strikes as soon as it returns.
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

}  // namespace

// ---- Start-up and ending ------------------------------------------------------------------------

void initProcess() {
    ::signal(SIGPIPE, SIG_IGN);

    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    interrupt.sa_mask = interruptSet();  // one clean-up at a time
    for (int signal : kInterruptSignals) sigaction(signal, &interrupt, nullptr);

    struct sigaction child {};
    child.sa_handler = reapChildren;
    child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, nullptr);
}

void exitNow(int status) { _exit(status); }

int registerTemporaryFile(const std::string& path) {
    if (path.size() >= posix::kMaxPath) return -1;
    for (std::size_t i = 0; i < kMaxTemporaryFiles; ++i) {
        int expected = 0;
        if (temporaryState[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(temporaryPaths[i], path.c_str(), path.size() + 1);
            temporaryState[i].store(2);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void unregisterTemporaryFile(int slot) {
    if (slot >= 0 && static_cast<std::size_t>(slot) < kMaxTemporaryFiles) {
        temporaryState[slot].store(0);
    }
}

void holdInterrupts() {
    sigset_t set = interruptSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void releaseInterrupts() {
    sigset_t set = interruptSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace platform
