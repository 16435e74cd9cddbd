// Standard streams, the screen, and the local time for the fatal line.
#include <errno.h>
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

}  // namespace platform
