// What a vanity search looks for: addresses that start with any of some prefixes and end with any
// of some suffixes, in hexadecimal digits, letters of either case or, when asked, exactly the case
// the EIP-55 form writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

// One prefix or suffix, compiled against the 20 bytes of an account.
struct AddressPattern {
    std::string digits;  // as given, without "0x"
    bool prefix = true;
    std::array<std::uint8_t, 20> mask{};
    std::array<std::uint8_t, 20> value{};
    // The first (prefix) or last (suffix) 8 bytes of mask and value, big-endian: the one compare
    // that rejects nearly every account.
    std::uint64_t quickMask = 0;
    std::uint64_t quickValue = 0;
};

struct VanityPatterns {
    std::vector<AddressPattern> prefixes;  // none: any start
    std::vector<AddressPattern> suffixes;  // none: any end
    bool caseSensitive = false;
};

struct VanityPatternsResult {
    VanityPatterns patterns;
    Error error;  // a usage error's words
};

// Longest prefix and suffix together: an address has 40 digits.
inline constexpr std::size_t kAddressDigits = 40;

// Reads the patterns of a search. Refused: no pattern at all, an empty one, a character that is not
// a hexadecimal digit (an "0x" is allowed in front of a prefix), and a prefix and a suffix longer
// than kAddressDigits together.
[[nodiscard]] VanityPatternsResult parseVanityPatterns(const std::vector<std::string>& prefixes,
                                                       const std::vector<std::string>& suffixes,
                                                       bool caseSensitive);

// Whether the 20 bytes of an account match in their digits, case aside: a cheap test for every
// candidate, before any text is made.
[[nodiscard]] bool accountMatches(const VanityPatterns& patterns, const std::uint8_t* account);

// Whether the 40 digits of an EIP-55 address (no "0x") match, case included when the patterns say.
[[nodiscard]] bool addressMatches(const VanityPatterns& patterns, const char* address);

// The addresses a search tries per match on average: 16 per digit fixed, twice that per letter
// when its case counts, over the set of prefixes and of suffixes.
[[nodiscard]] double expectedTries(const VanityPatterns& patterns);

// How a report names the patterns: "0xcafe...", "0x...beef", "0xcafe...beef", and with several
// "0x(cafe|f00d)...".
[[nodiscard]] std::string shownPatterns(const VanityPatterns& patterns);
