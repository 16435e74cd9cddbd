// The operating-system layer for Windows. Paths and texts are UTF-8 everywhere else in the
// program; they become UTF-16 only here, at the calls that take them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <vector>

#include "platform/platform.h"
#include "platform/system_random.h"

namespace platform {
namespace {

// ---- Text and errors ----------------------------------------------------------------------------

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                        nullptr, nullptr);
    return utf8;
}

// The system's own description of an error code, as one line without the closing period, so that
// it reads like the rest of our messages ("open x: Access is denied").
std::string describe(DWORD code, HMODULE source = nullptr) {
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                  FORMAT_MESSAGE_IGNORE_INSERTS | (source ? FORMAT_MESSAGE_FROM_HMODULE : 0);
    DWORD length =
        FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length > 0 && buffer) message = narrow({buffer, length});
    if (buffer) LocalFree(buffer);
    for (char& c : message) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
    if (message.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "error 0x%08lX", static_cast<unsigned long>(code));
        message = number;
    }
    return message;
}

Error systemError(DWORD code) { return makeError(describe(code)); }
Error lastError() { return systemError(GetLastError()); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDrivePrefix(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// "C:\dir" and "\\server\share" name the same place from any working directory; "dir", "\dir" and
// "C:dir" do not (the last two depend on the current drive and that drive's directory).
bool isAbsolute(std::string_view path) {
    if (hasDrivePrefix(path)) return path.size() >= 3 && isSeparator(path[2]);
    return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

// ---- State the interrupt handler reads ----------------------------------------------------------
// The console runs its control handler on a thread of its own, concurrently with everything else,
// so this state sits behind locks; the handler never gives them back, as the process ends.

// Taken by holdInterrupts and by the handler: an interrupt waits until the held steps are done.
SRWLOCK interruptLock = SRWLOCK_INIT;
bool interruptsHeld = false;  // by the program's own thread; the handler never looks
// Set as soon as an interrupt starts, for a reader that the same key press woke.
HANDLE interruptStarted = nullptr;

SRWLOCK keyboardLock = SRWLOCK_INIT;
HANDLE keyboardHandle = INVALID_HANDLE_VALUE;
DWORD ordinaryInputMode = 0;
bool keyboardRaw = false;

SRWLOCK temporaryLock = SRWLOCK_INIT;
std::array<std::wstring, kMaxTemporaryFiles> temporaryPaths;
std::array<bool, kMaxTemporaryFiles> temporaryUsed{};

// The console is shared with the shell that started us: what we change there is put back.
std::atomic<bool> outputChanged{false};
UINT ordinaryOutputCodePage = 0;
HANDLE outputHandle = nullptr;
DWORD ordinaryOutputMode = 0;
bool outputModeChanged = false;

void restoreConsoleOutput() {
    if (!outputChanged.exchange(false)) return;
    if (ordinaryOutputCodePage != 0) SetConsoleOutputCP(ordinaryOutputCodePage);
    if (outputModeChanged) SetConsoleMode(outputHandle, ordinaryOutputMode);
}

void deleteFile(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return;
    // A read-only file cannot be deleted; POSIX would delete it, and so do we.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        if (!DeleteFileW(path.c_str())) SetFileAttributesW(path.c_str(), attributes);
    }
}

[[noreturn]] void endProcess(int status) {
    // No DLL detach, no atexit functions, no static destructors: nothing of ours runs. A process
    // that terminates itself does not return from this; the loop only tells the compiler so.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);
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
    AcquireSRWLockExclusive(&keyboardLock);
    if (keyboardRaw) SetConsoleMode(keyboardHandle, ordinaryInputMode);
    AcquireSRWLockExclusive(&temporaryLock);
    for (std::size_t i = 0; i < kMaxTemporaryFiles; ++i) {
        if (temporaryUsed[i]) deleteFile(temporaryPaths[i]);
    }
    restoreConsoleOutput();
    // The status the system's own handler gives a process that Ctrl+C ends.
    endProcess(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

// ---- Keyboard -----------------------------------------------------------------------------------

constexpr const char* kConsoleInput = "CONIN$";

struct KeyboardState {
    bool open = false;
    std::deque<Key> queue;
    wchar_t highSurrogate = 0;  // the first half of a character outside the BMP
};
KeyboardState keyboard;

Error consoleError(const char* operation, DWORD code) {
    return makeError(std::string(operation) + " " + kConsoleInput + ": " + describe(code));
}

// The keys of the navigation block and the function row, by virtual-key code.
bool namedKey(WORD virtualKey, KeyCode& code) {
    switch (virtualKey) {
        case VK_UP: code = KeyCode::Up; return true;
        case VK_DOWN: code = KeyCode::Down; return true;
        case VK_LEFT: code = KeyCode::Left; return true;
        case VK_RIGHT: code = KeyCode::Right; return true;
        case VK_INSERT: code = KeyCode::Insert; return true;
        case VK_DELETE: code = KeyCode::Delete; return true;
        case VK_HOME: code = KeyCode::Home; return true;
        case VK_END: code = KeyCode::End; return true;
        case VK_PRIOR: code = KeyCode::PageUp; return true;
        case VK_NEXT: code = KeyCode::PageDown; return true;
        default: break;
    }
    if (virtualKey >= VK_F1 && virtualKey <= VK_F12) {
        code = static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (virtualKey - VK_F1));
        return true;
    }
    return false;
}

// The keys that also give a character, told apart by their virtual-key code first.
bool editingKey(WORD virtualKey, KeyCode& code) {
    switch (virtualKey) {
        case VK_RETURN: code = KeyCode::Enter; return true;
        case VK_ESCAPE: code = KeyCode::Escape; return true;
        case VK_TAB: code = KeyCode::Tab; return true;
        case VK_BACK: code = KeyCode::Backspace; return true;
        case VK_SPACE: code = KeyCode::Space; return true;
        default: return false;
    }
}

// A character as a key, by the rules a terminal's bytes follow, so that control characters mean
// the same on both systems (Ctrl+M is Enter, Ctrl+[ is Escape, Ctrl+I is Tab).
Key characterKey(char32_t character) {
    std::uint8_t bytes[4];
    std::size_t length;
    if (character < 0x80) {
        bytes[0] = static_cast<std::uint8_t>(character);
        length = 1;
    } else if (character < 0x800) {
        bytes[0] = static_cast<std::uint8_t>(0xC0 | (character >> 6));
        bytes[1] = static_cast<std::uint8_t>(0x80 | (character & 0x3F));
        length = 2;
    } else if (character < 0x10000) {
        bytes[0] = static_cast<std::uint8_t>(0xE0 | (character >> 12));
        bytes[1] = static_cast<std::uint8_t>(0x80 | ((character >> 6) & 0x3F));
        bytes[2] = static_cast<std::uint8_t>(0x80 | (character & 0x3F));
        length = 3;
    } else {
        bytes[0] = static_cast<std::uint8_t>(0xF0 | (character >> 18));
        bytes[1] = static_cast<std::uint8_t>(0x80 | ((character >> 12) & 0x3F));
        bytes[2] = static_cast<std::uint8_t>(0x80 | ((character >> 6) & 0x3F));
        bytes[3] = static_cast<std::uint8_t>(0x80 | (character & 0x3F));
        length = 4;
    }
    KeyParse parsed = parseKey({bytes, length}, false);
    return parsed.complete ? parsed.key : Key{};
}

// What one input record gives: `count` presses of `key` (a key held down repeats), and the
// surrogate state after it. Looking must not change anything, as records are judged before they
// are taken from the console.
struct Translation {
    Key key;
    std::size_t count = 0;
    wchar_t highSurrogate = 0;
};

Translation translate(const INPUT_RECORD& record, wchar_t highSurrogate) {
    Translation result;
    result.highSurrogate = highSurrogate;
    if (record.EventType != KEY_EVENT) return result;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    wchar_t unit = event.uChar.UnicodeChar;
    // A character typed as Alt and digits on the keypad arrives when Alt is let go.
    bool altComposed = !event.bKeyDown && event.wVirtualKeyCode == VK_MENU && unit != 0;
    if (!event.bKeyDown && !altComposed) return result;
    std::size_t repeats = event.wRepeatCount == 0 ? 1 : event.wRepeatCount;
    // Alt with a key is nothing we name; Ctrl+Alt is AltGr on many layouts, giving characters.
    DWORD state = event.dwControlKeyState;
    bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 &&
               (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0 && !altComposed;

    KeyCode code;
    if (namedKey(event.wVirtualKeyCode, code)) {
        result.key = {code, 0};
        result.count = repeats;
        result.highSurrogate = 0;
        return result;
    }
    if (editingKey(event.wVirtualKeyCode, code)) {
        result.key = {alt ? KeyCode::Unknown : code, 0};
        result.count = repeats;
        result.highSurrogate = 0;
        return result;
    }
    if (unit == 0) return result;  // Shift, Ctrl, Caps Lock and the like alone
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        result.highSurrogate = unit;
        return result;
    }
    char32_t character = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (highSurrogate == 0) {
            result.key = {KeyCode::Unknown, 0};
            result.count = 1;
            return result;
        }
        character = 0x10000 + ((static_cast<char32_t>(highSurrogate) - 0xD800) << 10) +
                    (static_cast<char32_t>(unit) - 0xDC00);
        repeats = 1;
    }
    result.highSurrogate = 0;
    result.key = alt ? Key{KeyCode::Unknown, 0} : characterKey(character);
    result.count = repeats;
    return result;
}

// Takes one record from the console and queues its keys, as many as fit. Presses of a held key
// beyond the queue's size are dropped rather than kept outside it.
bool takeRecord(Error& error) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(keyboardHandle, &record, 1, &got)) {
        error = consoleError("read", GetLastError());
        return false;
    }
    if (got == 0) return true;
    Translation keys = translate(record, keyboard.highSurrogate);
    keyboard.highSurrogate = keys.highSurrogate;
    for (std::size_t i = 0; i < keys.count && keyboard.queue.size() < kKeyQueueSize; ++i) {
        keyboard.queue.push_back(keys.key);
    }
    return true;
}

// Whether the console's next record has arrived and its keys fit in the queue.
bool nextRecordFits() {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(keyboardHandle, &waiting) || waiting == 0) return false;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!PeekConsoleInputW(keyboardHandle, &record, 1, &got) || got == 0) return false;
    Translation keys = translate(record, keyboard.highSurrogate);
    return keyboard.queue.size() + keys.count <= kKeyQueueSize;
}

// ---- Child programs -----------------------------------------------------------------------------

std::string environmentVariable(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size) return {};
    value.resize(length);
    return narrow(value);
}

bool isRegularFile(const std::string& path) {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `path` with its last element spelt as the directory stores it ("cmd.exe" for "cmd.EXE").
std::string storedSpelling(const std::string& path) {
    std::string name = baseName(path);
    if (name.find_first_of("*?") != std::string::npos) return path;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(widen(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return path;
    FindClose(search);
    return path.substr(0, path.size() - name.size()) + narrow(found.cFileName);
}

bool sameFile(const std::string& first, const std::string& second) {
    auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE file = CreateFileW(widen(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        bool known = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!identify(first, a) || !identify(second, b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The names a search tries for `program`: as given when it has an extension, then with each of
// PATHEXT's.
std::vector<std::string> candidateNames(const std::string& program) {
    std::vector<std::string> names;
    std::string base = baseName(program);
    if (base.find('.') != std::string::npos) names.push_back(program);
    std::string extensions = environmentVariable(L"PATHEXT");
    if (extensions.empty()) extensions = ".COM;.EXE;.BAT;.CMD";
    std::size_t start = 0;
    for (;;) {
        std::size_t semicolon = extensions.find(';', start);
        std::string extension = extensions.substr(
            start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
        if (!extension.empty()) names.push_back(program + extension);
        if (semicolon == std::string::npos) break;
        start = semicolon + 1;
    }
    return names;
}

struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value) CloseHandle(value);
    }
};

// Starts `path` with `arguments`; standard input and error on the null device, standard output on
// `output` (the null device when there is none). Only those handles reach the child: an open
// wallet file must never outlive us in a child that was started meanwhile.
Error startProgram(const std::string& path, std::wstring_view arguments, HANDLE output, bool wait) {
    std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A batch file would run through cmd with our arguments parsed by its rules, not the C ones.
    if (extension != ".exe" && extension != ".com") {
        return makeError(path + ": not a program file; not run");
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nul.value) return makeError("open NUL: " + describe(GetLastError()));
    Handle childOutput;
    if (output && output != INVALID_HANDLE_VALUE) {
        HANDLE duplicate = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), output, GetCurrentProcess(), &duplicate, 0, TRUE,
                            DUPLICATE_SAME_ACCESS)) {
            childOutput.value = duplicate;
        }
    }
    HANDLE inherited[2] = {nul.value, childOutput.value ? childOutput.value : nul.value};
    DWORD inheritedCount = childOutput.value ? 2 : 1;

    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listMemory(listSize);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    bool haveList = InitializeProcThreadAttributeList(list, 1, 0, &listSize) != 0;
    if (haveList &&
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inheritedCount * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        haveList = false;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.value;
    startup.StartupInfo.hStdOutput = inherited[1];
    startup.StartupInfo.hStdError = nul.value;
    if (haveList) startup.lpAttributeList = list;

    std::wstring application = widen(path);
    // Windows paths cannot hold '"', so quoting the program's path is always exact.
    std::wstring commandLine = L"\"" + application + L"\"";
    if (!arguments.empty()) {
        commandLine += L' ';
        commandLine += arguments;
    }
    PROCESS_INFORMATION child{};
    BOOL started = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  haveList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                                  &startup.StartupInfo, &child);
    DWORD code = GetLastError();
    if (haveList) DeleteProcThreadAttributeList(list);
    // Systems whose console handles are not real handles refuse them in the list; our own handles
    // are not inheritable anyway, so the child gets the same three without it.
    if (!started && haveList && code == ERROR_INVALID_PARAMETER) {
        startup.lpAttributeList = nullptr;
        started = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, nullptr, &startup.StartupInfo, &child);
        code = GetLastError();
    }
    if (!started) return makeError(path + ": " + describe(code));
    CloseHandle(child.hThread);
    if (wait) WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hProcess);
    return noError();
}

// ---- Files --------------------------------------------------------------------------------------

HANDLE handleOf(File file) { return reinterpret_cast<HANDLE>(file.handle); }

// Other programs may read, write, rename and delete our files while we hold them open, as on POSIX;
// an interrupt must be able to delete a temporary file that is still being written.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool setReadOnly(HANDLE file, bool readOnly) {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) return false;
    DWORD attributes = info.FileAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL};
    if (readOnly) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    } else {
        attributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
    }
    if (attributes == info.FileAttributes) return true;
    FILE_BASIC_INFO change{};  // times of zero stay as they are
    change.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(file, FileBasicInfo, &change, sizeof change) != 0;
}

}  // namespace

// ---- Start-up and ending ------------------------------------------------------------------------

void initProcess() {
    // A message box about a missing disk would wait for someone to click it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    interruptStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);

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

    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void exitNow(int status) {
    // The console's code page and mode are the shell's, not ours: they go back even here.
    restoreConsoleOutput();
    endProcess(status);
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

// ---- Keyboard -----------------------------------------------------------------------------------

Error keyboardOpen() {
    if (keyboard.open) keyboardClose();
    HANDLE console =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return consoleError("open", GetLastError());
    DWORD mode;
    if (!GetConsoleMode(console, &mode)) {
        Error error = consoleError("GetConsoleMode", GetLastError());
        CloseHandle(console);
        return error;
    }
    // Key by key without echo, but Ctrl+C still interrupts; keys as virtual-key codes rather than
    // terminal sequences.
    DWORD raw =
        (mode & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT}) |
        ENABLE_PROCESSED_INPUT;
    AcquireSRWLockExclusive(&keyboardLock);
    bool set = SetConsoleMode(console, raw) != 0;
    DWORD code = GetLastError();
    if (set) {
        keyboardHandle = console;
        ordinaryInputMode = mode;
        keyboardRaw = true;
    }
    ReleaseSRWLockExclusive(&keyboardLock);
    if (!set) {
        CloseHandle(console);
        return consoleError("SetConsoleMode", code);
    }
    keyboard.open = true;
    keyboard.queue.clear();
    keyboard.highSurrogate = 0;
    return noError();
}

KeyResult keyboardNextKey() {
    if (!keyboard.open) return {{}, makeError("keyboard is not open")};
    Error error;
    while (keyboard.queue.empty()) {
        if (!takeRecord(error)) return {{}, error};
    }
    // Take in what has already arrived, up to the queue's size; the rest waits in the console.
    while (nextRecordFits()) {
        if (!takeRecord(error)) break;
    }
    Key key = keyboard.queue.front();
    keyboard.queue.pop_front();
    return {key, noError()};
}

void keyboardClose() {
    if (!keyboard.open) return;
    AcquireSRWLockExclusive(&keyboardLock);
    // Records not yet read stay in the console's buffer for its next reader.
    SetConsoleMode(keyboardHandle, ordinaryInputMode);
    keyboardRaw = false;
    CloseHandle(keyboardHandle);
    keyboardHandle = INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&keyboardLock);
    keyboard.open = false;
    keyboard.queue.clear();
    keyboard.highSurrogate = 0;
}

// ---- Processes ----------------------------------------------------------------------------------

PathResult executablePath() {
    // The longest path Windows has, in UTF-16 units.
    constexpr DWORD kLongestPath = 32768;
    for (DWORD size = MAX_PATH;; size *= 2) {
        std::wstring path(size, L'\0');
        DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) {
            return {"", makeError("GetModuleFileNameW: " + describe(GetLastError()))};
        }
        if (length < size) {
            path.resize(length);
            return {narrow(path), noError()};
        }
        if (size >= kLongestPath) return {"", makeError("GetModuleFileNameW: path too long")};
    }
}

std::string directoryOf(const std::string& path) {
    std::size_t separator = path.find_last_of("\\/");
    std::size_t root = hasDrivePrefix(path) ? 2 : 0;
    if (separator == std::string::npos || separator < root) {
        return root ? path.substr(0, 2) : ".";  // "C:name" lies in drive C's current directory
    }
    // The root keeps its separator: "C:" and "" would name other places than "C:\" and "\".
    if (separator == root) return path.substr(0, root + 1);
    return path.substr(0, separator);
}

std::string joinPath(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string joined = directory;
    bool driveOnly = joined.size() == 2 && hasDrivePrefix(joined);
    if (!isSeparator(joined.back()) && !driveOnly) joined += '\\';
    joined += name;
    return joined;
}

std::string baseName(const std::string& path) {
    std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) return path.substr(separator + 1);
    return hasDrivePrefix(path) ? path.substr(2) : path;
}

PathResult findProgram(std::string_view program, std::string_view searchPath) {
    std::string name(program);
    std::vector<std::string> names = candidateNames(name);
    std::string found;
    std::size_t start = 0;
    for (;;) {
        std::size_t semicolon = searchPath.find(';', start);
        std::string_view entry =
            searchPath.substr(start, semicolon == std::string_view::npos ? std::string_view::npos
                                                                         : semicolon - start);
        // An entry may be quoted, to hold a ';' of its own or just by habit.
        std::string_view unquoted = entry;
        if (unquoted.size() >= 2 && unquoted.front() == '"' && unquoted.back() == '"') {
            unquoted = unquoted.substr(1, unquoted.size() - 2);
        }
        std::string directory = unquoted.empty() ? "." : std::string(unquoted);
        for (const std::string& candidateName : names) {
            std::string candidate = joinPath(directory, candidateName);
            if (!isRegularFile(candidate)) continue;
            if (!isAbsolute(directory)) {
                return {"", makeError(name + ": found through the relative search path entry \"" +
                                      std::string(entry) +
                                      "\", which depends on the working directory; not run")};
            }
            found = storedSpelling(candidate);
            break;
        }
        if (!found.empty() || semicolon == std::string_view::npos) break;
        start = semicolon + 1;
    }
    if (found.empty()) return {"", makeError(name + ": executable file not found in PATH")};
    // Windows looks in the working directory before the search path when it runs a program by
    // name: a copy there that is not the file we found is what some other caller would run.
    for (const std::string& candidateName : names) {
        if (isRegularFile(candidateName) && !sameFile(candidateName, found)) {
            return {"",
                    makeError(name + ": the working directory holds another \"" + candidateName +
                              "\", which Windows would run before the one in PATH; not run")};
        }
    }
    return {found, noError()};
}

Error openInBrowser(const std::string& address) {
    PathResult found = findProgram("rundll32", environmentVariable(L"PATH"));
    if (found.error) return found.error;
    // rundll32 hands the rest of its command line to the handler as it is: no quoting.
    return startProgram(found.path, L"url.dll,FileProtocolHandler " + widen(address), nullptr,
                        false);
}

std::uint64_t processId() { return GetCurrentProcessId(); }

// ---- Secure random bytes ------------------------------------------------------------------------

Error systemRandom(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ULONG chunk = static_cast<ULONG>(
            std::min<std::size_t>(out.size() - filled, std::numeric_limits<ULONG>::max()));
        NTSTATUS status =
            BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            return makeError("BCryptGenRandom: " +
                             describe(static_cast<DWORD>(status), GetModuleHandleW(L"ntdll.dll")));
        }
        filled += chunk;
    }
    return noError();
}

// ---- Files --------------------------------------------------------------------------------------

Error openFile(const std::string& path, OpenMode how, std::uint32_t mode, File& out) {
    DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    DWORD disposition = OPEN_ALWAYS;
    DWORD flags = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    switch (how) {
        case OpenMode::CreateOrTruncate: break;
        case OpenMode::Append:
            // Without FILE_WRITE_DATA every write goes to the end, as O_APPEND does.
            access = FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES |
                     FILE_WRITE_EA | STANDARD_RIGHTS_WRITE | SYNCHRONIZE;
            break;
        case OpenMode::CreateNew:
            disposition = CREATE_NEW;
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
            break;
        case OpenMode::Read:
            access = GENERIC_READ;
            disposition = OPEN_EXISTING;
            flags = FILE_ATTRIBUTE_NORMAL;
            break;
    }
    HANDLE file =
        CreateFileW(widen(path).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    // CREATE_ALWAYS would truncate too, but it also replaces the attributes of a file that exists;
    // its permission bits are to stay as they are.
    if (how == OpenMode::CreateOrTruncate && GetLastError() == ERROR_ALREADY_EXISTS &&
        !SetEndOfFile(file)) {
        Error error = lastError();
        CloseHandle(file);
        return error;
    }
    out.handle = reinterpret_cast<std::intptr_t>(file);
    return noError();
}

Error readAll(File file, std::string& out) {
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handleOf(file), buffer, sizeof buffer, &got, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return noError();
            return systemError(code);
        }
        if (got == 0) return noError();
        out.append(buffer, got);
    }
}

Error writeAll(File file, std::string_view data) {
    while (!data.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handleOf(file), data.data(), chunk, &written, nullptr)) return lastError();
        if (written == 0) return systemError(ERROR_WRITE_FAULT);
        data.remove_prefix(written);
    }
    return noError();
}

Error syncFile(File file) { return FlushFileBuffers(handleOf(file)) ? noError() : lastError(); }

Error closeFile(File& file) {
    if (file.handle == -1 || file.handle == 0) return noError();
    BOOL closed = CloseHandle(handleOf(file));
    file.handle = -1;
    return closed ? noError() : lastError();
}

bool pathExists(const std::string& path) {
    if (GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return false;
        default: return true;
    }
}

// Windows keeps no permission bits: the read-only attribute is the one thing they map to. A file
// without it reads as 0666, with it as 0444; a directory adds the search bits.
bool permissionBits(const std::string& path, std::uint32_t& mode) {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) mode |= 0111;
    return true;
}

Error setPermissionBits(File file, std::uint32_t mode) {
    return setReadOnly(handleOf(file), (mode & 0200) == 0) ? noError() : lastError();
}

Error replaceFile(const std::string& from, const std::string& to) {
    std::wstring source = widen(from);
    std::wstring target = widen(to);
    // Write-through: the move is on the disk when this returns, as after a directory's fsync.
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) return noError();
    DWORD code = GetLastError();
    // Windows refuses to replace a read-only file where POSIX would not; the new file already
    // carries the old one's attribute, so only the old one's is lifted for the move.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) return noError();
        code = GetLastError();
        SetFileAttributesW(target.c_str(), attributes);
    }
    return systemError(code);
}

void removeFile(const std::string& path) { deleteFile(widen(path)); }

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
