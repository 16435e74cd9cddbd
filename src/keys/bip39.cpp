#include "bip39.h"

#include <sodium/crypto_hash_sha256.h>

#include <array>
#include <string>

#include "pbkdf2.h"
#include "platform.h"
#include "secret.h"
#include "unicode_text.h"

namespace {

constexpr std::size_t kMostBytes = kMostWords * 11 / 8 + 1;  // entropy and checksum, rounded up

// Each word of the list in a fixed 8-byte slot, zero-padded, so that a word is compared with all of
// them in the same steps whatever it is.
using WordSlot = std::array<std::uint8_t, kLongestWord>;

const std::array<WordSlot, kEnglishWords>& wordSlots() {
    static const std::array<WordSlot, kEnglishWords> slots = [] {
        std::array<WordSlot, kEnglishWords> made{};
        std::size_t start = 0;
        for (WordSlot& slot : made) {
            std::size_t end = kEnglishWordList.find('\n', start);
            for (std::size_t i = start; i < end; ++i) {
                slot[i - start] = static_cast<std::uint8_t>(kEnglishWordList[i]);
            }
            start = end + 1;
        }
        return made;
    }();
    return slots;
}

// The word of `value` into `out`, chosen from every slot with masks, so that which slot was read
// does not show in the cache; its length as the number of letters before the padding.
std::size_t wordOfValue(std::uint32_t value, WordSlot& out) {
    out.fill(0);
    const auto& slots = wordSlots();
    for (std::uint32_t i = 0; i < kEnglishWords; ++i) {
        std::uint32_t difference = i ^ value;
        auto mask = static_cast<std::uint8_t>(0u - ((difference - 1) >> 31));
        for (std::size_t j = 0; j < kLongestWord; ++j) out[j] |= slots[i][j] & mask;
    }
    std::size_t length = 0;
    while (length < kLongestWord && out[length] != 0) ++length;
    return length;
}

// The value of `word` (lower case, zero-padded) of `length` letters, or false: the word of the list
// that it is, or, from four letters on, the one word it begins (the list's words differ in their
// first four letters, all a metal plate may hold of them). Every slot is compared, and the answer
// gathered with masks rather than branches.
bool valueOfWord(const WordSlot& word, std::size_t length, std::uint32_t& value) {
    // The letters that must agree: all of a word shorter than four, so that "act" is not "action";
    // otherwise those given.
    WordSlot care{};
    for (std::size_t j = 0; j < kLongestWord; ++j) care[j] = (length < 4 || j < length) ? 0xFF : 0;
    std::uint32_t found = 0;
    std::uint32_t index = 0;
    const auto& slots = wordSlots();
    for (std::uint32_t i = 0; i < kEnglishWords; ++i) {
        std::uint32_t difference = 0;
        for (std::size_t j = 0; j < kLongestWord; ++j) {
            difference |= (word[j] ^ slots[i][j]) & care[j];
        }
        std::uint32_t match = (difference - 1) >> 31;  // 1 only when difference is 0
        found |= match;
        index |= (0u - match) & i;
    }
    value = index;
    return found != 0;
}

bool isDigit(std::int32_t c) { return c >= '0' && c <= '9'; }

// Where a word starts in [start, end): past a list's numbering, "1." or "12)", if there is one.
std::size_t pastNumbering(const std::int32_t* points, std::size_t start, std::size_t end) {
    std::size_t i = start;
    while (i < end && i - start < 2 && isDigit(points[i])) ++i;
    if (i > start && i < end && (points[i] == '.' || points[i] == ')')) return i + 1;
    return start;
}

// The words of a phrase's code points, one at a time: [start, end) of each, numbering left out.
struct WordRange {
    std::size_t start = 0;
    std::size_t end = 0;
};
bool nextWord(const std::int32_t* points, std::size_t count, std::size_t& at, WordRange& out) {
    while (at < count) {
        while (at < count && partsWords(points[at])) ++at;
        std::size_t start = at;
        while (at < count && !partsWords(points[at])) ++at;
        if (start == at) return false;
        start = pastNumbering(points, start, at);
        if (start < at) {
            out = {start, at};
            return true;
        }
    }
    return false;
}

// Writes the 11-bit `value` as bits [11 * position, 11 * position + 11) of `bits`, big-endian.
void putWord(std::uint8_t* bits, std::size_t position, std::uint32_t value) {
    for (std::size_t b = 0; b < 11; ++b) {
        std::size_t bit = 11 * position + b;
        std::uint8_t on = static_cast<std::uint8_t>((value >> (10 - b)) & 1);
        bits[bit / 8] |= static_cast<std::uint8_t>(on << (7 - bit % 8));
    }
}

std::uint32_t getWord(const std::uint8_t* bits, std::size_t position) {
    std::uint32_t value = 0;
    for (std::size_t b = 0; b < 11; ++b) {
        std::size_t bit = 11 * position + b;
        value = value << 1 | ((bits[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return value;
}

// The checksum bits a phrase of `words` words ends with, in the low bits of the result: the first
// words / 3 bits of the SHA-256 of its entropy.
std::uint8_t checksumOf(const std::uint8_t* entropy, std::size_t words) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, entropy, words * 4 / 3);
    std::size_t bits = words / 3;
    auto checksum = static_cast<std::uint8_t>(digest[0] >> (8 - bits));
    platform::secureWipe(digest, sizeof digest);
    return checksum;
}

bool allowedWordCount(std::size_t words) {
    return words >= kFewestWords && words <= kMostWords && words % 3 == 0;
}

void append(RecoveryPhrase& phrase, const WordSlot& word, std::size_t length) {
    if (phrase.words > 0) phrase.text[phrase.length++] = ' ';
    platform::secureCopy(phrase.text + phrase.length, word.data(), length);
    phrase.length += length;
    ++phrase.words;
}

}  // namespace

bool phraseOfEntropy(std::span<const std::uint8_t> entropy, RecoveryPhrase& out) {
    std::size_t words = entropy.size() * 3 / 4;
    if (entropy.size() % 4 != 0 || !allowedWordCount(words)) return false;
    std::uint8_t bits[kMostBytes] = {};
    platform::secureCopy(bits, entropy.data(), entropy.size());
    std::uint8_t checksum = checksumOf(bits, words);
    std::size_t checksumBits = words / 3;
    bits[entropy.size()] = static_cast<std::uint8_t>(checksum << (8 - checksumBits));
    out.words = 0;
    out.length = 0;
    WordSlot word;
    for (std::size_t position = 0; position < words; ++position) {
        std::size_t length = wordOfValue(getWord(bits, position), word);
        append(out, word, length);
    }
    platform::secureWipe(bits, sizeof bits);
    platform::secureWipe(word.data(), word.size());
    return true;
}

Error readRecoveryPhrase(std::string_view text, RecoveryPhrase& out) {
    out.words = 0;
    out.length = 0;
    // BIP-39 reads a phrase in its NFKD form: full-width letters become plain ones, and the odd
    // spaces of web pages and PDFs become white space like any other.
    SecretBuffer<std::int32_t> points;
    std::size_t count = 0;
    Error error = nfkdCodePoints(text, points, count);
    if (error) {
        platform::secureWipe(out.text, sizeof out.text);
        return error;
    }

    // Counted first, so that a phrase of the wrong length is told as such rather than by one of
    // its words.
    std::size_t words = 0;
    WordRange range;
    for (std::size_t at = 0; nextWord(points.data(), count, at, range);) ++words;
    if (!allowedWordCount(words)) {
        platform::secureWipe(out.text, sizeof out.text);
        return makeError((words == 0 ? std::string("no words")
                                     : std::to_string(words) + (words == 1 ? " word" : " words")) +
                         ", expected the 12, 15, 18, 21 or 24 words of a recovery phrase");
    }

    std::uint8_t bits[kMostBytes] = {};
    WordSlot word{};
    std::size_t position = 0;
    for (std::size_t at = 0; !error && nextWord(points.data(), count, at, range);) {
        std::size_t length = range.end - range.start;
        bool english = true;
        word.fill(0);
        for (std::size_t j = 0; j < length && j < kLongestWord; ++j) {
            std::int32_t c = points[range.start + j];
            english = english && c > 0 && c < 0x80;
            // Lower case without a branch on the letter; whatever is not ASCII matches nothing.
            auto byte = static_cast<std::uint8_t>(c > 0 && c < 0x80 ? c : 0xFF);
            std::uint8_t upper = static_cast<std::uint8_t>(byte - 'A') < 26;
            word[j] = static_cast<std::uint8_t>(byte | (upper << 5));
        }
        std::uint32_t value = 0;
        if (length > kLongestWord || !valueOfWord(word, length, value)) {
            error = makeError("word " + std::to_string(position + 1) +
                              (english ? " is not in the BIP-39 English word list"
                                       : " is not English: Quillmere reads phrases of the BIP-39 "
                                         "English word list only"));
            break;
        }
        putWord(bits, position, value);
        // The whole word, also where only its first four letters were given.
        append(out, word, wordOfValue(value, word));
        ++position;
    }
    if (!error) {
        std::size_t entropyBytes = words * 4 / 3;
        std::size_t checksumBits = words / 3;
        std::uint8_t stored = static_cast<std::uint8_t>(bits[entropyBytes] >> (8 - checksumBits));
        if (stored != checksumOf(bits, words)) {
            error = makeError(
                "the words fail their checksum: one of them is wrong, or two are swapped");
        }
    }
    platform::secureWipe(bits, sizeof bits);
    platform::secureWipe(word.data(), word.size());
    if (error) {
        platform::secureWipe(out.text, sizeof out.text);
        out.words = 0;
        out.length = 0;
    }
    return error;
}

bool looksLikePhrase(std::string_view text) {
    SecretBuffer<std::int32_t> points;
    std::size_t count = 0;
    if (nfkdCodePoints(text, points, count)) return false;
    std::size_t words = 0;
    std::size_t listed = 0;
    WordRange range;
    for (std::size_t at = 0; nextWord(points.data(), count, at, range);) {
        ++words;
        std::size_t length = range.end - range.start;
        if (length > kLongestWord) continue;
        WordSlot word{};
        for (std::size_t j = 0; j < length; ++j) {
            std::int32_t c = points[range.start + j];
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
            word[j] = static_cast<std::uint8_t>(c > 0 && c < 0x80 ? c : 0xFF);
        }
        std::uint32_t value = 0;
        if (valueOfWord(word, length, value)) ++listed;
        platform::secureWipe(word.data(), word.size());
    }
    return words >= 2 && listed >= 2 && 3 * listed >= 2 * words;
}

Error seedOfPhrase(const RecoveryPhrase& phrase, std::string_view passphrase,
                   std::span<std::uint8_t, kSeedSize> seed) {
    SecretBuffer<char> normal;
    std::size_t length = 0;
    Error error = nfkdText(passphrase, normal, length);
    if (error) return wrapError("the passphrase", error);
    constexpr std::string_view kSaltStart = "mnemonic";
    SecretBuffer<std::uint8_t> salt(kSaltStart.size() + length);
    if (!salt.ok(kSaltStart.size() + length)) return makeError("out of memory");
    platform::secureCopy(salt.data(), kSaltStart.data(), kSaltStart.size());
    if (length != 0) platform::secureCopy(salt.data() + kSaltStart.size(), normal.data(), length);
    pbkdf2HmacSha512({reinterpret_cast<const std::uint8_t*>(phrase.text), phrase.length},
                     salt.items, 2048, seed);
    return noError();
}
