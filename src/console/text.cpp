#include "text.h"

#include <limits>

namespace {

struct Decoded {
    char32_t character;  // meaningful when valid
    std::size_t length;  // bytes taken; 1 for an invalid byte
    bool valid;
};

// Decodes one UTF-8 character, refusing overlong forms, surrogates and values past U+10FFFF.
Decoded decodeUtf8(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(at);
    if (first < 0x80) return {first, 1, true};
    std::size_t length;
    char32_t character;
    char32_t minimum;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2, character = first & 0x1F, minimum = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3, character = first & 0x0F, minimum = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4, character = first & 0x07, minimum = 0x10000;
    } else {
        return {0, 1, false};
    }
    if (at + length > text.size()) return {0, 1, false};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {0, 1, false};
        character = (character << 6) | (byte(at + i) & 0x3F);
    }
    if (character < minimum || character > 0x10FFFF ||
        (character >= 0xD800 && character <= 0xDFFF)) {
        return {0, 1, false};
    }
    return {character, length, true};
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

struct Range {
    char32_t first;
    char32_t last;
};

// Characters that do not print on their own: separators other than the ASCII space, format
// characters, private use and noncharacters. (Unassigned code points are not tracked.)
constexpr Range kNonPrinting[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool isPrintable(char32_t c) {
    if (c < 0xA0) return c >= 0x20 && c < 0x7F;
    if ((c & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
    for (Range range : kNonPrinting) {
        if (c >= range.first && c <= range.last) return false;
    }
    return true;
}

void appendHex(std::string& out, char32_t value, int digits) {
    constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

IntegerResult numberError(std::string_view text, const char* reason) {
    return {0, makeError("parseInteger: parsing " + quoteText(text) + ": " + reason)};
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
    std::size_t start = 0;
    std::size_t end = 0;  // one past the last character that is not white space
    bool seenContent = false;
    for (std::size_t at = 0; at < text.size();) {
        Decoded decoded = decodeUtf8(text, at);
        bool space = decoded.valid && isWhiteSpace(decoded.character);
        if (!space) {
            if (!seenContent) start = at;
            seenContent = true;
            end = at + decoded.length;
        }
        at += decoded.length;
    }
    return seenContent ? text.substr(start, end - start) : std::string_view();
}

std::string quoteText(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        Decoded decoded = decodeUtf8(text, at);
        char32_t c = decoded.character;
        if (!decoded.valid) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[at]), 2);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isPrintable(c)) {
            out.append(text.substr(at, decoded.length));
        } else {
            switch (c) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        out += "\\x";
                        appendHex(out, c, 2);
                    } else if (c < 0x10000) {
                        out += "\\u";
                        appendHex(out, c, 4);
                    } else {
                        out += "\\U";
                        appendHex(out, c, 8);
                    }
            }
        }
        at += decoded.length;
    }
    out += '"';
    return out;
}

IntegerResult parseInteger(std::string_view text, std::int64_t minimum, std::int64_t maximum) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return numberError(text, "invalid syntax");
    // Accumulate the magnitude in unsigned 64 bits, which holds every int64 magnitude.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max();
    for (; at < text.size(); ++at) {
        char digit = text[at];
        if (digit < '0' || digit > '9') return numberError(text, "invalid syntax");
        unsigned value = static_cast<unsigned>(digit - '0');
        if (magnitude > (kLimit - value) / 10) overflow = true;
        if (!overflow) magnitude = magnitude * 10 + value;
    }
    // Compare in the unsigned domain so that -2^63 needs no special case.
    std::uint64_t limit = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(minimum)
                                   : static_cast<std::uint64_t>(maximum);
    if (overflow || magnitude > limit) {
        return numberError(text, "value out of range");
    }
    std::int64_t value = negative ? static_cast<std::int64_t>(std::uint64_t(0) - magnitude)
                                  : static_cast<std::int64_t>(magnitude);
    return {value, noError()};
}

std::string shownPath(std::string_view path) {
    std::string plain = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') plain += '\\';
        plain += c;
    }
    plain += '"';
    std::string quoted = quoteText(path);
    return quoted == plain ? std::string(path) : quoted;
}
