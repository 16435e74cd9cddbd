#include "text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(TrimWhiteSpace, RemovesEveryUnicodeSpaceAtBothEndsOnly) {
    const TextCase cases[] = {
        {"7", "7"},
        {"  7  ", "7"},
        {"3\n", "3"},
        {"3\r\n", "3"},
        {"\t\v\f 42 \r\n", "42"},
        {"\xc2\x85"
         "5\xc2\xa0",
         "5"},  // U+0085, U+00A0
        {"\xe2\x80\x80"
         "5\xe2\x80\x8a",
         "5"},  // U+2000, U+200A
        {"\xe3\x80\x80"
         "5\xe2\x80\xa8\xe2\x80\xa9",
         "5"},  // U+3000, U+2028, U+2029
        {"\xe1\x9a\x80"
         "5\xe2\x80\xaf\xe2\x81\x9f",
         "5"},  // U+1680, U+202F, U+205F
        {"1\xc2\xa0"
         "2",
         "1\xc2\xa0"
         "2"},  // inside stays
        {"\xe2\x80\x8b"
         "5",
         "\xe2\x80\x8b"
         "5"},               // U+200B is not White_Space
        {" \xff ", "\xff"},  // invalid bytes are never space
        {"", ""},
        {" \n\t", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trimWhiteSpace(c.input), c.expected);
    }
}

TEST(QuoteText, EscapesWhatDoesNotPrint) {
    const TextCase cases[] = {
        {"", "\"\""},
        {"12abc", "\"12abc\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\tb\nc\rd\ae\bf\fg\vh", "\"a\\tb\\nc\\rd\\ae\\bf\\fg\\vh\""},
        {std::string("x\0y", 3), "\"x\\x00y\""},
        {"\x1b[A\x7f", "\"\\x1b[A\\x7f\""},
        {"1\xc2\xa0"
         "2",
         "\"1\\u00a02\""},                        // no-break space
        {"\xc2\x85", "\"\\u0085\""},              // a C1 control
        {"\xe2\x80\x8b", "\"\\u200b\""},          // zero-width space
        {"\xef\xbb\xbf", "\"\\ufeff\""},          // byte-order mark
        {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},  // private use, plane 15
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xff\xc3", "\"\\xff\\xc3\""},           // invalid and truncated UTF-8
        {"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong form
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(quoteText(c.input), c.expected);
    }
}

constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

TEST(ParseInteger, AcceptsSignedDecimalWithinBounds) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    const Case cases[] = {
        {"3", 3},
        {"+2", 2},
        {"007", 7},
        {"0", 0},
        {"-0", 0},
        {"-4", -4},
        {"2147483647", kMax32},
        {"-2147483648", kMin32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IntegerResult parsed = parseInteger(c.text, kMin32, kMax32);
        ASSERT_FALSE(parsed.error) << parsed.error.message;
        EXPECT_EQ(parsed.value, c.value);
    }
    EXPECT_EQ(parseInteger("9223372036854775807", kMin64, kMax64).value, kMax64);
    EXPECT_EQ(parseInteger("-9223372036854775808", kMin64, kMax64).value, kMin64);
}

TEST(ParseInteger, NamesTheFaultWithTheQuotedText) {
    struct Case {
        std::string text;
        std::int64_t minimum, maximum;
        std::string message;
    };
    const Case cases[] = {
        {"", kMin32, kMax32, "parseInteger: parsing \"\": invalid syntax"},
        {"abc", kMin32, kMax32, "parseInteger: parsing \"abc\": invalid syntax"},
        {"12abc", kMin32, kMax32, "parseInteger: parsing \"12abc\": invalid syntax"},
        {"1_000", kMin32, kMax32, "parseInteger: parsing \"1_000\": invalid syntax"},
        {"1.5", kMin32, kMax32, "parseInteger: parsing \"1.5\": invalid syntax"},
        {"+", kMin32, kMax32, "parseInteger: parsing \"+\": invalid syntax"},
        {"-", kMin32, kMax32, "parseInteger: parsing \"-\": invalid syntax"},
        {"+-1", kMin32, kMax32, "parseInteger: parsing \"+-1\": invalid syntax"},
        {" 1", kMin32, kMax32, "parseInteger: parsing \" 1\": invalid syntax"},
        {"0x10", kMin32, kMax32, "parseInteger: parsing \"0x10\": invalid syntax"},
        {"1\xc2\xa0"
         "2",
         kMin32, kMax32, "parseInteger: parsing \"1\\u00a02\": invalid syntax"},
        // Syntax is judged before range: a long malformed number is a syntax error.
        {"99999999999999999999x", kMin32, kMax32,
         "parseInteger: parsing \"99999999999999999999x\": invalid syntax"},
        {"99999999999999999999", kMin32, kMax32,
         "parseInteger: parsing \"99999999999999999999\": value out of range"},
        {"99999999999999999999", kMin64, kMax64,
         "parseInteger: parsing \"99999999999999999999\": value out of range"},
        {"9223372036854775808", kMin64, kMax64,
         "parseInteger: parsing \"9223372036854775808\": value out of range"},
        {"-9223372036854775809", kMin64, kMax64,
         "parseInteger: parsing \"-9223372036854775809\": value out of range"},
        {"4294967297", kMin32, kMax32, "parseInteger: parsing \"4294967297\": value out of range"},
        {"2147483648", kMin32, kMax32, "parseInteger: parsing \"2147483648\": value out of range"},
        {"-2147483649", kMin32, kMax32,
         "parseInteger: parsing \"-2147483649\": value out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IntegerResult parsed = parseInteger(c.text, c.minimum, c.maximum);
        EXPECT_EQ(parsed.error.message, c.message);
    }
}

}  // namespace
