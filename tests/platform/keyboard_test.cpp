/*
 * Feeds raw terminal bytes to parseKey and checks the key, the number of bytes taken and whether
 * an answer was possible yet. The moreMayFollow flag steers the outcome: while it is true, an
 * unfinished sequence must come back incomplete, and once it is false the same bytes must be
 * settled. One table holds finished sequences, a second is cut at each inner byte, and a third
 * holds beginnings that never get their end. The consumed count matters as much as the key, since
 * a caller drops that many bytes before it parses again.
 */
#include "keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the length from the string, not from a terminating zero. The view points into `bytes`,
// which outlives the call even when the caller passes a temporary.
KeyParse parse(const std::string& bytes, bool moreMayFollow) {
    return parseKey({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                    moreMayFollow);
}

struct Case {
    std::string bytes;
    KeyCode code;
    std::size_t consumed;
    // Compared only when `code` is Character, so rows for other keys leave it at 0.
    char32_t character = 0;
};

// What xterm, the Linux console, VT220 and rxvt-style terminals send, and what each means.
TEST(ParseKey, DecodesTerminalSequences) {
    const Case cases[] = {
        {"\x1b[A", KeyCode::Up, 3},
        {"\x1b[B", KeyCode::Down, 3},
        {"\x1bOA", KeyCode::Up, 3},
        {"\x1bOB", KeyCode::Down, 3},
        {"\x1b[C", KeyCode::Right, 3},
        {"\x1b[D", KeyCode::Left, 3},
        {"\x1b[1;5A", KeyCode::Up, 6},
        {"\x1b[1;2B", KeyCode::Down, 6},
        {"\r", KeyCode::Enter, 1},
        {"\n", KeyCode::Character, 1, U'\n'},  // Ctrl+J: no second Enter
        {"\x1bOM", KeyCode::Enter, 3},
        {"\t", KeyCode::Tab, 1},
        {"\x1b[Z", KeyCode::Tab, 3},
        {"\x7f", KeyCode::Backspace, 1},
        {"\b", KeyCode::Backspace, 1},
        {" ", KeyCode::Space, 1},
        {"\x1b[H", KeyCode::Home, 3},
        {"\x1b[F", KeyCode::End, 3},
        {"\x1bOH", KeyCode::Home, 3},
        {"\x1bOF", KeyCode::End, 3},
        {"\x1b[1~", KeyCode::Home, 4},
        {"\x1b[4~", KeyCode::End, 4},
        {"\x1b[7~", KeyCode::Home, 4},
        {"\x1b[8~", KeyCode::End, 4},
        {"\x1b[2~", KeyCode::Insert, 4},
        {"\x1b[3~", KeyCode::Delete, 4},
        {"\x1b[5~", KeyCode::PageUp, 4},
        {"\x1b[6~", KeyCode::PageDown, 4},
        {"\x1bOP", KeyCode::F1, 3},
        {"\x1bOS", KeyCode::F4, 3},
        {"\x1b[11~", KeyCode::F1, 5},
        {"\x1b[15~", KeyCode::F5, 5},
        {"\x1b[17~", KeyCode::F6, 5},
        {"\x1b[21~", KeyCode::F10, 5},
        {"\x1b[23~", KeyCode::F11, 5},
        {"\x1b[24~", KeyCode::F12, 5},
        {"\x1b[[A", KeyCode::F1, 4},
        {"\x1b[[E", KeyCode::F5, 4},
        {"\x1b[3;5~", KeyCode::Delete, 6},
        {"\x1b[99~", KeyCode::Unknown, 5},
        {"\x1bx", KeyCode::Unknown, 2},
        {"\x1b\x1b", KeyCode::Escape, 1},
        {"q", KeyCode::Character, 1, U'q'},
        {"\x01", KeyCode::Character, 1, 1},
        {"\xc3\xa9", KeyCode::Character, 2, U'\u00e9'},
        {"\xe2\x82\xac", KeyCode::Character, 3, U'\u20ac'},
        {"\xf0\x9f\x98\x80", KeyCode::Character, 4, U'\U0001F600'},
        {"\xff", KeyCode::Unknown, 1},
        // Several keys in one read: only the first is taken.
        {"\x1b[Bq", KeyCode::Down, 3},
        {"\r\r", KeyCode::Enter, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // More bytes may follow here, yet each row must be decided at once. Two ESC bytes show it:
        // the first is Escape with one byte taken, and the second stays for the next parse.
        KeyParse parsed = parse(c.bytes, true);
        ASSERT_TRUE(parsed.complete);
        EXPECT_EQ(parsed.key.code, c.code);
        EXPECT_EQ(parsed.consumed, c.consumed);
        if (c.code == KeyCode::Character) {
            EXPECT_EQ(parsed.key.character, c.character);
        }
    }
}

// A sequence may arrive over several reads: every proper prefix asks for more, and the whole
// gives the key.
TEST(ParseKey, WaitsForTheRestOfASplitSequence) {
    const Case whole[] = {
        {"\x1b[A", KeyCode::Up, 3},    {"\x1bOB", KeyCode::Down, 3},
        {"\x1b[1;5A", KeyCode::Up, 6}, {"\x1b[24~", KeyCode::F12, 5},
        {"\x1b[[B", KeyCode::F2, 4},   {"\xe2\x82\xac", KeyCode::Character, 3, U'\u20ac'},
    };
    for (const Case& c : whole) {
        // Starts at 1 because empty input is checked elsewhere, and stops before the full length.
        // The three bytes of ESC [ A are tried as ESC and as ESC [.
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, cut)));
            EXPECT_FALSE(parse(c.bytes.substr(0, cut), true).complete);
        }
        KeyParse parsed = parse(c.bytes, true);
        ASSERT_TRUE(parsed.complete);
        EXPECT_EQ(parsed.key.code, c.code);
        EXPECT_EQ(parsed.consumed, c.bytes.size());
    }
}

// Once nothing more has come, what was held is decided: a lone ESC is the Escape key (and so is
// Ctrl+[, the same byte).
TEST(ParseKey, DecidesWhatWasHeldOnceNothingMoreComes) {
    // The consumed count covers the whole held beginning. Were only the ESC of "\x1b[1;" taken,
    // the other three bytes would come out as typed characters.
    const Case cases[] = {
        {"\x1b", KeyCode::Escape, 1},      {"\x1b[", KeyCode::Unknown, 2},
        {"\x1bO", KeyCode::Unknown, 2},    {"\x1b[1;", KeyCode::Unknown, 4},
        {"\xe2\x82", KeyCode::Unknown, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        KeyParse parsed = parse(c.bytes, false);
        ASSERT_TRUE(parsed.complete);
        EXPECT_EQ(parsed.key.code, c.code);
        EXPECT_EQ(parsed.consumed, c.consumed);
    }
    // With no bytes there is no key to decide, so the answer stays incomplete whichever way the
    // flag stands.
    EXPECT_FALSE(parse("", true).complete);
    EXPECT_FALSE(parse("", false).complete);
}

}  // namespace
