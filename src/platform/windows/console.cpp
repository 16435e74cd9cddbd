// Standard streams, the screen, and the local time for the fatal line.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/windows/internal.h"

namespace platform {
namespace {

using namespace windows;

// The console is shared with the shell that started us: what we change there is put back.
std::atomic<bool> outputChanged{false};
UINT ordinaryOutputCodePage = 0;
HANDLE outputHandle = nullptr;
DWORD ordinaryOutputMode = 0;
bool outputModeChanged = false;

}  // namespace

void windows::restoreConsoleOutput() {
    if (!outputChanged.exchange(false)) return;
    if (ordinaryOutputCodePage != 0) SetConsoleOutputCP(ordinaryOutputCodePage);
    if (outputModeChanged) SetConsoleMode(outputHandle, ordinaryOutputMode);
}

void windows::setUpConsoleOutput() {
    // The banner's block characters are UTF-8, whatever code page the console was left in; the
    // colours and the progress line's erase are terminal sequences.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        ordinaryOutputCodePage = codePage;
    }
    DWORD mode = 0;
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

void writeStdout(std::string_view text) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!text.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(output, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

void writeStderr(std::string_view text) {
    DWORD written = 0;
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), size, &written, nullptr);
}

bool stdoutIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void clearConsole() {
    // cls knows every console, including those that ignore terminal sequences.
    PathResult shell = findProgram("cmd", environmentVariable(L"PATH"));
    if (shell.error) return;
    Error ignored = startProgram(shell.path, L"/c cls", GetStdHandle(STD_OUTPUT_HANDLE), true);
    (void)ignored;
}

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
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(input, out.data(), size, &got, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, noError()};
        if (code != ERROR_OPERATION_ABORTED) {
            return {0, makeError("read standard input: " + describe(code))};
        }
        got = 0;
    }
    DWORD mode;
    if (got == 0 && GetConsoleMode(input, &mode) && interruptStarted) {
        // Ctrl+C ends a console read with nothing, as Ctrl+Z does, and the handler starts on its
        // own thread a moment later: give it that moment, so the interrupt is not taken for the
        // end of input.
        if (WaitForSingleObject(interruptStarted, 500) == WAIT_OBJECT_0) Sleep(INFINITE);
    }
    return {got, noError()};
}

}  // namespace platform
