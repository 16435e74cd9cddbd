/*
 * Compiles the texts of prefixes, suffixes and dotted patterns into bit masks over the 20 bytes of
 * an account, and tests accounts and address texts against them. Within one kind any pattern may
 * match, but every kind given must match, and a kind left empty matches everything. accountMatches
 * works on bits and ignores case; addressMatches works on characters and is where case can count.
 * Separately, the patterns are merged into templates of 40 digits, which tell parsing whether the
 * kinds contradict each other and give expectedTries its chance. Matching checks no ranges itself
 * and relies on the limits that compile enforces.
 */
#include "vanity_pattern.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "ethereum.h"

namespace {

bool isLetter(char c) { return hexDigitValue(c) >= 10; }

constexpr char kAnyDigit = '.';

// Always reads 8 bytes, so an offset into the 20 bytes of an account may be 12 at most. Mask,
// value and account all go through here, which keeps their digits in the same places on any
// machine.
std::uint64_t bigEndian64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
    return value;
}

enum class Kind { Prefix, Suffix, Anywhere };

const char* optionOf(Kind kind) {
    switch (kind) {
        case Kind::Prefix: return "--prefix";
        case Kind::Suffix: return "--suffix";
        case Kind::Anywhere: return "--pattern";
    }
    return "";
}

// `out` must be newly made, since the mask and value bits are ORed into it. On an error it is left
// untouched.
Error compile(std::string text, Kind kind, AddressPattern& out) {
    const std::string what = optionOf(kind);
    const bool dots = kind == Kind::Anywhere;
    // A suffix keeps its "0x", and the x is then refused as a digit. A text of "0x" alone becomes
    // empty here, so the test for emptiness has to come after.
    if (kind != Kind::Suffix && text.size() >= 2 && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X')) {
        text.erase(0, 2);
    }
    if (text.empty()) {
        return makeError(
            what + (dots ? " needs hexadecimal digits and dots" : " needs hexadecimal digits"));
    }
    if (text.size() > kAddressDigits) {
        return makeError(what + " " + text + " is longer than an address's " +
                         std::to_string(kAddressDigits) + " digits");
    }
    for (char c : text) {
        if (hexDigitValue(c) < 0 && !(dots && c == kAnyDigit)) {
            // Bytes above 0x7E end up as "a non-printing one" whether char is signed (they are
            // negative) or not (they are too large), so the message never carries a stray control
            // or UTF-8 byte.
            std::string shown = c >= 0x20 && c < 0x7F ? std::string(1, c) : "a non-printing one";
            return makeError(what +
                             (dots ? " takes hexadecimal digits (0-9, a-f) and . only, not "
                                   : " takes hexadecimal digits (0-9, a-f) only, not ") +
                             "\"" + shown + "\"");
        }
    }
    // Only --pattern can get here with dots, as the loop above refuses them for the other kinds.
    // all_of is also true of an empty text, which has already been turned away.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c == kAnyDigit; })) {
        return makeError(what + " " + text + " fixes no digit: any address would do");
    }
    out.digits = text;
    // A suffix "beef" starts at digit 40 - 4 = 36 and so fills bytes 18 and 19.
    out.first = kind == Kind::Suffix ? kAddressDigits - text.size() : 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kAnyDigit) continue;
        std::size_t at = out.first + i;
        auto nibble = static_cast<std::uint8_t>(hexDigitValue(text[i]));
        // Two digits share a byte, the even place in the high half. The prefix "abc" gives mask FF
        // F0 and value AB C0. Bits outside the mask stay zero in the value, which the compares
        // need: they mask the account but not the value.
        bool high = at % 2 == 0;
        out.mask[at / 2] |= high ? 0xF0 : 0x0F;
        out.value[at / 2] |= high ? static_cast<std::uint8_t>(nibble << 4) : nibble;
    }
    // The window of 8 bytes with the most digits fixed; of equals, the first but for a suffix,
    // whose digits are at the end.
    int best = -1;
    // `at` runs from 0 to 12, the last place with 8 bytes left, and the first window is always
    // taken because `best` starts below zero. For the suffix "beef" window 11 holds only byte 18
    // (8 bits) and window 12 both bytes (16 bits), so 12 wins.
    for (std::size_t at = 0; at + 8 <= out.mask.size(); ++at) {
        int fixed = std::popcount(bigEndian64(out.mask.data() + at));
        if (fixed > best || (fixed == best && kind == Kind::Suffix)) {
            best = fixed;
            out.quickAt = at;
        }
    }
    out.quickMask = bigEndian64(out.mask.data() + out.quickAt);
    out.quickValue = bigEndian64(out.value.data() + out.quickAt);
    return noError();
}

// Needed after the quick compare because that sees 8 bytes only: a prefix of 20 digits has its
// last four in bytes 8 and 9, outside window 0.
bool fullMatch(const AddressPattern& pattern, const std::uint8_t* account) {
    for (std::size_t i = 0; i < 20; ++i) {
        if ((account[i] & pattern.mask[i]) != pattern.value[i]) return false;
    }
    return true;
}

// An empty list counts as a match, so that a kind not given drops out of the && in accountMatches.
bool anyMatch(const std::vector<AddressPattern>& patterns, const std::uint8_t* account) {
    if (patterns.empty()) return true;
    for (const AddressPattern& pattern : patterns) {
        if ((bigEndian64(account + pattern.quickAt) & pattern.quickMask) == pattern.quickValue &&
            fullMatch(pattern, account)) {
            return true;
        }
    }
    return false;
}

// Both characters must be hexadecimal digits; callers sort out "." first. Without case, 'a' and
// 'A' agree because both have the value 10.
bool sameDigit(char a, char b, bool caseSensitive) {
    return caseSensitive ? a == b : hexDigitValue(a) == hexDigitValue(b);
}

// `address` must have all 40 digits readable. The index stays below 40 because compile limits the
// length and places a suffix to end at the last digit.
bool textMatch(const AddressPattern& pattern, const char* address, bool caseSensitive) {
    for (std::size_t i = 0; i < pattern.digits.size(); ++i) {
        char want = pattern.digits[i];
        if (want != kAnyDigit && !sameDigit(address[pattern.first + i], want, caseSensitive)) {
            return false;
        }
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

// What one choice of a prefix, a suffix and a pattern asks of every digit of the address: the
// digit, or "." for any.
using Template = std::array<char, kAddressDigits>;

// More choices than this are not made one by one (see templatesOf).
constexpr std::size_t kTemplatesMade = std::size_t{1} << 16;

// The templates that the kinds given make together: one for each choice of one pattern of every
// kind whose digits agree where they meet. None: no address can match. Should the choices be too
// many to make, the templates of each kind alone (`whole` false), whose chances then multiply as
// if the kinds never met.
std::vector<Template> templatesOf(const VanityPatterns& patterns, bool& whole) {
    // One template of dots alone is the seed that each kind multiplies: two prefixes and three
    // suffixes that never clash make six.
    std::vector<Template> made(1);
    made[0].fill(kAnyDigit);
    whole = true;
    for (const std::vector<AddressPattern>* kind :
         {&patterns.prefixes, &patterns.suffixes, &patterns.anywhere}) {
        if (kind->empty()) continue;
        // Tested before anything is built. made.size() counts only the choices that still agree:
        // 300 prefixes with 300 suffixes would make 90000, above the 65536 allowed. The empty
        // result then does not mean a contradiction, so callers must look at `whole`.
        if (made.size() * kind->size() > kTemplatesMade) {
            whole = false;
            return {};
        }
        std::vector<Template> next;
        for (const Template& base : made) {
            for (const AddressPattern& pattern : *kind) {
                // Each choice works on its own copy. Prefix "ab" with pattern "a.c" agrees on the
                // first digit, asks nothing of the second and fixes the third, giving "abc";
                // prefix "a" with pattern "b" clashes and is dropped.
                Template merged = base;
                bool agree = true;
                for (std::size_t i = 0; i < pattern.digits.size() && agree; ++i) {
                    char want = pattern.digits[i];
                    char& at = merged[pattern.first + i];
                    if (want == kAnyDigit) continue;
                    if (at == kAnyDigit) {
                        at = want;
                    } else {
                        agree = sameDigit(at, want, patterns.caseSensitive);
                    }
                }
                if (agree) next.push_back(merged);
            }
        }
        made = std::move(next);
    }
    return made;
}

// Whether every address that `longer` matches is matched by `shorter` too.
bool covers(const Template& shorter, const Template& longer, bool caseSensitive) {
    // "ca" covers "cafe": each digit the first fixes is fixed alike in the second. A digit left
    // open in `longer` fails the test, since it lets in addresses that `shorter` refuses.
    for (std::size_t i = 0; i < kAddressDigits; ++i) {
        if (shorter[i] != kAnyDigit &&
            (longer[i] == kAnyDigit || !sameDigit(shorter[i], longer[i], caseSensitive))) {
            return false;
        }
    }
    return true;
}

// Past this many templates the ones that others cover are not looked for: the chance is then
// summed over all, a little high where some overlap.
constexpr std::size_t kTemplatesCompared = 512;

// The chance that a random address matches one of `templates`. A template that another one
// already covers adds nothing; the others, as prefixes and suffixes do, mostly exclude each other,
// so their chances add up.
double chanceOfAny(const std::vector<Template>& templates, bool caseSensitive) {
    double chance = 0;
    const bool compare = templates.size() <= kTemplatesCompared;
    for (std::size_t i = 0; i < templates.size(); ++i) {
        bool covered = false;
        for (std::size_t j = 0; compare && j < templates.size() && !covered; ++j) {
            if (j == i) continue;
            // Of two equal templates, the first one counts.
            bool equal = covers(templates[j], templates[i], caseSensitive) &&
                         covers(templates[i], templates[j], caseSensitive);
            covered = equal ? j < i : covers(templates[j], templates[i], caseSensitive);
        }
        if (covered) continue;
        // "cafe" has the chance 16^-4, or 1 in 65536. With case counting, its four letters each
        // halve that, to 1 in 1048576. Given along with "ca", it is covered and only the 1 in 256
        // of "ca" counts.
        double fixed = 0, letters = 0;
        for (char c : templates[i]) {
            if (c == kAnyDigit) continue;
            ++fixed;
            if (caseSensitive && isLetter(c)) ++letters;
        }
        chance += std::pow(16.0, -fixed) * std::pow(2.0, -letters);
    }
    // Overlapping templates are summed in full and could pass 1, which is no chance.
    return std::min(chance, 1.0);
}

// Expects at least one pattern. The digits keep the case they were typed in, even when case does
// not count.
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

// The first bad text ends the parse with the patterns read so far still in the result, so `error`
// must be looked at before `patterns`. The nonce is not set here.
VanityPatternsResult parseVanityPatterns(const std::vector<std::string>& prefixes,
                                         const std::vector<std::string>& suffixes,
                                         const std::vector<std::string>& anywhere,
                                         bool caseSensitive) {
    VanityPatternsResult result;
    result.patterns.caseSensitive = caseSensitive;
    if (prefixes.empty() && suffixes.empty() && anywhere.empty()) {
        result.error = makeError("a vanity search needs --prefix or --suffix, or --pattern");
        return result;
    }
    std::size_t longestPrefix = 0, longestSuffix = 0;
    for (const auto& [texts, kind] :
         {std::pair{&prefixes, Kind::Prefix}, std::pair{&suffixes, Kind::Suffix},
          std::pair{&anywhere, Kind::Anywhere}}) {
        for (const std::string& text : *texts) {
            AddressPattern pattern;
            result.error = compile(text, kind, pattern);
            if (result.error) return result;
            if (kind == Kind::Prefix)
                longestPrefix = std::max(longestPrefix, pattern.digits.size());
            if (kind == Kind::Suffix)
                longestSuffix = std::max(longestSuffix, pattern.digits.size());
            (kind == Kind::Prefix   ? result.patterns.prefixes
             : kind == Kind::Suffix ? result.patterns.suffixes
                                    : result.patterns.anywhere)
                .push_back(pattern);
        }
    }
    // Goes by length alone: a prefix of 25 digits and a suffix of 20 are refused even if the five
    // they share agree. The longest of each kind decides, whatever shorter ones would fit.
    if (longestPrefix + longestSuffix > kAddressDigits) {
        result.error = makeError("--prefix and --suffix together are longer than an address's " +
                                 std::to_string(kAddressDigits) + " digits");
    } else if (bool whole = true; templatesOf(result.patterns, whole).empty() && whole) {
        // Reached only when all choices were made and none survived. An empty list with `whole`
        // false says nothing about a clash and is not refused.
        std::string kinds;
        for (const auto& [given, option] :
             {std::pair{&prefixes, "--prefix"}, std::pair{&suffixes, "--suffix"},
              std::pair{&anywhere, "--pattern"}}) {
            if (given->empty()) continue;
            if (!kinds.empty()) kinds += " and ";
            kinds += option;
        }
        result.error = makeError(kinds + " ask for different digits at the same place" +
                                 (caseSensitive ? " (case counting)" : "") +
                                 ": no address can match them together");
    }
    return result;
}

// Does not look at the nonce: the caller passes the account the patterns are meant for, the
// wallet's own or the contract's.
bool accountMatches(const VanityPatterns& patterns, const std::uint8_t* account) {
    return anyMatch(patterns.prefixes, account) && anyMatch(patterns.suffixes, account) &&
           anyMatch(patterns.anywhere, account);
}

bool addressMatches(const VanityPatterns& patterns, const char* address) {
    return anyTextMatch(patterns.prefixes, address, patterns.caseSensitive) &&
           anyTextMatch(patterns.suffixes, address, patterns.caseSensitive) &&
           anyTextMatch(patterns.anywhere, address, patterns.caseSensitive);
}

// The mean number of tries is one over the chance: prefix "cafe" with suffix "beef", case aside,
// fixes eight digits and gives 16^8 = 4294967296.
double expectedTries(const VanityPatterns& patterns) {
    bool whole = true;
    std::vector<Template> templates = templatesOf(patterns, whole);
    if (whole) return 1.0 / chanceOfAny(templates, patterns.caseSensitive);
    double chance = 1;
    for (const std::vector<AddressPattern>* kind :
         {&patterns.prefixes, &patterns.suffixes, &patterns.anywhere}) {
        if (kind->empty()) continue;
        VanityPatterns alone;
        alone.caseSensitive = patterns.caseSensitive;
        // Any kind can stand in `anywhere` here, because templatesOf reads only `first` and
        // `digits`: a suffix still lands at the end of the address.
        alone.anywhere = *kind;
        chance *= chanceOfAny(templatesOf(alone, whole), patterns.caseSensitive);
    }
    return 1.0 / chance;
}

std::string shownPatterns(const VanityPatterns& patterns) {
    std::string text;
    if (!patterns.prefixes.empty() || !patterns.suffixes.empty()) {
        text = "0x";
        if (!patterns.prefixes.empty()) text += alternatives(patterns.prefixes);
        text += "...";
        if (!patterns.suffixes.empty()) text += alternatives(patterns.suffixes);
    }
    if (!patterns.anywhere.empty()) {
        if (!text.empty()) text += " and ";
        text += "0x" + alternatives(patterns.anywhere);
    }
    return text;
}
