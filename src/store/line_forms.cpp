#include "line_forms.h"

#include <algorithm>

#include "ethereum.h"
#include "secret.h"

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Scans `source` line by line, each kept up to `Capacity` characters (a longer one is of no form
// either way), asking `fits` of each.
template <std::size_t Capacity, typename Fits>
Error scanLines(const ReadSource& source, std::span<char> buffer, Fits fits, LineScan& out) {
    out = {};
    // A key line is a secret: it lives in a buffer of its own, wiped when it goes.
    SecretBuffer<StoredLine<Capacity>> line(1);
    if (!line.ok(1)) return makeError("out of memory");
    LineReader reader{source, buffer};
    Error error;
    bool firstEmpty = false;
    for (bool got = true; !error;) {
        error = reader.next(line[0], got);
        if (error || !got) break;
        if (reader.lines == 1) firstEmpty = line[0].length == 0;
        if (out.badLine == 0 && !fits(line[0])) out.badLine = reader.lines;
    }
    out.lines = reader.lines;
    // A lone line feed is an empty file that an editor saved: no lines, and nothing wrong.
    if (out.lines == 1 && firstEmpty && reader.finalLineFeed) out = {};
    platform::secureWipe(buffer.data(), buffer.size());
    return error;
}

}  // namespace

bool isAddressForm(std::string_view text) {
    return text.size() == kAddressTextLength && text.starts_with("0x") &&
           std::all_of(text.begin() + 2, text.end(), isHexDigit);
}

Error scanKeyLines(const ReadSource& keys, std::span<char> buffer, LineScan& out) {
    using KeyLine = StoredLine<kPrivateKeyTextLength>;
    return scanLines<kPrivateKeyTextLength>(
        keys, buffer,
        [](const KeyLine& line) {
            std::uint8_t secret[32];
            bool fits = line.length == kPrivateKeyTextLength &&
                        privateKeyFromText(line.view(), secret) && isValidSecret(secret);
            platform::secureWipe(secret, sizeof secret);
            return fits;
        },
        out);
}

Error scanAddressLines(const ReadSource& addresses, std::span<char> buffer, LineScan& out) {
    using AddressLine = StoredLine<kAddressTextLength>;
    return scanLines<kAddressTextLength>(
        addresses, buffer,
        [](const AddressLine& line) {
            return line.length == kAddressTextLength && isAddressForm(line.view());
        },
        out);
}
