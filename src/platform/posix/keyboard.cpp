// Single key presses from the terminal itself, /dev/tty, whatever standard input is.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <deque>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace platform {
namespace {

// Read by the interrupt handler: only plain data.
int keyboardFd = -1;
termios ordinaryMode{};
volatile sig_atomic_t keyboardRaw = 0;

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

Error terminalError(const char* operation, int code) {
    return makeError(std::string(operation) + " " + kTerminalPath + ": " + std::strerror(code));
}

// Reads one byte from the terminal; false with `error` set when it cannot.
bool readTerminalByte(std::uint8_t& byte, Error& error) {
    for (;;) {
        ssize_t got = read(keyboardFd, &byte, 1);
        if (got == 1) return true;
        if (got < 0 && errno == EINTR) continue;
        error = got == 0 ? makeError(std::string("read ") + kTerminalPath + ": end of input")
                         : terminalError("read", errno);
        return false;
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
// the terminal. `block` says whether to wait for the first byte.
bool readKey(Key& key, bool block, Error& error) {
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
                return true;
            }
        } else if (!block && !terminalHasInput(0)) {
            return false;
        }
        std::uint8_t byte;
        if (!readTerminalByte(byte, error)) return false;
        keyboard.pending[keyboard.pendingSize++] = byte;
    }
}

}  // namespace

void posix::restoreTerminalFromSignal() {
    if (keyboardRaw) tcsetattr(keyboardFd, TCSANOW, &ordinaryMode);
}

// ---- Keyboard -----------------------------------------------------------------------------------

Error keyboardOpen() {
    if (keyboard.open) keyboardClose();
    int descriptor = open(kTerminalPath, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return terminalError("open", errno);
    termios mode;
    if (tcgetattr(descriptor, &mode) != 0) {
        Error error = terminalError("tcgetattr", errno);
        close(descriptor);
        return error;
    }
    keyboardFd = descriptor;
    ordinaryMode = mode;
    // No line editing and no echo, but ISIG stays on: Ctrl+C still interrupts.
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(descriptor, TCSANOW, &mode) != 0) {
        Error error = terminalError("tcsetattr", errno);
        close(descriptor);
        keyboardFd = -1;
        return error;
    }
    keyboardRaw = 1;
    keyboard.open = true;
    keyboard.queue.clear();
    keyboard.pendingSize = 0;
    return noError();
}

KeyResult keyboardNextKey() {
    if (!keyboard.open) return {{}, makeError("keyboard is not open")};
    if (keyboard.queue.empty()) {
        Key key;
        Error error;
        if (!readKey(key, true, error)) return {{}, error};
        keyboard.queue.push_back(key);
        // Take in what has already arrived, up to the queue's size; the rest waits in the terminal.
        while (keyboard.queue.size() < kKeyQueueSize && readKey(key, false, error)) {
            keyboard.queue.push_back(key);
        }
    }
    Key key = keyboard.queue.front();
    keyboard.queue.pop_front();
    return {key, noError()};
}

void keyboardClose() {
    if (!keyboard.open) return;
    // TCSANOW: input typed ahead stays with the terminal for its next reader.
    tcsetattr(keyboardFd, TCSANOW, &ordinaryMode);
    keyboardRaw = 0;
    close(keyboardFd);
    keyboardFd = -1;
    keyboard.open = false;
    keyboard.queue.clear();
    keyboard.pendingSize = 0;
}

}  // namespace platform
