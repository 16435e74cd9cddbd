/*
 * Checks the parsing, matching, odds and display of address patterns without making any keys.
 * Pattern lists go through parseVanityPatterns, and the result is handed to accountMatches for raw
 * bytes, addressMatches for address text, expectedTries or shownPatterns. Two small helpers do the
 * parsing for tests that expect it to succeed, while the tests of refused input call the parser
 * directly and look for words in its error. Patterns are alternatives within a kind, but each kind
 * given must match, and most tables of cases turn on that rule.
 */
#include "vanity_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Byte i comes from digits 2i and 2i + 1, so "cafe..." starts with 0xca, 0xfe. The text must be 40
// hexadecimal digits with no 0x in front: a shorter one makes substr or stoi throw, and digits
// past the fortieth are ignored.
std::array<std::uint8_t, 20> accountOf(const std::string& hex) {
    std::array<std::uint8_t, 20> account{};
    for (int i = 0; i < 20; ++i) account[i] = std::stoi(hex.substr(2 * i, 2), nullptr, 16);
    return account;
}

// For patterns that should parse. The check is an EXPECT because gtest's ASSERT macros need a
// function returning void; after a failure the test therefore goes on with whatever patterns the
// result holds.
VanityPatterns parsed(std::vector<std::string> prefixes, std::vector<std::string> suffixes,
                      bool caseSensitive = false) {
    VanityPatternsResult result = parseVanityPatterns(prefixes, suffixes, caseSensitive);
    EXPECT_FALSE(result.error) << result.error.message;
    return result.patterns;
}

// The length limit covers pairs as well as single patterns. With "abc" and 38 digits the sum is
// 41, one too many. In the last case "a" would fit beside the 21-digit suffix, but the 20-digit
// prefix would not (20 + 21 = 41), and that one pair is enough to refuse the whole request.
TEST(ParseVanityPatterns, RefusesWhatNoAddressCouldMatch) {
    struct Case {
        std::vector<std::string> prefixes, suffixes;
        const char* words;
    };
    const std::string forty(40, 'a');
    const Case cases[] = {
        {{}, {}, "needs --prefix or --suffix"},
        {{""}, {}, "--prefix needs hexadecimal digits"},
        {{"0x"}, {}, "--prefix needs hexadecimal digits"},
        {{}, {""}, "--suffix needs hexadecimal digits"},
        {{"cafg"}, {}, "not \"g\""},
        {{"ca fe"}, {}, "not \" \""},
        {{}, {"0xbeef"}, "not \"x\""},  // the 0x belongs in front of a prefix only
        {{forty + "0"}, {}, "longer than an address's 40 digits"},
        {{"abc"}, {std::string(38, '1')}, "together are longer"},
        {{"a", std::string(20, '1')}, {std::string(21, '2')}, "together are longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        VanityPatternsResult result = parseVanityPatterns(c.prefixes, c.suffixes, false);
        // An ASSERT, so that a pattern wrongly accepted stops here instead of having its empty
        // message searched.
        ASSERT_TRUE(result.error);
        EXPECT_NE(result.error.message.find(c.words), std::string::npos) << result.error.message;
    }
    // The boundary from the accepted side: 20 + 20 digits fill the address exactly.
    EXPECT_FALSE(parseVanityPatterns({forty.substr(0, 20)}, {forty.substr(0, 20)}, false).error);
}

// The counterpart of parsed for the overload that also takes patterns with dots, which are laid
// over the address from its first digit.
VanityPatterns withPatterns(std::vector<std::string> prefixes, std::vector<std::string> suffixes,
                            std::vector<std::string> anywhere, bool caseSensitive = false) {
    VanityPatternsResult result = parseVanityPatterns(prefixes, suffixes, anywhere, caseSensitive);
    EXPECT_FALSE(result.error) << result.error.message;
    return result.patterns;
}

// Dots count towards the length although they fix nothing, so forty dots and a "1" are 41 places
// and too long. A conflict is refused only when no choice of one pattern from each kind agrees:
// "a" or "b" against "c" or "d" fails in all four pairings.
TEST(ParseVanityPatterns, RefusesPatternsThatFixNothingOrCannotMatchTogether) {
    struct Case {
        std::vector<std::string> prefixes, suffixes, anywhere;
        bool caseSensitive;
        const char* words;
    };
    // Dots here, not digits. Dropping one and adding a letter puts that letter on the fortieth
    // digit, the place a one-digit suffix also fixes.
    const std::string forty(40, '.');
    const Case cases[] = {
        {{}, {}, {""}, false, "--pattern needs hexadecimal digits and dots"},
        {{}, {}, {"0x"}, false, "--pattern needs hexadecimal digits and dots"},
        {{}, {}, {"...."}, false, "--pattern .... fixes no digit"},
        {{}, {}, {"0x" + forty}, false, "fixes no digit"},
        {{},
         {},
         {"..g."},
         false,
         "--pattern takes hexadecimal digits (0-9, a-f) and . only, not "
         "\"g\""},
        {{}, {}, {"..*."}, false, "not \"*\""},
        {{}, {}, {forty + "1"}, false, "longer than an address's 40 digits"},
        {{}, {}, {"ab", "0x" + forty + "a"}, false, "longer than an address's 40 digits"},
        {{"a"}, {}, {"b"}, false, "--prefix and --pattern ask for different digits"},
        {{}, {"a"}, {forty.substr(1) + "b"}, false, "--suffix and --pattern ask for different"},
        {{"a", "b"}, {}, {"c", "d"}, false, "no address can match them together"},
        {{"A"}, {}, {"a"}, true, "(case counting)"},
        {{"ab"},
         {std::string(39, '1')},
         {"a."},
         false,
         "--prefix and --suffix together are longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        VanityPatternsResult result =
            parseVanityPatterns(c.prefixes, c.suffixes, c.anywhere, c.caseSensitive);
        ASSERT_TRUE(result.error);
        EXPECT_NE(result.error.message.find(c.words), std::string::npos) << result.error.message;
    }
    // Kinds that meet where they agree, or where either choice of a kind can agree.
    EXPECT_FALSE(parseVanityPatterns({"ab"}, {}, {"a..c"}, false).error);
    // The same pair was refused above with case counting; without it, "A" and "a" ask for the same
    // digit.
    EXPECT_FALSE(parseVanityPatterns({"A"}, {}, {"a"}, false).error);
    // Prefix "a" contradicts the pattern "b", but prefix "b" agrees with it, and one possible
    // pairing is enough.
    EXPECT_FALSE(parseVanityPatterns({"a", "b"}, {}, {"b"}, false).error);
    // The 0x is not counted: 39 dots and "F" make exactly 40 places.
    EXPECT_FALSE(parseVanityPatterns({}, {}, {"0x" + forty.substr(1) + "F"}, true).error);
}

// Each case runs through both matchers, which must agree. The pattern behind 13 dots covers digits
// 13 to 23, so it starts in the low half of byte 6 and runs on into byte 11; its partner differs
// only in the last of these digits.
TEST(AccountMatches, PatternsFixDigitsAnywhereAndEveryKindGivenMustMatch) {
    const std::string address = "cafe0123456789abcdef0123456789abcdefbeef";
    std::array<std::uint8_t, 20> account = accountOf(address);
    struct Case {
        std::vector<std::string> prefixes, suffixes, anywhere;
        bool matches;
    };
    const Case cases[] = {
        {{}, {}, {"....0123"}, true},
        {{}, {}, {"0x....0123"}, true},
        {{}, {}, {"....0124"}, false},
        {{}, {}, {"c.f.0"}, true},
        {{}, {}, {std::string(36, '.') + "BEEF"}, true},  // the last digits
        {{}, {}, {std::string(36, '.') + "beee"}, false},
        {{}, {}, {std::string(13, '.') + "9abcdef0123"}, true},  // the middle, past 8 bytes
        {{}, {}, {std::string(13, '.') + "9abcdef0124"}, false},
        {{}, {}, {address}, true},
        {{}, {}, {"dead", "..fe"}, true},  // any one pattern
        {{}, {}, {"dead", "..ff"}, false},
        {{"cafe"}, {}, {"....0123"}, true},  // and every kind
        {{"cafe"}, {}, {"....0124"}, false},
        {{"dead"}, {}, {"....0123"}, false},
        {{"cafe"}, {"beef"}, {"........4567"}, true},
        {{"cafe"}, {"beee"}, {"........4567"}, false},
        {{"ca"}, {}, {"c..e"}, true},  // where kinds meet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.prefixes) + " " + testing::PrintToString(c.suffixes) +
                     " " + testing::PrintToString(c.anywhere));
        VanityPatterns patterns = withPatterns(c.prefixes, c.suffixes, c.anywhere);
        EXPECT_EQ(accountMatches(patterns, account.data()), c.matches);
        // Capitals throughout, so a match also shows that case is ignored when it was not asked to
        // count.
        std::string upper = address;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
        EXPECT_EQ(addressMatches(patterns, upper.c_str()), c.matches);
    }
    // Case-sensitive: the pattern's letters as the checksummed address writes them, dots any.
    const char* checksummed = "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";  // EIP-55's example
    // The address begins 5aAeb6, so "..Ae.6" fixes its third, fourth and sixth digits. Case is
    // tested on text alone, since the bytes accountMatches reads carry none.
    EXPECT_TRUE(addressMatches(withPatterns({}, {}, {"..Ae.6"}, true), checksummed));
    EXPECT_FALSE(addressMatches(withPatterns({}, {}, {"..ae.6"}, true), checksummed));
    EXPECT_TRUE(addressMatches(withPatterns({}, {}, {"..ae.6"}, false), checksummed));
}

TEST(AccountMatches, PrefixesAndSuffixesOfAnyLengthAndCase) {
    const std::string address = "cafe0123456789abcdef0123456789abcdefbeef";
    std::array<std::uint8_t, 20> account = accountOf(address);
    // A suffix of 37 digits that is wrong only in its first, the one furthest from the end of the
    // address. A comparison that looked at the last bytes alone would accept it.
    std::string wrongSuffix = address.substr(3);
    wrongSuffix[0] = '0';
    struct Case {
        std::vector<std::string> prefixes, suffixes;
        bool matches;
    };
    // Sixteen digits are 8 bytes. The 17-digit prefixes agree over all of these, so only the digit
    // after them decides: "c" matches and "0" does not.
    const Case cases[] = {
        {{"c"}, {}, true},
        {{"0xCAFE"}, {}, true},
        {{"cafe0"}, {}, true},
        {{"cafe1"}, {}, false},
        {{address.substr(0, 17)}, {}, true},  // past the first 8 bytes
        {{address.substr(0, 16) + "0"}, {}, false},
        {{address}, {}, true},
        {{}, {"f"}, true},
        {{}, {"EEF"}, true},
        {{}, {"0beef"}, false},
        {{}, {address.substr(3)}, true},
        {{}, {wrongSuffix}, false},
        {{"dead", "cafe"}, {}, true},
        {{"dead", "beef"}, {}, false},
        {{"cafe"}, {"dead", "beef"}, true},
        {{"cafe"}, {"dead"}, false},
        {{"cafe"}, {address.substr(4)}, true},  // the two together fill the address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.prefixes) + " " + testing::PrintToString(c.suffixes));
        VanityPatterns patterns = parsed(c.prefixes, c.suffixes);
        EXPECT_EQ(accountMatches(patterns, account.data()), c.matches);
        std::string upper = address;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
        EXPECT_EQ(addressMatches(patterns, upper.c_str()), c.matches);
    }
}

// With several prefixes one exact spelling is enough: "5AAE" fails on its second digit, but "5aAe"
// beside it matches.
TEST(AddressMatches, CaseSensitiveLettersMustMatchTheChecksum) {
    // EIP-55's own example.
    const char* address = "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
    EXPECT_TRUE(addressMatches(parsed({"5aAe"}, {"BeAed"}, true), address));
    EXPECT_FALSE(addressMatches(parsed({"5aae"}, {}, true), address));
    EXPECT_FALSE(addressMatches(parsed({}, {"beaed"}, true), address));
    EXPECT_TRUE(addressMatches(parsed({"5AAE", "5aAe"}, {}, true), address));
    EXPECT_TRUE(addressMatches(parsed({"5aae"}, {}, false), address));
}

// The odds of alternatives add up once overlaps are removed. "ab" or "cd" is 2 chances in 256, so
// 128 tries; "f" or "ff" stays at 16, because each address ending in ff already ends in f. When
// case counts a letter costs 32 instead of 16, so "ab" and "AB" have 1 chance in 1024 each and 512
// tries together.
TEST(ExpectedTries, SixteenADigitTwiceThatALetterWhenCaseCounts) {
    struct Case {
        std::vector<std::string> prefixes, suffixes;
        bool caseSensitive;
        double tries;
    };
    const Case cases[] = {
        {{"cafe"}, {}, false, 65536},
        {{"cafe"}, {}, true, 65536.0 * 16},
        {{"0x1234"}, {}, true, 65536},
        {{"ab"}, {"12"}, false, 65536},
        {{"ab", "cd"}, {}, false, 128},
        {{"ab", "abc"}, {}, false, 256},  // abc is inside ab's share
        {{"ab", "AB"}, {}, false, 256},   // the same pattern, case aside
        {{"ab", "AB"}, {}, true, 512},    // two different ones when case counts
        {{}, {"f", "ff"}, false, 16},
        {{}, {"0f", "f"}, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.prefixes) + " " + testing::PrintToString(c.suffixes));
        EXPECT_DOUBLE_EQ(expectedTries(parsed(c.prefixes, c.suffixes, c.caseSensitive)), c.tries);
    }
}

// Kinds that overlap must not have their odds multiplied. "ca" with "ca.e" fixes three digits, 16
// * 16 * 16 = 4096, not 256 * 4096. "Ca" with "C.E" fixes three letters with case, 32 * 32 * 32 =
// 4096 * 8. "ab" or "cd" with "..12" leaves two ways of fixing four digits, hence half of 65536.
TEST(ExpectedTries, CountsEveryFixedDigitOnceWhateverFixesIt) {
    struct Case {
        std::vector<std::string> prefixes, suffixes, anywhere;
        bool caseSensitive;
        double tries;
    };
    const Case cases[] = {
        {{}, {}, {"....beef"}, false, 65536},
        {{"cafe"}, {}, {"....beef"}, false, 65536.0 * 65536},
        {{"ca"}, {}, {"ca.e"}, false, 4096},  // c and a fixed by both
        {{"ca"}, {}, {"c..e"}, false, 4096},
        {{"cafe"}, {}, {"ca"}, false, 65536},
        {{"Ca"}, {}, {"C.E"}, true, 4096.0 * 8},
        {{"ab", "cd"}, {}, {"..12"}, false, 65536.0 / 2},
        {{}, {"1234"}, {std::string(38, '.') + "34"}, false, 65536},
        {{}, {}, {"..ab", "..ab"}, false, 256},  // the same pattern twice
        {{}, {}, {"..ab", "..abc"}, false, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.prefixes) + " " + testing::PrintToString(c.suffixes) +
                     " " + testing::PrintToString(c.anywhere));
        EXPECT_DOUBLE_EQ(
            expectedTries(withPatterns(c.prefixes, c.suffixes, c.anywhere, c.caseSensitive)),
            c.tries);
    }
}

// The text shows one 0x whether or not the pattern was given with it, and keeps the letters' case
// as typed. Alternatives are put in parentheses only when a kind has more than one, and dotted
// patterns follow the prefix after "and".
TEST(ShownPatterns, NamesThePatternsAsTheReportDoes) {
    EXPECT_EQ(shownPatterns(parsed({"0xcafe"}, {})), "0xcafe...");
    EXPECT_EQ(shownPatterns(parsed({}, {"BEEF"})), "0x...BEEF");
    EXPECT_EQ(shownPatterns(parsed({"ca", "fe"}, {"00"})), "0x(ca|fe)...00");
    EXPECT_EQ(shownPatterns(withPatterns({}, {}, {"0x....beef"})), "0x....beef");
    EXPECT_EQ(shownPatterns(withPatterns({"ca"}, {}, {"....be", "..1"})),
              "0xca... and 0x(....be|..1)");
}

}  // namespace
