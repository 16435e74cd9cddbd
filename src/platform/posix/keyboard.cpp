// Single key presses from the terminal itself, /dev/tty, whatever standard input is.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <deque>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

// ---- State the signal handlers read -------------------------------------------------------------
// Only plain data: the handlers may run at any moment.

int keyboardFd = -1;
termios ordinaryMode{};
termios keyMode{};
volatile sig_atomic_t keyboardRaw = 0;
// Set when the program was stopped and continued with the keyboard open: the screen may have been
// drawn over meanwhile. The pipe wakes a reader that waits for the terminal.
volatile sig_atomic_t resumed = 0;
int wakeRead = -1;
int wakeWrite = -1;

constexpr const char* kTerminalPath = "/dev/tty";
// How long ESC may stand alone before it counts as the Escape key rather than the start of a
// sequence; terminals send a sequence's bytes together, people cannot type that fast.
constexpr int kSequenceWaitMs = 50;
constexpr std::size_t kMaxSequence = 16;

struct KeyboardState {
    bool open = false;
    std::deque<Key> queue;
    std::uint8_t pending[kMaxSequence];
    std::size_t pendingSize = 0;
};
KeyboardState keyboard;

// Whether the terminal is ours to set: a process in the background that changes its mode is
// stopped by SIGTTOU, and the shell that has the terminal then owns its mode anyway.
bool ownsTerminal() {
    pid_t foreground = tcgetpgrp(keyboardFd);
    return foreground < 0 || foreground == getpgrp();
}

void drainWakePipe() {
    char bytes[64];
    while (read(wakeRead, bytes, sizeof bytes) > 0) {
    }
}

void setKeyMode() {
    if (keyboardRaw && ownsTerminal()) tcsetattr(keyboardFd, TCSANOW, &keyMode);
}

void onStop(int number);

void installStopHandler() {
    struct sigaction stop {};
    stop.sa_handler = onStop;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
}

// Ctrl+Z: the terminal goes back to the shell in its ordinary mode, then the program stops as the
// signal's default action would stop it.
void onStop(int number) {
    int savedErrno = errno;
    posix::restoreTerminalFromSignal();
    signal(number, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, number);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(number);
    // Continued, or never stopped: the kernel drops the stop of a process group that no shell
    // with job control could continue.
    installStopHandler();
    setKeyMode();
    errno = savedErrno;
}

// After a stop the shell that had the terminal meanwhile has left it in its own mode, and may have
// written over the screen.
void onContinue(int) {
    int savedErrno = errno;
    if (keyboardRaw && ownsTerminal()) {
        setKeyMode();
        resumed = 1;
        ssize_t ignored = write(wakeWrite, "", 1);
        (void)ignored;
    }
    errno = savedErrno;
}

// Once, at the first open. A stop signal that was ignored when we started stays ignored, as a
// shell without job control wants it.
bool installJobControl() {
    static bool installed = false;
    if (installed) return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wakeRead = ends[0];
    wakeWrite = ends[1];
    struct sigaction previous {};
    sigaction(SIGTSTP, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) installStopHandler();
    struct sigaction resume {};
    resume.sa_handler = onContinue;
    resume.sa_flags = SA_RESTART;
    sigemptyset(&resume.sa_mask);
    sigaction(SIGCONT, &resume, nullptr);
    installed = true;
    return true;
}

// Keeps the stop and continue handlers out while the keyboard's state changes under them.
struct JobControlHeld {
    sigset_t previous;
    JobControlHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTSTP);
        sigaddset(&set, SIGCONT);
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~JobControlHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    JobControlHeld(const JobControlHeld&) = delete;
    JobControlHeld& operator=(const JobControlHeld&) = delete;
};

Error terminalError(const char* operation, int code) {
    return makeError(std::string(operation) + " " + kTerminalPath + ": " + std::strerror(code));
}

enum class Read { Key, Nothing, Resumed, Failed };

// Waits until the terminal has a byte (true) or the program was continued after a stop (false).
bool waitForByte() {
    pollfd descriptors[2] = {{keyboardFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    for (;;) {
        if (resumed) return false;
        int ready = poll(descriptors, 2, -1);
        if (ready < 0 && errno != EINTR) return true;  // the read will tell what is wrong
        if (descriptors[1].revents != 0) drainWakePipe();
        if (resumed) return false;
        if (ready > 0 && descriptors[0].revents != 0) return true;
    }
}

enum class Byte { Got, None, Failed };

// Reads one byte from the terminal, without waiting: the terminal is open without blocking, so
// that a read stopped in the background (SIGTTIN) and continued by fg comes back to the wait,
// which sees the continue, rather than waiting for a key there.
Byte readTerminalByte(std::uint8_t& byte, Error& error) {
    for (;;) {
        ssize_t got = read(keyboardFd, &byte, 1);
        if (got == 1) return Byte::Got;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Byte::None;
        error = got == 0 ? makeError(std::string("read ") + kTerminalPath + ": end of input")
                         : terminalError("read", errno);
        return Byte::Failed;
    }
}

bool terminalHasInput(int timeoutMs) {
    pollfd descriptor{keyboardFd, POLLIN, 0};
    for (;;) {
        int ready = poll(&descriptor, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// Reads bytes one at a time until they make a whole key, so that nothing beyond it is taken from
// the terminal. `block` says whether to wait for the first byte; while waiting, a continue after a
// stop ends the wait.
Read readKey(Key& key, bool block, Error& error) {
    for (;;) {
        if (keyboard.pendingSize > 0) {
            bool full = keyboard.pendingSize == kMaxSequence;
            KeyParse parsed = parseKey({keyboard.pending, keyboard.pendingSize}, !full);
            if (!parsed.complete && !terminalHasInput(kSequenceWaitMs)) {
                parsed = parseKey({keyboard.pending, keyboard.pendingSize}, false);
            }
            if (parsed.complete) {
                std::memmove(keyboard.pending, keyboard.pending + parsed.consumed,
                             keyboard.pendingSize - parsed.consumed);
                keyboard.pendingSize -= parsed.consumed;
                key = parsed.key;
                return Read::Key;
            }
        } else if (!block) {
            if (!terminalHasInput(0)) return Read::Nothing;
        } else if (!waitForByte()) {
            return Read::Resumed;
        }
        std::uint8_t byte;
        switch (readTerminalByte(byte, error)) {
            case Byte::Got: keyboard.pending[keyboard.pendingSize++] = byte; break;
            case Byte::None:
                if (!block && keyboard.pendingSize == 0) return Read::Nothing;
                break;  // wait again
            case Byte::Failed: return Read::Failed;
        }
    }
}

}  // namespace

void posix::restoreTerminalFromSignal() {
    if (keyboardRaw && ownsTerminal()) tcsetattr(keyboardFd, TCSANOW, &ordinaryMode);
    posix::restoreEchoFromSignal();
}

// ---- Keyboard -----------------------------------------------------------------------------------

Error keyboardOpen() {
    if (keyboard.open) keyboardClose();
    if (!installJobControl()) return makeError(std::string("pipe: ") + std::strerror(errno));
    int descriptor = open(kTerminalPath, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return terminalError("open", errno);
    termios mode;
    if (tcgetattr(descriptor, &mode) != 0) {
        Error error = terminalError("tcgetattr", errno);
        close(descriptor);
        return error;
    }
    termios ordinary = mode;
    // No line editing and no echo, but ISIG stays on: Ctrl+C still interrupts and Ctrl+Z still
    // stops. No flow control and no CR/NL translation, so that Ctrl+S, Ctrl+Q and Ctrl+J come as
    // their own control characters, and only CR (Enter, Ctrl+M) is Enter.
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;

    JobControlHeld held;
    keyboardFd = descriptor;
    ordinaryMode = ordinary;
    keyMode = mode;
    // Marked raw before the switch, not after: an interrupt that strikes the moment the terminal
    // has switched must find the mark, or it ends the program with the terminal left raw. Before
    // the switch, putting the ordinary mode back changes nothing.
    keyboardRaw = 1;
    if (tcsetattr(descriptor, TCSANOW, &mode) != 0) {
        keyboardRaw = 0;
        Error error = terminalError("tcsetattr", errno);
        close(descriptor);
        keyboardFd = -1;
        return error;
    }
    resumed = 0;
    drainWakePipe();
    keyboard.open = true;
    keyboard.queue.clear();
    keyboard.pendingSize = 0;
    return noError();
}

KeyResult keyboardNextKey() {
    if (!keyboard.open) return {{}, makeError("keyboard is not open")};
    if (resumed) {
        resumed = 0;
        return {{}, noError(), true};
    }
    if (keyboard.queue.empty()) {
        Key key;
        Error error;
        switch (readKey(key, true, error)) {
            case Read::Key: break;
            case Read::Resumed: resumed = 0; return {{}, noError(), true};
            default: return {{}, error};
        }
        keyboard.queue.push_back(key);
        // Take in what has already arrived, up to the queue's size; the rest waits in the terminal.
        while (keyboard.queue.size() < kKeyQueueSize && readKey(key, false, error) == Read::Key) {
            keyboard.queue.push_back(key);
        }
    }
    Key key = keyboard.queue.front();
    keyboard.queue.pop_front();
    return {key, noError()};
}

void keyboardClose() {
    if (!keyboard.open) return;
    {
        JobControlHeld held;
        // TCSANOW: input typed ahead stays with the terminal for its next reader.
        if (ownsTerminal()) tcsetattr(keyboardFd, TCSANOW, &ordinaryMode);
        keyboardRaw = 0;
        resumed = 0;
        close(keyboardFd);
        keyboardFd = -1;
    }
    keyboard.open = false;
    keyboard.queue.clear();
    keyboard.pendingSize = 0;
}

}  // namespace platform
