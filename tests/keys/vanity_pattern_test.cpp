#include "vanity_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

std::array<std::uint8_t, 20> accountOf(const std::string& hex) {
    std::array<std::uint8_t, 20> account{};
    for (int i = 0; i < 20; ++i) account[i] = std::stoi(hex.substr(2 * i, 2), nullptr, 16);
    return account;
}

VanityPatterns parsed(std::vector<std::string> prefixes, std::vector<std::string> suffixes,
                      bool caseSensitive = false) {
    VanityPatternsResult result = parseVanityPatterns(prefixes, suffixes, caseSensitive);
    EXPECT_FALSE(result.error) << result.error.message;
    return result.patterns;
}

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
        ASSERT_TRUE(result.error);
        EXPECT_NE(result.error.message.find(c.words), std::string::npos) << result.error.message;
    }
    EXPECT_FALSE(parseVanityPatterns({forty.substr(0, 20)}, {forty.substr(0, 20)}, false).error);
}

TEST(AccountMatches, PrefixesAndSuffixesOfAnyLengthAndCase) {
    const std::string address = "cafe0123456789abcdef0123456789abcdefbeef";
    std::array<std::uint8_t, 20> account = accountOf(address);
    std::string wrongSuffix = address.substr(3);
    wrongSuffix[0] = '0';
    struct Case {
        std::vector<std::string> prefixes, suffixes;
        bool matches;
    };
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

TEST(AddressMatches, CaseSensitiveLettersMustMatchTheChecksum) {
    // EIP-55's own example.
    const char* address = "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
    EXPECT_TRUE(addressMatches(parsed({"5aAe"}, {"BeAed"}, true), address));
    EXPECT_FALSE(addressMatches(parsed({"5aae"}, {}, true), address));
    EXPECT_FALSE(addressMatches(parsed({}, {"beaed"}, true), address));
    EXPECT_TRUE(addressMatches(parsed({"5AAE", "5aAe"}, {}, true), address));
    EXPECT_TRUE(addressMatches(parsed({"5aae"}, {}, false), address));
}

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

TEST(ShownPatterns, NamesThePatternsAsTheReportDoes) {
    EXPECT_EQ(shownPatterns(parsed({"0xcafe"}, {})), "0xcafe...");
    EXPECT_EQ(shownPatterns(parsed({}, {"BEEF"})), "0x...BEEF");
    EXPECT_EQ(shownPatterns(parsed({"ca", "fe"}, {"00"})), "0x(ca|fe)...00");
}

}  // namespace
