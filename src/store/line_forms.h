// The forms of the wallet files' lines, as the program writes them: a private key is 64 lowercase
// hexadecimal digits, an address "0x" and 40 hexadecimal digits. What a batch asks of an old pair
// before it goes into the backups, so that nothing else (a key among the addresses, a carriage
// return, a byte-order mark) ever reaches them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error.h"
#include "lines.h"

// What a scan of a wallet file found.
struct LineScan {
    std::uint64_t lines = 0;    // as the wallet files count them: a final line feed ends a line
    std::uint64_t badLine = 0;  // the first line not of the file's form, 1-based; 0 for none
};

// Reads `keys` through `buffer` (wiped afterwards) and asks of every line whether it is a private
// key in its stored form and a valid secret, without the curve's arithmetic: cheap, and it draws no
// random bytes. A file that is a lone line feed (an empty file an editor saved) has no lines.
[[nodiscard]] Error scanKeyLines(const ReadSource& keys, std::span<char> buffer, LineScan& out);

// The same for a file of addresses: every line "0x" and 40 hexadecimal digits, in either case (the
// letter case is the check's to prove, against the keys).
[[nodiscard]] Error scanAddressLines(const ReadSource& addresses, std::span<char> buffer,
                                     LineScan& out);

// Whether `text` is "0x" and 40 hexadecimal digits.
[[nodiscard]] bool isAddressForm(std::string_view text);
