// What a vanity search looks for: addresses that start with any of some prefixes, end with any of
// some suffixes and fit any of some patterns (digits at fixed places from the first, "." any), in
// hexadecimal digits, letters of either case or, when asked, exactly the case the EIP-55 form
// writes. The address is the wallet's own, or that of the contract it deploys with a given nonce.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

// One prefix, suffix or pattern, compiled against the 20 bytes of an account.
struct AddressPattern {
    std::string digits;     // as given, without "0x"; "." (patterns only) any digit
    std::size_t first = 0;  // the place in the address of digits[0]: 0 but for a suffix
    std::array<std::uint8_t, 20> mask{};
    std::array<std::uint8_t, 20> value{};
    // The 8 bytes of mask and value, big-endian, from byte quickAt, where the most digits are
    // fixed: the one compare that rejects nearly every account.
    std::size_t quickAt = 0;
    std::uint64_t quickMask = 0;
    std::uint64_t quickValue = 0;
};

struct VanityPatterns {
    std::vector<AddressPattern> prefixes;  // none: any start
    std::vector<AddressPattern> suffixes;  // none: any end
    std::vector<AddressPattern> anywhere;  // --pattern; none: any address
    bool caseSensitive = false;
    // Given: the patterns are for the address of the contract the wallet deploys with this nonce
    // (its transaction count then), not for the wallet's own.
    std::optional<std::uint32_t> nonce;
};

struct VanityPatternsResult {
    VanityPatterns patterns;
    Error error;  // a usage error's words
};

// Longest prefix and suffix together: an address has 40 digits.
inline constexpr std::size_t kAddressDigits = 40;

// Reads the patterns of a search. Refused: no pattern at all, an empty one, a character that is not
// a hexadecimal digit (or "." in a pattern; an "0x" is allowed in front of a prefix or a pattern),
// a pattern of dots alone or longer than kAddressDigits, a prefix and a suffix longer than
// kAddressDigits together, and kinds that no address can match together (--prefix a --pattern b).
[[nodiscard]] VanityPatternsResult parseVanityPatterns(const std::vector<std::string>& prefixes,
                                                       const std::vector<std::string>& suffixes,
                                                       const std::vector<std::string>& anywhere,
                                                       bool caseSensitive);
[[nodiscard]] inline VanityPatternsResult parseVanityPatterns(
    const std::vector<std::string>& prefixes, const std::vector<std::string>& suffixes,
    bool caseSensitive) {
    return parseVanityPatterns(prefixes, suffixes, {}, caseSensitive);
}

// Whether the 20 bytes of an account match in their digits, case aside: a cheap test for every
// candidate, before any text is made.
[[nodiscard]] bool accountMatches(const VanityPatterns& patterns, const std::uint8_t* account);

// Whether the 40 digits of an EIP-55 address (no "0x") match, case included when the patterns say.
[[nodiscard]] bool addressMatches(const VanityPatterns& patterns, const char* address);

// The addresses a search tries per match on average: 16 per digit fixed (a digit that two kinds fix
// counts once), twice that per letter when its case counts, over the set of patterns given.
[[nodiscard]] double expectedTries(const VanityPatterns& patterns);

// How a report names the patterns: "0xcafe...", "0x...beef", "0xcafe...beef", and with several
// "0x(cafe|f00d)...", patterns as given ("0x....beef"), after the others with " and ".
[[nodiscard]] std::string shownPatterns(const VanityPatterns& patterns);
