#include "keyboard.h"

namespace {

KeyParse done(KeyCode code, std::size_t consumed, char32_t character = 0) {
    return {true, {code, character}, consumed};
}

KeyParse needMore() { return {}; }

// The final letter of "ESC [ ... X" and "ESC O X" sequences.
KeyCode letterKey(std::uint8_t letter) {
    switch (letter) {
        case 'A': return KeyCode::Up;
        case 'B': return KeyCode::Down;
        case 'C': return KeyCode::Right;
        case 'D': return KeyCode::Left;
        case 'H': return KeyCode::Home;
        case 'F': return KeyCode::End;
        case 'P': return KeyCode::F1;
        case 'Q': return KeyCode::F2;
        case 'R': return KeyCode::F3;
        case 'S': return KeyCode::F4;
        case 'Z': return KeyCode::Tab;    // Shift+Tab
        case 'M': return KeyCode::Enter;  // keypad Enter in application mode
        default: return KeyCode::Unknown;
    }
}

// "ESC [ n ~" sequences, by their first parameter (VT220 and xterm numbering).
KeyCode tildeKey(unsigned number) {
    switch (number) {
        case 1:
        case 7: return KeyCode::Home;
        case 2: return KeyCode::Insert;
        case 3: return KeyCode::Delete;
        case 4:
        case 8: return KeyCode::End;
        case 5: return KeyCode::PageUp;
        case 6: return KeyCode::PageDown;
        case 11: return KeyCode::F1;
        case 12: return KeyCode::F2;
        case 13: return KeyCode::F3;
        case 14: return KeyCode::F4;
        case 15: return KeyCode::F5;
        case 17: return KeyCode::F6;
        case 18: return KeyCode::F7;
        case 19: return KeyCode::F8;
        case 20: return KeyCode::F9;
        case 21: return KeyCode::F10;
        case 23: return KeyCode::F11;
        case 24: return KeyCode::F12;
        default: return KeyCode::Unknown;
    }
}

// bytes[0] is ESC and bytes[1] is '['.
KeyParse parseCsi(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    // The Linux console's F1 to F5: "ESC [ [ A" to "ESC [ [ E".
    if (bytes.size() >= 3 && bytes[2] == '[') {
        if (bytes.size() == 3) return moreMayFollow ? needMore() : done(KeyCode::Unknown, 3);
        std::uint8_t letter = bytes[3];
        KeyCode code = (letter >= 'A' && letter <= 'E')
                           ? static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (letter - 'A'))
                           : KeyCode::Unknown;
        return done(code, 4);
    }
    unsigned firstParameter = 0;
    bool inFirstParameter = true;
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        std::uint8_t byte = bytes[i];
        if (byte >= 0x30 && byte <= 0x3F) {  // parameter bytes: digits, ';' and the like
            if (byte >= '0' && byte <= '9' && inFirstParameter) {
                if (firstParameter < 1000) firstParameter = firstParameter * 10 + (byte - '0');
            } else {
                inFirstParameter = false;
            }
            continue;
        }
        if (byte >= 0x20 && byte <= 0x2F) {  // intermediate bytes
            inFirstParameter = false;
            continue;
        }
        if (byte >= 0x40 && byte <= 0x7E) {  // the final byte; modifiers (";5") are not told apart
            KeyCode code = byte == '~' ? tildeKey(firstParameter) : letterKey(byte);
            return done(code, i + 1);
        }
        return done(KeyCode::Unknown, i);  // not a sequence after all: drop what came before
    }
    return moreMayFollow ? needMore() : done(KeyCode::Unknown, bytes.size());
}

// The number of bytes of a UTF-8 character by its first byte, or 0 for a byte that cannot start
// one.
std::size_t utf8Length(std::uint8_t first) {
    if (first < 0x80) return 1;
    if (first >= 0xC2 && first <= 0xDF) return 2;
    if (first >= 0xE0 && first <= 0xEF) return 3;
    if (first >= 0xF0 && first <= 0xF4) return 4;
    return 0;
}

KeyParse parseCharacter(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    std::size_t length = utf8Length(bytes[0]);
    if (length == 0) return done(KeyCode::Unknown, 1);
    char32_t character = length == 1 ? bytes[0] : bytes[0] & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return moreMayFollow ? needMore() : done(KeyCode::Unknown, i);
        if ((bytes[i] & 0xC0) != 0x80) return done(KeyCode::Unknown, i);
        character = (character << 6) | (bytes[i] & 0x3F);
    }
    return done(KeyCode::Character, length, character);
}

}  // namespace

KeyParse parseKey(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    if (bytes.empty()) return needMore();
    std::uint8_t first = bytes[0];
    switch (first) {
        // Enter and Ctrl+M. LF is Ctrl+J, a control character like the others: the keyboard keeps
        // the terminal from turning CR into LF.
        case '\r': return done(KeyCode::Enter, 1);
        case '\t': return done(KeyCode::Tab, 1);
        case 0x7F:
        case 0x08: return done(KeyCode::Backspace, 1);
        case ' ': return done(KeyCode::Space, 1);
        case 0x1B: break;
        default:
            if (first < 0x20) return done(KeyCode::Character, 1, first);  // Ctrl+letter
            return parseCharacter(bytes, moreMayFollow);
    }
    // ESC: a key of its own (Escape, Ctrl+[) or the start of a sequence; only time tells.
    if (bytes.size() == 1) return moreMayFollow ? needMore() : done(KeyCode::Escape, 1);
    std::uint8_t second = bytes[1];
    if (second == '[') return parseCsi(bytes, moreMayFollow);
    if (second == 'O') {
        if (bytes.size() == 2) return moreMayFollow ? needMore() : done(KeyCode::Unknown, 2);
        return done(letterKey(bytes[2]), 3);
    }
    if (second == 0x1B) return done(KeyCode::Escape, 1);  // two presses of Escape
    return done(KeyCode::Unknown, 2);                     // Alt with a key
}
