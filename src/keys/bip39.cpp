#include "bip39.h"

#include <sodium/crypto_hash_sha256.h>

#include <algorithm>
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

// Quotation marks around the phrase, straight or typographic: no word of the list holds one.
bool isQuote(std::int32_t c) {
    return c == '"' || c == '\'' || c == '`' || c == 0xAB || c == 0xBB ||
           (c >= 0x2018 && c <= 0x201F);
}

// What parts two words of a phrase as people copy it: white space, a comma or a semicolon between
// words, and the quotes (or a list's brackets) around them.
bool partsPhraseWords(std::int32_t c) {
    return partsWords(c) || c == ',' || c == ';' || c == '[' || c == ']' || isQuote(c);
}

// Where the words begin: past a leading label that ends in a colon ("Secret Recovery Phrase:"),
// unless the colon ends a number ("1:"), a grid's numbering.
std::size_t pastLabel(const std::int32_t* points, std::size_t count) {
    // The label stands on the first line that holds anything: a colon on a later one (a note
    // after the phrase) labels nothing.
    std::size_t colon = 0;
    bool text = false;
    for (; colon < count && points[colon] != ':'; ++colon) {
        bool lineEnds = points[colon] == '\n' || points[colon] == '\r' || points[colon] == 0x85 ||
                        points[colon] == 0x2028 || points[colon] == 0x2029;
        if (lineEnds && text) return 0;
        text = text || !partsPhraseWords(points[colon]);
    }
    if (colon == count) return 0;
    std::size_t digits = colon;
    while (digits > 0 && isDigit(points[digits - 1])) --digits;
    bool numbering = digits < colon && (digits == 0 || partsPhraseWords(points[digits - 1]) ||
                                        points[digits - 1] == '(');
    return numbering ? 0 : colon + 1;
}

// Where a word starts in [start, end): past a grid's numbering ("1", "1.", "12)", "(3)", "4:"),
// so that a token that is numbering alone starts at its end and holds no word. The number into
// `number` (0 for none).
std::size_t pastNumbering(const std::int32_t* points, std::size_t start, std::size_t end,
                          std::size_t& number) {
    number = 0;
    std::size_t i = start;
    if (i < end && points[i] == '(') ++i;
    std::size_t digits = i;
    std::size_t value = 0;
    while (i < end && isDigit(points[i])) {
        value = std::min<std::size_t>(10 * value + static_cast<std::size_t>(points[i] - '0'), 1000);
        ++i;
    }
    if (i == digits) return start;
    if (i < end && points[i] != '.' && points[i] != ')' && points[i] != ':') return start;
    number = value;
    return i == end ? end : i + 1;
}

// The words of a phrase's code points, one at a time: [start, end) of each, label and numbering
// left out, and the number the grid gives it (0 for none).
struct WordRange {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t number = 0;
};
struct WordCursor {
    std::size_t at = 0;
    bool started = false;
    std::size_t pending = 0;  // a number standing alone, for the word after it
};
bool nextWord(const std::int32_t* points, std::size_t count, WordCursor& cursor, WordRange& out) {
    std::size_t& at = cursor.at;
    if (!cursor.started) {
        at = pastLabel(points, count);
        cursor.started = true;
    }
    while (at < count) {
        while (at < count && partsPhraseWords(points[at])) ++at;
        std::size_t start = at;
        while (at < count && !partsPhraseWords(points[at])) ++at;
        if (start == at) return false;
        std::size_t number = 0;
        start = pastNumbering(points, start, at, number);
        if (start < at) {
            out = {start, at, number != 0 ? number : cursor.pending};
            cursor.pending = 0;
            return true;
        }
        cursor.pending = number;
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
    std::array<bool, kMostWords> numbered{};
    bool inGrid = true;  // every word numbered, each number 1 to `words` once
    for (WordCursor cursor; nextWord(points.data(), count, cursor, range);) {
        ++words;
        bool fresh = range.number >= 1 && range.number <= kMostWords && !numbered[range.number - 1];
        if (fresh) numbered[range.number - 1] = true;
        inGrid = inGrid && fresh;
    }
    for (std::size_t i = 0; i < words && i < kMostWords; ++i) inGrid = inGrid && numbered[i];
    if (!allowedWordCount(words)) {
        platform::secureWipe(out.text, sizeof out.text);
        return makeError((words == 0 ? std::string("no words")
                                     : std::to_string(words) + (words == 1 ? " word" : " words")) +
                         ", expected the 12, 15, 18, 21 or 24 words of a recovery phrase");
    }

    std::uint8_t bits[kMostBytes] = {};
    WordSlot word{};
    std::size_t order = 0;
    for (WordCursor cursor; !error && nextWord(points.data(), count, cursor, range); ++order) {
        // A grid copied row by row from its columns ("1 legal 7 worth ...") is read by its numbers.
        std::size_t position = inGrid ? range.number - 1 : order;
        std::size_t length = range.end - range.start;
        bool english = true;
        // The first character that no word of the list holds (a digit, a stop, a hyphen): ASCII,
        // so it may be named, as a word may not.
        std::int32_t stray = 0;
        word.fill(0);
        for (std::size_t j = 0; j < length; ++j) {
            std::int32_t c = points[range.start + j];
            english = english && c > 0 && c < 0x80;
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (stray == 0 && c > 0x20 && c < 0x7F && !letter) stray = c;
        }
        for (std::size_t j = 0; j < length && j < kLongestWord; ++j) {
            std::int32_t c = points[range.start + j];
            // Lower case without a branch on the letter; whatever is not ASCII matches nothing.
            auto byte = static_cast<std::uint8_t>(c > 0 && c < 0x80 ? c : 0xFF);
            std::uint8_t upper = static_cast<std::uint8_t>(byte - 'A') < 26;
            word[j] = static_cast<std::uint8_t>(byte | (upper << 5));
        }
        std::uint32_t value = 0;
        if (length > kLongestWord || !valueOfWord(word, length, value)) {
            std::string why = " is not in the BIP-39 English word list";
            if (!english) {
                why =
                    " is not English: Quillmere reads phrases of the BIP-39 English word list only";
            } else if (isDigit(stray)) {
                why = " holds a digit, and the words of the list are letters alone";
            } else if (stray != 0) {
                why = " holds \"" + std::string(1, static_cast<char>(stray)) +
                      "\", and the words of the list are letters alone";
            }
            error = makeError("word " + std::to_string(position + 1) + why);
            break;
        }
        putWord(bits, position, value);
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
    // The whole words in their order, also where only their first four letters were given.
    for (std::size_t position = 0; !error && position < words; ++position) {
        append(out, word, wordOfValue(getWord(bits, position), word));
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
    for (WordCursor cursor; nextWord(points.data(), count, cursor, range);) {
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
