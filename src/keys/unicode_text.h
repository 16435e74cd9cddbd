// Unicode text as BIP-39 takes it: the NFKD form of UTF-8, as a phrase copied from a web page, a
// PDF or a password manager, or a passphrase typed on any keyboard, needs it. Everything passes
// through secret buffers only, and no message holds any of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "error.h"
#include "secret.h"

// The code points of `text`'s NFKD form into `out` (made to size), their number in `count`. Text
// that is not UTF-8 is refused: "is UTF-16 text, not UTF-8" when it begins with a UTF-16 byte-order
// mark or holds NUL bytes, else "is not UTF-8 text"; and so is no memory.
[[nodiscard]] Error nfkdCodePoints(std::string_view text, SecretBuffer<std::int32_t>& out,
                                   std::size_t& count);

// `text`'s NFKD form as UTF-8 into `out` (made to size), its length in bytes in `length`; refused
// as nfkdCodePoints refuses.
[[nodiscard]] Error nfkdText(std::string_view text, SecretBuffer<char>& out, std::size_t& length);

// Whether the code point `c` parts two words: Unicode white space (the categories Zs, Zl and Zp,
// and the controls tab to carriage return and U+0085), or a byte-order mark (U+FEFF) that an
// editor or a copy left.
[[nodiscard]] bool partsWords(std::int32_t c);
