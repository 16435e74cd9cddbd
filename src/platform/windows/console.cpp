// Standard streams, the screen, and the local time for the fatal line.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace platform {
namespace {

using namespace windows;

// The console is shared with the shell that started us: what we change there is put back.
std::atomic<bool> outputChanged{false};
UINT ordinaryOutputCodePage = 0;
HANDLE outputHandle = nullptr;
DWORD ordinaryOutputMode = 0;
bool outputModeChanged = false;

// UTF-8 of a console line that did not fit the caller's buffer, for the reads that follow.
std::string consoleLeftover;

// A console gives text in its input code page to ReadFile, and ends the input there only for a
// Ctrl+Z at the start of a line: read UTF-16 instead, and take Ctrl+Z anywhere before Enter for
// the end of the input, as a terminal takes Ctrl+D.
ReadCount readConsole(HANDLE input, std::span<char> out) {
    if (consoleLeftover.empty()) {
        // UTF-8 needs at most 3 bytes for a UTF-16 unit; the rest of a long line stays with the
        // console for the next read.
        DWORD units = static_cast<DWORD>(std::clamp<std::size_t>(out.size() / 3, 1, 4096));
        std::wstring text(units, L'\0');
        DWORD got = 0;
        if (!ReadConsoleW(input, text.data(), units, &got, nullptr)) {
            DWORD code = GetLastError();
            if (code != ERROR_OPERATION_ABORTED) {
                return {0, makeError("read standard input: " + describe(code))};
            }
            got = 0;
        }
        if (got == 0) {
            // Ctrl+C ends a console read with nothing, and the handler starts on its own thread a
            // moment later: give it that moment, so the interrupt is not taken for the end of
            // input.
            if (interruptStarted && WaitForSingleObject(interruptStarted, 500) == WAIT_OBJECT_0) {
                Sleep(INFINITE);
            }
            return {0, noError()};
        }
        text.resize(got);
        // The second half of a character outside the BMP is next in the console's line.
        if (text.back() >= 0xD800 && text.back() <= 0xDBFF) {
            wchar_t low = 0;
            DWORD more = 0;
            if (ReadConsoleW(input, &low, 1, &more, nullptr) && more == 1) text += low;
        }
        if (text.find(L'\x1a') != std::wstring::npos) return {0, noError()};
        consoleLeftover = narrow(text);
    }
    std::size_t count = std::min(out.size(), consoleLeftover.size());
    std::copy_n(consoleLeftover.begin(), count, out.begin());
    consoleLeftover.erase(0, count);
    return {count, noError()};
}

}  // namespace

void windows::restoreConsoleOutput() {
    if (!outputChanged.exchange(false)) return;
    if (ordinaryOutputCodePage != 0) SetConsoleOutputCP(ordinaryOutputCodePage);
    if (outputModeChanged) SetConsoleMode(outputHandle, ordinaryOutputMode);
}

void windows::setUpConsoleOutput() {
    // The banner's block characters are UTF-8, whatever code page the console was left in; the
    // colours and the progress line's erase are terminal sequences. With standard output
    // redirected, the progress line may still go to the console through standard error.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(output, &mode)) output = GetStdHandle(STD_ERROR_HANDLE);
    UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        ordinaryOutputCodePage = codePage;
    }
    if (GetConsoleMode(output, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
        SetConsoleMode(output,
                       mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        outputHandle = output;
        ordinaryOutputMode = mode;
        outputModeChanged = true;
    }
    if (ordinaryOutputCodePage != 0 || outputModeChanged) {
        outputChanged.store(true);
        std::atexit(restoreConsoleOutput);
    }
}

// ---- Console output -----------------------------------------------------------------------------

namespace {

// The first failed write: which stream (1 or 2) and the system's code.
std::atomic<int> failedStream{0};
std::atomic<DWORD> failedCode{0};

void keepFailure(int stream, DWORD code) {
    int none = 0;
    if (failedStream.compare_exchange_strong(none, stream)) failedCode.store(code);
}

}  // namespace

void writeStdout(std::string_view text) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!text.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(output, text.data(), chunk, &written, nullptr) || written == 0) {
            keepFailure(1, GetLastError());
            return;
        }
        text.remove_prefix(written);
    }
}

void writeStderr(std::string_view text) {
    DWORD written = 0;
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), size, &written, nullptr) ||
        written < size) {
        keepFailure(2, GetLastError());
    }
}

bool stdoutClosedByReader() {
    // A pipe whose reading end is being closed or is closed (wine says it is no longer connected).
    DWORD code = failedCode.load();
    return failedStream.load() == 1 &&
           (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED);
}

std::string outputFailure() {
    int stream = failedStream.load();
    if (stream == 0) return "";
    return std::string(stream == 1 ? "standard output: " : "standard error: ") +
           windows::systemError(failedCode.load()).message;
}

bool stdoutIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool stderrIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void clearConsole() {
    // cls knows every console, including those that ignore terminal sequences.
    PathResult shell = findProgram("cmd", environmentVariable(L"PATH"));
    if (shell.error) return;
    Error ignored = startProgram(shell.path, L"/c cls", GetStdHandle(STD_OUTPUT_HANDLE), true);
    (void)ignored;
}

std::string_view textLineEnd() { return "\r\n"; }

std::string localTimestamp() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

// ---- Standard input -----------------------------------------------------------------------------

ReadCount readStdin(std::span<char> out) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (GetConsoleMode(input, &mode)) return readConsole(input, out);
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(input, out.data(), size, &got, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF ||
            code == ERROR_OPERATION_ABORTED) {
            return {0, noError()};
        }
        return {0, makeError("read standard input: " + describe(code))};
    }
    return {got, noError()};
}

bool stdinIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

Error readHiddenLine(std::string_view prompt, std::span<char> out, std::size_t& length) {
    length = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD ordinary = 0;
    if (!GetConsoleMode(input, &ordinary)) {
        return makeError("read standard input: " + describe(GetLastError()));
    }
    writeStderr(prompt);
    // Line editing stays, so that a typing slip can be mended; nothing typed shows.
    DWORD hidden = (ordinary | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT;
    if (!SetConsoleMode(input, hidden)) {
        return makeError("read standard input: " + describe(GetLastError()));
    }
    // UTF-16 as the console gives it, in a buffer of our own that is wiped below.
    constexpr DWORD kUnits = 1024;
    wchar_t* typed = static_cast<wchar_t*>(allocateSecret(kUnits * sizeof(wchar_t)));
    Error error;
    DWORD got = 0;
    if (typed == nullptr) {
        error = makeError("out of memory");
    } else if (!ReadConsoleW(input, typed, kUnits, &got, nullptr)) {
        DWORD code = GetLastError();
        if (code != ERROR_OPERATION_ABORTED) {
            error = makeError("read standard input: " + describe(code));
        }
        got = 0;
    }
    SetConsoleMode(input, ordinary);
    writeStderr("\n");
    if (!error && got == kUnits && typed[got - 1] != L'\n') {
        error = makeError("the line typed is too long");
    }
    DWORD units = got;
    while (units > 0 && (typed[units - 1] == L'\n' || typed[units - 1] == L'\r')) --units;
    if (!error && units > 0) {
        int made = WideCharToMultiByte(CP_UTF8, 0, typed, static_cast<int>(units), out.data(),
                                       static_cast<int>(out.size()), nullptr, nullptr);
        if (made <= 0) {
            error = makeError("the line typed is too long");
        } else {
            length = static_cast<std::size_t>(made);
        }
    }
    if (typed != nullptr) freeSecret(typed, kUnits * sizeof(wchar_t));
    if (error) {
        secureWipe(out.data(), out.size());
        length = 0;
    }
    return error;
}

}  // namespace platform
