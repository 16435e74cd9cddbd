// Key presses, and the decoding of a terminal's bytes into them: the keyboard reader decodes what
// the terminal sends, and the menu acts on the keys it hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class KeyCode {
    Character,  // a character key, or a Ctrl combination that gives a control character
    Up,
    Down,
    Left,
    Right,
    Enter,
    Escape,
    Tab,
    Backspace,
    Space,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Unknown,  // a sequence we do not name (Alt combinations, keys with no meaning here)
};

struct Key {
    KeyCode code = KeyCode::Unknown;
    char32_t character = 0;  // set for KeyCode::Character
};

struct KeyParse {
    bool complete = false;     // false: the bytes so far start a key; wait for more
    Key key;                   // valid when complete
    std::size_t consumed = 0;  // bytes of `bytes` that make up the key
};

// Decodes the first key press in `bytes`. While `moreMayFollow` is true an incomplete sequence
// (a lone ESC, "ESC [", the first bytes of a UTF-8 character) asks for more; once the caller has
// waited long enough it passes false, and a lone ESC becomes the Escape key.
[[nodiscard]] KeyParse parseKey(std::span<const std::uint8_t> bytes, bool moreMayFollow);
