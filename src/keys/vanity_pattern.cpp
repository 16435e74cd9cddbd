#include "vanity_pattern.h"

#include <algorithm>
#include <cmath>

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isLetter(char c) { return digitValue(c) >= 10; }

std::uint64_t bigEndian64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
    return value;
}

Error compile(std::string text, bool prefix, AddressPattern& out) {
    const char* what = prefix ? "--prefix" : "--suffix";
    if (prefix && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.erase(0, 2);
    }
    if (text.empty()) return makeError(std::string(what) + " needs hexadecimal digits");
    if (text.size() > kAddressDigits) {
        return makeError(std::string(what) + " " + text + " is longer than an address's " +
                         std::to_string(kAddressDigits) + " digits");
    }
    for (char c : text) {
        if (digitValue(c) < 0) {
            std::string shown = c >= 0x20 && c < 0x7F ? std::string(1, c) : "a non-printing one";
            return makeError(std::string(what) + " takes hexadecimal digits (0-9, a-f) only, not " +
                             "\"" + shown + "\"");
        }
    }
    out.digits = text;
    out.prefix = prefix;
    std::size_t first = prefix ? 0 : kAddressDigits - text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t at = first + i;
        auto nibble = static_cast<std::uint8_t>(digitValue(text[i]));
        bool high = at % 2 == 0;
        out.mask[at / 2] |= high ? 0xF0 : 0x0F;
        out.value[at / 2] |= high ? static_cast<std::uint8_t>(nibble << 4) : nibble;
    }
    std::size_t quickAt = prefix ? 0 : 12;
    out.quickMask = bigEndian64(out.mask.data() + quickAt);
    out.quickValue = bigEndian64(out.value.data() + quickAt);
    return noError();
}

bool fullMatch(const AddressPattern& pattern, const std::uint8_t* account) {
    for (std::size_t i = 0; i < 20; ++i) {
        if ((account[i] & pattern.mask[i]) != pattern.value[i]) return false;
    }
    return true;
}

bool anyMatch(const std::vector<AddressPattern>& patterns, std::uint64_t quick,
              const std::uint8_t* account) {
    if (patterns.empty()) return true;
    for (const AddressPattern& pattern : patterns) {
        if ((quick & pattern.quickMask) == pattern.quickValue && fullMatch(pattern, account)) {
            return true;
        }
    }
    return false;
}

bool textMatch(const AddressPattern& pattern, const char* address, bool caseSensitive) {
    std::size_t first = pattern.prefix ? 0 : kAddressDigits - pattern.digits.size();
    for (std::size_t i = 0; i < pattern.digits.size(); ++i) {
        char want = pattern.digits[i];
        char got = address[first + i];
        if (caseSensitive ? got != want : digitValue(got) != digitValue(want)) return false;
    }
    return true;
}

bool anyTextMatch(const std::vector<AddressPattern>& patterns, const char* address,
                  bool caseSensitive) {
    if (patterns.empty()) return true;
    return std::any_of(patterns.begin(), patterns.end(), [&](const AddressPattern& pattern) {
        return textMatch(pattern, address, caseSensitive);
    });
}

// The chance that a random address matches one of `patterns`. A pattern that another one of the
// set already covers (it starts, for prefixes, or ends, for suffixes, with that one) adds nothing;
// the others exclude each other, so their chances add up.
double chanceOfAny(const std::vector<AddressPattern>& patterns, bool caseSensitive) {
    if (patterns.empty()) return 1.0;
    auto covers = [&](const AddressPattern& shorter, const AddressPattern& longer) {
        if (shorter.digits.size() > longer.digits.size()) return false;
        std::size_t at = shorter.prefix ? 0 : longer.digits.size() - shorter.digits.size();
        for (std::size_t i = 0; i < shorter.digits.size(); ++i) {
            char a = shorter.digits[i], b = longer.digits[at + i];
            if (caseSensitive ? a != b : digitValue(a) != digitValue(b)) return false;
        }
        return true;
    };
    double chance = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        bool covered = false;
        for (std::size_t j = 0; j < patterns.size() && !covered; ++j) {
            if (j == i) continue;
            // Of two equal patterns, the first one counts.
            bool equal = covers(patterns[j], patterns[i]) && covers(patterns[i], patterns[j]);
            covered = equal ? j < i : covers(patterns[j], patterns[i]);
        }
        if (covered) continue;
        double one = std::pow(16.0, -static_cast<double>(patterns[i].digits.size()));
        if (caseSensitive) {
            auto letters =
                std::count_if(patterns[i].digits.begin(), patterns[i].digits.end(), isLetter);
            one *= std::pow(2.0, -static_cast<double>(letters));
        }
        chance += one;
    }
    return std::min(chance, 1.0);
}

std::string alternatives(const std::vector<AddressPattern>& patterns) {
    if (patterns.size() == 1) return patterns[0].digits;
    std::string text = "(";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (i > 0) text += '|';
        text += patterns[i].digits;
    }
    return text + ")";
}

}  // namespace

VanityPatternsResult parseVanityPatterns(const std::vector<std::string>& prefixes,
                                         const std::vector<std::string>& suffixes,
                                         bool caseSensitive) {
    VanityPatternsResult result;
    result.patterns.caseSensitive = caseSensitive;
    if (prefixes.empty() && suffixes.empty()) {
        result.error = makeError("a vanity search needs --prefix or --suffix");
        return result;
    }
    std::size_t longestPrefix = 0, longestSuffix = 0;
    for (const auto& [texts, prefix] : {std::pair{&prefixes, true}, std::pair{&suffixes, false}}) {
        for (const std::string& text : *texts) {
            AddressPattern pattern;
            result.error = compile(text, prefix, pattern);
            if (result.error) return result;
            std::size_t& longest = prefix ? longestPrefix : longestSuffix;
            longest = std::max(longest, pattern.digits.size());
            (prefix ? result.patterns.prefixes : result.patterns.suffixes).push_back(pattern);
        }
    }
    if (longestPrefix + longestSuffix > kAddressDigits) {
        result.error = makeError("--prefix and --suffix together are longer than an address's " +
                                 std::to_string(kAddressDigits) + " digits");
    }
    return result;
}

bool accountMatches(const VanityPatterns& patterns, const std::uint8_t* account) {
    return anyMatch(patterns.prefixes, bigEndian64(account), account) &&
           anyMatch(patterns.suffixes, bigEndian64(account + 12), account);
}

bool addressMatches(const VanityPatterns& patterns, const char* address) {
    return anyTextMatch(patterns.prefixes, address, patterns.caseSensitive) &&
           anyTextMatch(patterns.suffixes, address, patterns.caseSensitive);
}

double expectedTries(const VanityPatterns& patterns) {
    return 1.0 / (chanceOfAny(patterns.prefixes, patterns.caseSensitive) *
                  chanceOfAny(patterns.suffixes, patterns.caseSensitive));
}

std::string shownPatterns(const VanityPatterns& patterns) {
    std::string text = "0x";
    if (!patterns.prefixes.empty()) text += alternatives(patterns.prefixes);
    text += "...";
    if (!patterns.suffixes.empty()) text += alternatives(patterns.suffixes);
    return text;
}
