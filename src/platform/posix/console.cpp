// Standard streams, the screen, and the local time for the fatal line.
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "internal.h"
#include "platform.h"

namespace platform {

// ---- Console output -----------------------------------------------------------------------------

namespace {

// The first failed write: which stream (1 or 2) and the system's code. Set from whichever thread
// writes, read once a command is done.
std::atomic<int> failedStream{0};
std::atomic<int> failedCode{0};

void keepFailure(int stream, int code) {
    int none = 0;
    if (failedStream.compare_exchange_strong(none, stream)) failedCode.store(code);
}

}  // namespace

void writeStdout(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            keepFailure(STDOUT_FILENO, written < 0 ? errno : EIO);
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void writeStderr(std::string_view text) {
    ssize_t written;
    do {
        written = write(STDERR_FILENO, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) keepFailure(STDERR_FILENO, errno);
    if (written >= 0 && static_cast<std::size_t>(written) < text.size()) {
        keepFailure(STDERR_FILENO, EIO);
    }
}

bool stdoutClosedByReader() {
    // SIGPIPE is ignored from the start, so a closed pipe shows as EPIPE.
    return failedStream.load() == STDOUT_FILENO && failedCode.load() == EPIPE;
}

std::string outputFailure() {
    int stream = failedStream.load();
    if (stream == 0) return "";
    return std::string(stream == STDOUT_FILENO ? "standard output: " : "standard error: ") +
           std::strerror(failedCode.load());
}

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void clearConsole() {
    // Cursor home, erase the display, erase the scrollback.
    writeStdout("\x1b[H\x1b[2J\x1b[3J");
}

std::string_view textLineEnd() { return "\n"; }

std::string localTimestamp() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::size_t length = strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return std::string(text, length);
}

// ---- Standard input -----------------------------------------------------------------------------

ReadCount readStdin(std::span<char> out) {
    for (;;) {
        ssize_t got = read(STDIN_FILENO, out.data(), out.size());
        if (got >= 0) return {static_cast<std::size_t>(got), noError()};
        if (errno == EINTR) continue;
        return {0, makeError(std::string("read /dev/stdin: ") + std::strerror(errno))};
    }
}

bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

namespace {

// The terminal's mode before readHiddenLine turned its echo off, while it is off.
termios echoingMode;
volatile sig_atomic_t echoOff = 0;

}  // namespace

void posix::restoreEchoFromSignal() {
    if (echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &echoingMode);
}

Error readHiddenLine(std::string_view prompt, std::span<char> out, std::size_t& length) {
    length = 0;
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0) {
        return makeError(std::string("tcgetattr standard input: ") + std::strerror(errno));
    }
    writeStderr(prompt);
    echoingMode = mode;
    // Line editing stays, so that a typing slip can be mended; the line feed alone shows.
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    mode.c_lflag |= ECHONL;
    echoOff = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) != 0) {
        echoOff = 0;
        return makeError(std::string("tcsetattr standard input: ") + std::strerror(errno));
    }
    Error error;
    bool tooLong = false;
    bool ended = false;
    for (;;) {
        char c = 0;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = makeError(std::string("read standard input: ") + std::strerror(errno));
            break;
        }
        if (got == 0) {
            ended = true;
            break;
        }
        if (c == '\n') break;
        if (length < out.size()) {
            out[length++] = c;
        } else {
            tooLong = true;
        }
        c = 0;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &echoingMode);
    echoOff = 0;
    // The line feed that ECHONL shows was not typed when the input ended.
    if (ended) writeStderr("\n");
    if (!error && tooLong) error = makeError("the line typed is too long");
    if (error) {
        secureWipe(out.data(), out.size());
        length = 0;
    }
    return error;
}

}  // namespace platform
