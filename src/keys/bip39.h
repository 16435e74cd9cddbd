// BIP-39 recovery phrases in English: the words of fresh entropy with their checksum, a phrase as a
// person saved it read back with every word and the checksum checked, and the seed a phrase stands
// for. Nothing here ever puts a word of a phrase into a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "error.h"

// The English word list as BIP-39 publishes it: 2048 lines, each a word and a line feed, word i
// standing for the 11-bit value i.
extern const std::string_view kEnglishWordList;
inline constexpr std::size_t kEnglishWords = 2048;
// No English word is longer.
inline constexpr std::size_t kLongestWord = 8;
// A phrase has 12, 15, 18, 21 or 24 words: 11 bits each, the entropy (128 to 256 bits) and then
// its checksum, one bit for every 32 of entropy.
inline constexpr std::size_t kFewestWords = 12;
inline constexpr std::size_t kMostWords = 24;
inline constexpr std::size_t kSeedSize = 64;

// A phrase in the one form its seed is made from: lower-case words, one space between them. Plain
// bytes, for a SecretBuffer.
struct RecoveryPhrase {
    std::size_t words;
    std::size_t length;
    // Room for the longest phrase and a line feed after it.
    char text[kMostWords * (kLongestWord + 1)];

    [[nodiscard]] std::string_view view() const { return {text, length}; }
};

// The phrase of `entropy`, 16, 20, 24, 28 or 32 bytes (12 to 24 words); false for any other length.
// libsodium must be started (the checksum is its SHA-256).
[[nodiscard]] bool phraseOfEntropy(std::span<const std::uint8_t> entropy, RecoveryPhrase& out);

// Reads a phrase as a person may have saved it, in its NFKD form as BIP-39 asks: words of the
// English list in any letter case (full-width letters too), or the first four letters of each (or
// more), separated by any Unicode white space or byte-order marks, commas or semicolons, which may
// also come before and after, the whole in quotes or not; a leading label ending in a colon
// ("Secret Recovery Phrase:") and a grid's numbering ("1", "1.", "1)", "(1)", "1:") before a word
// are passed over. Refuses, with `out` wiped: text that is not UTF-8 (UTF-16 is named as such); a
// number of words other than 12, 15, 18, 21 or 24; a word that is not in the list (not English, or
// holding a digit or a sign), named by its position, never by itself; and
// words whose checksum does not match. Each word is compared with every word of the list, so the
// time taken does not tell which word it was. libsodium must be started.
[[nodiscard]] Error readRecoveryPhrase(std::string_view text, RecoveryPhrase& out);

// Whether `text` reads as words of a phrase, as where a phrase was given in place of a file name:
// two or more words (as readRecoveryPhrase splits them), at least two of them, and two in three,
// words of the English list or their first four letters. Not in constant time: for arguments,
// which are to be refused whole, never shown. libsodium need not be started.
[[nodiscard]] bool looksLikePhrase(std::string_view text);

// The BIP-39 seed of `phrase`: PBKDF2-HMAC-SHA512 in 2048 rounds, the phrase the password and
// "mnemonic" followed by the NFKD form of `passphrase` (UTF-8; "" for none) the salt. An error for
// a passphrase that is not UTF-8, or no memory. libsodium must be started.
[[nodiscard]] Error seedOfPhrase(const RecoveryPhrase& phrase, std::string_view passphrase,
                                 std::span<std::uint8_t, kSeedSize> seed);
