// The addresses of a file of private keys, made with the program's own derivation and streamed in
// constant memory: what the addresses' backup is given for a batch whose addresses file is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "error.h"
#include "lines.h"

// What a scan of a file of private keys found.
struct KeyFileScan {
    std::uint64_t lines = 0;    // as the wallet files count them: a final line feed ends a line
    std::uint64_t badLine = 0;  // the first line that is no private key, 1-based; 0 for none
};

// Reads `keys` through `buffer` (wiped afterwards) and asks of every line whether it is a private
// key in its stored form (64 lowercase hexadecimal digits) and a valid secret, without the curve's
// arithmetic: cheap, and it draws no random bytes. A file that is a lone line feed has no lines.
[[nodiscard]] Error scanKeyLines(const ReadSource& keys, std::span<char> buffer, KeyFileScan& out);

// Receives text in pieces, in order.
using TextSink = std::function<Error(std::string_view text)>;

// Hands `sink` the address of every private key in `keys`, in order, in the form a batch takes in
// a backup: each address followed by a line feed, so no keys at all (an empty file, or a lone line
// feed) give a lone line feed (an empty batch). Works on every core (`workers` 0) or on as many as
// given. A line that is no private key stops it with the error "line N is not a private key".
[[nodiscard]] Error deriveAddressLines(const ReadSource& keys, const TextSink& sink,
                                       unsigned workers = 0);
