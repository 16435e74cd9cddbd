// The addresses of a file of private keys, made with the program's own derivation and streamed in
// constant memory: what the addresses' backup is given for a batch whose addresses file is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "error.h"
#include "lines.h"

// Receives text in pieces, in order.
using TextSink = std::function<Error(std::string_view text)>;

// Hands `sink` the address of every private key in `keys`, in order, in the form a batch takes in
// a backup: each address followed by a line feed, so no keys at all (an empty file, or a lone line
// feed) give a lone line feed (an empty batch). Works on every core (`workers` 0) or on as many as
// given. A line that is no private key stops it with the error "line N is not a private key".
[[nodiscard]] Error deriveAddressLines(const ReadSource& keys, const TextSink& sink,
                                       unsigned workers = 0);
