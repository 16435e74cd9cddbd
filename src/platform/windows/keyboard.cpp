// Single key presses from the console's input, CONIN$, whatever standard input is.
#include <deque>

#include "internal.h"

namespace platform {
namespace {

using namespace windows;

// Shared with the interrupt handler, which runs on a thread of its own.
SRWLOCK keyboardLock = SRWLOCK_INIT;
HANDLE keyboardHandle = INVALID_HANDLE_VALUE;
DWORD ordinaryInputMode = 0;
bool keyboardRaw = false;

constexpr const char* kConsoleInput = "CONIN$";

struct KeyboardState {
    bool open = false;
    std::deque<Key> queue;
    // Presses of a held key that were taken from the console with its record but did not fit the
    // queue: they join it as it empties, ahead of anything the console still holds.
    Key heldKey;
    std::size_t heldRepeats = 0;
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

// Moves held repeats into the queue, as many as fit.
void refillFromHeld() {
    while (keyboard.heldRepeats > 0 && keyboard.queue.size() < kKeyQueueSize) {
        keyboard.queue.push_back(keyboard.heldKey);
        --keyboard.heldRepeats;
    }
}

// Takes one record from the console and queues its keys. A record is taken whole, so presses of a
// held key beyond the queue's room are kept aside until there is room.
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
    keyboard.heldKey = keys.key;
    keyboard.heldRepeats = keys.count;
    refillFromHeld();
    return true;
}

// Whether the console's next record has arrived and its keys fit in the queue.
bool nextRecordFits() {
    if (keyboard.heldRepeats > 0) return false;
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(keyboardHandle, &waiting) || waiting == 0) return false;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!PeekConsoleInputW(keyboardHandle, &record, 1, &got) || got == 0) return false;
    Translation keys = translate(record, keyboard.highSurrogate);
    return keyboard.queue.size() + keys.count <= kKeyQueueSize;
}

}  // namespace

void windows::restoreKeyboardForInterrupt() {
    AcquireSRWLockExclusive(&keyboardLock);
    if (keyboardRaw) SetConsoleMode(keyboardHandle, ordinaryInputMode);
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
    keyboard.heldRepeats = 0;
    keyboard.highSurrogate = 0;
    return noError();
}

KeyResult keyboardNextKey() {
    if (!keyboard.open) return {{}, makeError("keyboard is not open")};
    Error error;
    refillFromHeld();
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
    keyboard.heldRepeats = 0;
    keyboard.highSurrogate = 0;
}

}  // namespace platform
