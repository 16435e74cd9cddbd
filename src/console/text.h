// Text helpers of the count prompt: trimming, quoting and integer parsing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

// `text` without the characters of the Unicode White_Space property at either end (UTF-8; bytes
// that are not valid UTF-8 are never white space).
[[nodiscard]] std::string_view trimWhiteSpace(std::string_view text);

// `text` as a double-quoted literal: a backslash before '"' and '\', control and other
// non-printing characters as \t, \x00, \u00a0 and the like, and each byte that is not valid UTF-8
// as \xHH.
[[nodiscard]] std::string quoteText(std::string_view text);

// A path in a one-line report: as given, unless it holds what would not show as itself (a line
// feed, a terminal code); then quoted by quoteText, so that the report stays one plain line.
[[nodiscard]] std::string shownPath(std::string_view path);

struct IntegerResult {
    std::int64_t value = 0;
    Error error;
};

// Parses a base-10 integer: an optional '+' or '-', then one or more ASCII digits, nothing else,
// within [minimum, maximum] (minimum <= 0 <= maximum). Errors read `parseInteger: parsing "<text>":
// invalid syntax` or
// `...: value out of range`, the text quoted by quoteText.
[[nodiscard]] IntegerResult parseInteger(std::string_view text, std::int64_t minimum,
                                         std::int64_t maximum);
