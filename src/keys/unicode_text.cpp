/*
 * Brings text to its NFKD form with utf8proc and tells which code points separate words.
 * nfkdCodePoints checks and decomposes the bytes; nfkdText runs it and encodes the result back to
 * UTF-8.
 */
#include "unicode_text.h"

#include <utf8proc.h>

namespace {

// The compatibility mapping also folds look-alikes: the ligature U+FB01 becomes "fi", and the
// ideographic space U+3000 a plain space.
constexpr utf8proc_option_t kNfkd =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE);

// The NUL test catches UTF-16 without a byte-order mark, where each ASCII letter carries a zero
// byte.
bool looksLikeUtf16(std::string_view text) {
    return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
           text.find('\0') != std::string_view::npos;
}

}  // namespace

Error nfkdCodePoints(std::string_view text, SecretBuffer<std::int32_t>& out, std::size_t& count) {
    count = 0;
    if (looksLikeUtf16(text)) {
        return makeError("is UTF-16 text, not UTF-8: save it again as UTF-8");
    }
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    // A byte is at most one code point before decomposition; a decomposition that needs more
    // says how many, and is made again into a buffer of that size.
    std::size_t room = text.size();
    // For example, U+00BD (one half) is 2 bytes but decomposes into 3 code points: the first pass
    // has room for 2 and is told 3, and the second fits.
    for (int pass = 0; pass < 2; ++pass) {
        out = SecretBuffer<std::int32_t>(room);
        if (room != 0 && !out.ok(room)) return makeError("out of memory");
        utf8proc_ssize_t made =
            utf8proc_decompose(bytes, size, out.data(), static_cast<utf8proc_ssize_t>(room), kNfkd);
        if (made < 0) return makeError("is not UTF-8 text");
        if (static_cast<std::size_t>(made) <= room) {
            count = static_cast<std::size_t>(made);
            return noError();
        }
        room = static_cast<std::size_t>(made);
    }
    return makeError("is not UTF-8 text");
}

Error nfkdText(std::string_view text, SecretBuffer<char>& out, std::size_t& length) {
    length = 0;
    SecretBuffer<std::int32_t> points;
    std::size_t count = 0;
    Error error = nfkdCodePoints(text, points, count);
    if (error) return error;
    // Four bytes at most for each code point.
    out = SecretBuffer<char>(4 * count + 1);
    if (!out.ok(4 * count + 1)) return makeError("out of memory");
    for (std::size_t i = 0; i < count; ++i) {
        length += static_cast<std::size_t>(utf8proc_encode_char(
            points[i], reinterpret_cast<utf8proc_uint8_t*>(out.data() + length)));
    }
    return noError();
}

bool partsWords(std::int32_t c) {
    // These controls and U+FEFF are not in the separator categories tested below, so they are
    // named one by one.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xFEFF) return true;
    utf8proc_category_t category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}
