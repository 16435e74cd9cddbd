#include "keystore.h"

#include <mbedtls/aes.h>
#include <simdjson.h>
#include <sodium/crypto_pwhash_scryptsalsa208sha256.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "ethereum.h"
#include "pbkdf2.h"
#include "platform.h"
#include "secret.h"

namespace {

using Json = nlohmann::json;

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) {
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
}

// The hexadecimal digits of `text` without an optional "0x" in front; false when what is left is
// no whole number of bytes.
bool hexDigitsOf(std::string_view& text) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    return text.size() % 2 == 0;
}

// Each character's value as a hexadecimal digit of either case; 0xFF for any other.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
    std::array<std::uint8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
        int value = hexDigitValue(static_cast<char>(c));
        values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(value < 0 ? 0xFF : value);
    }
    return values;
}();

// Decodes digits.size() / 2 bytes into `out`; false when a character is no hexadecimal digit
// (then `out` holds nothing to use). A table and no branch a digit: a folder check decodes a
// hundred bytes a file.
bool decodeHex(std::string_view digits, std::uint8_t* out) {
    std::uint8_t invalid = 0;
    for (std::size_t i = 0; i < digits.size() / 2; ++i) {
        std::uint8_t high = kHexValues[static_cast<unsigned char>(digits[2 * i])];
        std::uint8_t low = kHexValues[static_cast<unsigned char>(digits[2 * i + 1])];
        invalid |= (high | low) & 0xF0;
        out[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    }
    return invalid == 0;
}

// Hexadecimal digits, either case, an optional "0x" in front, into bytes.
bool bytesFromHex(std::string_view text, std::vector<std::uint8_t>& out) {
    if (!hexDigitsOf(text)) return false;
    out.resize(text.size() / 2);
    return decodeHex(text, out.data());
}

template <std::size_t N>
bool fixedFromHex(std::string_view text, std::array<std::uint8_t, N>& out) {
    if (!hexDigitsOf(text) || text.size() != 2 * N) return false;
    std::array<std::uint8_t, N> bytes{};
    if (!decodeHex(text, bytes.data())) return false;
    out = bytes;
    return true;
}

// A field that must be a string; nullptr when it is missing or no string.
const std::string* stringField(const Json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

// A field that must be a whole number of at least 0; false when it is missing or anything else.
bool unsignedField(const Json& object, const char* name, std::uint64_t& out) {
    auto found = object.find(name);
    if (found == object.end()) return false;
    if (found->is_number_unsigned()) {
        out = found->get<std::uint64_t>();
        return true;
    }
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(found->get<std::int64_t>());
        return true;
    }
    return false;
}

Error refused(std::string why) { return makeError(std::move(why)); }

// How much memory scrypt's parameters ask for, in MiB rounded up, for the refusal's words. A file's
// figures may be far beyond 64 bits, so only these words are in floating point, never the test.
std::string mebibytes(std::uint64_t n, std::uint64_t r, std::uint64_t p) {
    double mib = std::ceil(128.0 * static_cast<double>(r) *
                           (static_cast<double>(n) + static_cast<double>(p)) / 1048576.0);
    char text[64];
    std::snprintf(text, sizeof text, "%.0f MiB", mib);
    return text;
}

// Whether 128·r·n + 128·r·p stays within the limit, without overflow: r is a 32-bit figure and n
// and p are checked against the limit first, so their sum times 128·r is compared by division.
bool scryptMemoryFits(std::uint64_t n, std::uint64_t r, std::uint64_t p) {
    if (n > kKeystoreMaxScryptMemory || p > kKeystoreMaxScryptMemory) return false;
    std::uint64_t perUnit = 128 * r;  // at most 2^39
    return n + p <= kKeystoreMaxScryptMemory / perUnit;
}

Error readScrypt(const Json& params, KdfParams& out) {
    std::uint64_t n = 0, r = 0, p = 0;
    if (!unsignedField(params, "n", n)) return refused("scrypt \"n\" missing or not a number");
    if (!unsignedField(params, "r", r)) return refused("scrypt \"r\" missing or not a number");
    if (!unsignedField(params, "p", p)) return refused("scrypt \"p\" missing or not a number");
    if (n < 2 || (n & (n - 1)) != 0) {
        return refused("scrypt n=" + std::to_string(n) + " is not a power of two above 1");
    }
    if (r == 0) return refused("scrypt r=0");
    if (p == 0) return refused("scrypt p=0");
    if (r > std::numeric_limits<std::uint32_t>::max() ||
        p > std::numeric_limits<std::uint32_t>::max() || !scryptMemoryFits(n, r, p)) {
        return refused("scrypt n=" + std::to_string(n) + ", r=" + std::to_string(r) +
                       ", p=" + std::to_string(p) + " would need " + mebibytes(n, r, p) +
                       " of memory (128·r·n + 128·r·p bytes), more than the 1024 MiB allowed");
    }
    out.kind = KdfKind::Scrypt;
    out.n = n;
    out.r = static_cast<std::uint32_t>(r);
    out.p = static_cast<std::uint32_t>(p);
    return noError();
}

Error readPbkdf2(const Json& params, KdfParams& out) {
    const std::string* prf = stringField(params, "prf");
    if (prf == nullptr) return refused("pbkdf2 \"prf\" missing");
    if (*prf != "hmac-sha256") return refused("pbkdf2 prf \"" + *prf + "\" is not hmac-sha256");
    std::uint64_t rounds = 0;
    if (!unsignedField(params, "c", rounds)) return refused("pbkdf2 \"c\" missing or not a number");
    if (rounds == 0) return refused("pbkdf2 c=0");
    if (rounds > kKeystoreMaxPbkdf2Rounds) {
        return refused("pbkdf2 c=" + std::to_string(rounds) + " is more than the " +
                       std::to_string(kKeystoreMaxPbkdf2Rounds) + " rounds allowed");
    }
    out.kind = KdfKind::Pbkdf2;
    out.rounds = static_cast<std::uint32_t>(rounds);
    return noError();
}

Error readCrypto(const Json& crypto, KeystoreFields& out) {
    const std::string* cipher = stringField(crypto, "cipher");
    if (cipher == nullptr) return refused("\"cipher\" missing");
    if (*cipher != "aes-128-ctr") return refused("cipher \"" + *cipher + "\" is not aes-128-ctr");
    auto cipherParams = crypto.find("cipherparams");
    if (cipherParams == crypto.end() || !cipherParams->is_object())
        return refused("\"cipherparams\" missing");
    const std::string* iv = stringField(*cipherParams, "iv");
    if (iv == nullptr || !fixedFromHex(*iv, out.iv))
        return refused("\"iv\" is not 16 bytes in hex");
    const std::string* ciphertext = stringField(crypto, "ciphertext");
    if (ciphertext == nullptr || !fixedFromHex(*ciphertext, out.ciphertext))
        return refused("\"ciphertext\" is not 32 bytes in hex");
    const std::string* mac = stringField(crypto, "mac");
    if (mac == nullptr || !fixedFromHex(*mac, out.mac))
        return refused("\"mac\" is not 32 bytes in hex");

    const std::string* kdf = stringField(crypto, "kdf");
    if (kdf == nullptr) return refused("\"kdf\" missing");
    auto params = crypto.find("kdfparams");
    if (params == crypto.end() || !params->is_object()) return refused("\"kdfparams\" missing");
    Error error;
    if (*kdf == "scrypt") {
        error = readScrypt(*params, out.kdf);
    } else if (*kdf == "pbkdf2") {
        error = readPbkdf2(*params, out.kdf);
    } else {
        return refused("kdf \"" + *kdf + "\" is neither scrypt nor pbkdf2");
    }
    if (error) return error;
    std::uint64_t dklen = 0;
    if (!unsignedField(*params, "dklen", dklen))
        return refused("\"dklen\" missing or not a number");
    if (dklen < 32) return refused("dklen=" + std::to_string(dklen) + " is less than 32");
    // Only the first 32 bytes are ever used; a longer key is derived no further.
    out.kdf.dklen = static_cast<std::uint32_t>(std::min<std::uint64_t>(dklen, 1u << 20));
    const std::string* salt = stringField(*params, "salt");
    if (salt == nullptr || !bytesFromHex(*salt, out.kdf.salt))
        return refused("\"salt\" is not hex");
    return noError();
}

// ---- The quick reading ----------------------------------------------------------------------
// A keystore that opens is read by simdjson, a parser some ten times quicker than the whole
// reading's, whose document is walked into its fields: a folder of a million files is read at the
// speed of its files. Anything the quick reading is unsure of (a refusal of any kind, a backslash
// anywhere, a field given twice, "Crypto", a field of another type than a sound file has) sends
// the text to the whole-document reading above, which alone says why a file is refused: its words
// stay the same whichever reading saw the file first, and a file is accepted only as that reading
// accepts it. No tool writes an escape into a keystore; leaving every text with one to the whole
// reading keeps the two parsers' handling of escapes (a lone surrogate, say) out of the verdict.

enum class Place : std::uint8_t { Top, Crypto, CipherParams, KdfParams, Other };

enum class Field : std::uint8_t {
    None,  // no key pending (a value in an array, or the document itself)
    Ignored,
    Version,
    Crypto,
    Address,
    Id,
    Cipher,
    CipherParams,
    Ciphertext,
    Kdf,
    KdfParams,
    Mac,
    Iv,
    N,
    R,
    P,
    C,
    Dklen,
    Salt,
    Prf,
    Count
};

// Takes the document's values in order, as events, into the fields of a sound keystore; false from
// any event, or from finish(), sends the text to the whole reading.
class QuickReader {
public:
    explicit QuickReader(KeystoreFields& out) : out_(out) {}

    // Whether the fields read make a keystore this program opens; `out_` holds them then.
    bool finish() {
        if (depth_ != 0 || !seen(Field::Version) || version_ != 3 || !seen(Field::Crypto) ||
            !seen(Field::Cipher) || !aes_ || !seen(Field::CipherParams) || !seen(Field::Iv) ||
            !seen(Field::Ciphertext) || !seen(Field::Mac) || !seen(Field::Kdf) ||
            !seen(Field::KdfParams) || !seen(Field::Dklen) || !seen(Field::Salt)) {
            return false;
        }
        KdfParams& kdf = out_.kdf;
        if (scrypt_) {
            if (!seen(Field::N) || !seen(Field::R) || !seen(Field::P)) return false;
            if (n_ < 2 || (n_ & (n_ - 1)) != 0 || r_ == 0 || p_ == 0) return false;
            if (r_ > std::numeric_limits<std::uint32_t>::max() ||
                p_ > std::numeric_limits<std::uint32_t>::max() || !scryptMemoryFits(n_, r_, p_)) {
                return false;
            }
            kdf.kind = KdfKind::Scrypt;
            kdf.n = n_;
            kdf.r = static_cast<std::uint32_t>(r_);
            kdf.p = static_cast<std::uint32_t>(p_);
            kdf.rounds = 0;
        } else {
            if (!seen(Field::Prf) || !sha256_ || !seen(Field::C)) return false;
            if (c_ == 0 || c_ > kKeystoreMaxPbkdf2Rounds) return false;
            kdf.kind = KdfKind::Pbkdf2;
            kdf.n = 0;
            kdf.r = 0;
            kdf.p = 0;
            kdf.rounds = static_cast<std::uint32_t>(c_);
        }
        if (dklen_ < 32) return false;
        kdf.dklen = static_cast<std::uint32_t>(std::min<std::uint64_t>(dklen_, 1u << 20));
        if (!seen(Field::Address)) out_.address.reset();
        if (!seen(Field::Id)) out_.id.clear();
        return true;
    }

    // Any value none of our fields may have: null, true, false, a negative or a fraction.
    bool otherScalar() { return scalar(); }
    bool number_unsigned(std::uint64_t value) {
        Field field = take();
        switch (field) {
            case Field::Version: version_ = value; return true;
            case Field::N: n_ = value; return true;
            case Field::R: r_ = value; return true;
            case Field::P: p_ = value; return true;
            case Field::C: c_ = value; return true;
            case Field::Dklen: dklen_ = value; return true;
            default: return untracked(field);
        }
    }
    bool string(std::string_view text) {
        Field field = take();
        switch (field) {
            case Field::Address: {
                std::array<std::uint8_t, 20> account{};
                if (!fixedFromHex(text, account)) return false;
                out_.address = account;
                return true;
            }
            case Field::Id: out_.id.assign(text); return true;
            case Field::Cipher: aes_ = text == "aes-128-ctr"; return aes_;
            case Field::Ciphertext: return fixedFromHex(text, out_.ciphertext);
            case Field::Mac: return fixedFromHex(text, out_.mac);
            case Field::Iv: return fixedFromHex(text, out_.iv);
            case Field::Kdf: scrypt_ = text == "scrypt"; return scrypt_ || text == "pbkdf2";
            case Field::Prf: sha256_ = text == "hmac-sha256"; return sha256_;
            case Field::Salt: return bytesFromHex(text, out_.kdf.salt);
            default: return untracked(field);
        }
    }
    bool start_object() {
        Field field = take();
        Place place = Place::Other;
        if (depth_ == 0) {
            place = Place::Top;
        } else if (field == Field::Crypto) {
            place = Place::Crypto;
        } else if (field == Field::CipherParams) {
            place = Place::CipherParams;
        } else if (field == Field::KdfParams) {
            place = Place::KdfParams;
        } else if (!untracked(field)) {
            return false;
        }
        return enter(place);
    }
    bool end_object() { return leave(); }
    bool start_array() {
        Field field = take();
        return depth_ > 0 && untracked(field) && enter(Place::Other);
    }
    bool end_array() { return leave(); }
    bool key(std::string_view name) {
        Field field = fieldOf(name);
        if (field == Field::Count) return false;  // "Crypto": the whole reading decides
        if (field != Field::Ignored) {
            auto bit = std::uint32_t{1} << static_cast<unsigned>(field);
            if ((seen_ & bit) != 0) return false;  // given twice: the whole reading decides
            seen_ |= bit;
        }
        pending_ = field;
        return true;
    }

private:
    [[nodiscard]] bool seen(Field field) const {
        return (seen_ & (std::uint32_t{1} << static_cast<unsigned>(field))) != 0;
    }
    Field take() {
        Field field = pending_;
        pending_ = Field::None;
        return field;
    }
    // A value where a field of ours has another type, or the document itself, goes to the whole
    // reading; values of other keys and in arrays are passed over.
    bool untracked(Field field) const {
        return depth_ > 0 && (field == Field::Ignored || field == Field::None);
    }
    bool scalar() { return untracked(take()); }
    bool enter(Place place) {
        if (depth_ < kTracked) places_[depth_] = place;
        ++depth_;
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }
    [[nodiscard]] Place place() const {
        return depth_ == 0 || depth_ > kTracked ? Place::Other : places_[depth_ - 1];
    }
    Field fieldOf(std::string_view name) const {
        switch (place()) {
            case Place::Top:
                if (name == "version") return Field::Version;
                if (name == "crypto") return Field::Crypto;
                if (name == "Crypto") return Field::Count;
                if (name == "address") return Field::Address;
                if (name == "id") return Field::Id;
                return Field::Ignored;
            case Place::Crypto:
                if (name == "cipher") return Field::Cipher;
                if (name == "cipherparams") return Field::CipherParams;
                if (name == "ciphertext") return Field::Ciphertext;
                if (name == "kdf") return Field::Kdf;
                if (name == "kdfparams") return Field::KdfParams;
                if (name == "mac") return Field::Mac;
                return Field::Ignored;
            case Place::CipherParams: return name == "iv" ? Field::Iv : Field::Ignored;
            case Place::KdfParams:
                if (name == "n") return Field::N;
                if (name == "r") return Field::R;
                if (name == "p") return Field::P;
                if (name == "c") return Field::C;
                if (name == "dklen") return Field::Dklen;
                if (name == "salt") return Field::Salt;
                if (name == "prf") return Field::Prf;
                return Field::Ignored;
            case Place::Other: return Field::Ignored;
        }
        return Field::Ignored;
    }

    static constexpr std::size_t kTracked = 3;  // the top, "crypto", and the two parameter objects
    static_assert(static_cast<unsigned>(Field::Count) <= 32);
    KeystoreFields& out_;
    Place places_[kTracked]{};
    std::size_t depth_ = 0;
    Field pending_ = Field::None;
    std::uint32_t seen_ = 0;
    std::uint64_t version_ = 0, n_ = 0, r_ = 0, p_ = 0, c_ = 0, dklen_ = 0;
    bool aes_ = false, scrypt_ = false, sha256_ = false;
};

// Hands `element` and everything in it to `reader` as events, in the document's order.
bool walk(simdjson::dom::element element, QuickReader& reader) {
    using simdjson::dom::element_type;
    switch (element.type()) {
        case element_type::OBJECT:
            if (!reader.start_object()) return false;
            for (simdjson::dom::key_value_pair field : simdjson::dom::object(element)) {
                if (!reader.key(field.key) || !walk(field.value, reader)) return false;
            }
            return reader.end_object();
        case element_type::ARRAY:
            if (!reader.start_array()) return false;
            for (simdjson::dom::element item : simdjson::dom::array(element)) {
                if (!walk(item, reader)) return false;
            }
            return reader.end_array();
        case element_type::STRING: return reader.string(std::string_view(element));
        case element_type::UINT64: return reader.number_unsigned(std::uint64_t(element));
        case element_type::INT64: {
            std::int64_t value = std::int64_t(element);
            return value < 0 ? reader.otherScalar()
                             : reader.number_unsigned(static_cast<std::uint64_t>(value));
        }
        case element_type::DOUBLE:
        case element_type::BOOL:
        case element_type::NULL_VALUE: return reader.otherScalar();
    }
    return false;
}

}  // namespace

// The parser and the padded copy of the text it reads: simdjson reads a few bytes past a text's
// end, so each text is copied into a buffer with room after it.
struct KeystoreParser::State {
    simdjson::dom::parser parser;
    std::vector<char> padded;
};

KeystoreParser::KeystoreParser() = default;
KeystoreParser::~KeystoreParser() = default;
KeystoreParser::KeystoreParser(KeystoreParser&&) noexcept = default;
KeystoreParser& KeystoreParser::operator=(KeystoreParser&&) noexcept = default;

namespace {

// Reads a sound keystore quickly into `out`; false sends the text to the whole reading (`out` may
// then hold part of the file's fields).
bool readQuickly(std::string_view text, KeystoreFields& out,
                 std::unique_ptr<KeystoreParser::State>& state) {
    if (text.find('\\') != std::string_view::npos) return false;
    try {
        if (!state) state = std::make_unique<KeystoreParser::State>();
        std::vector<char>& padded = state->padded;
        if (padded.size() < text.size() + simdjson::SIMDJSON_PADDING) {
            padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
        }
        std::copy(text.begin(), text.end(), padded.begin());
        std::fill_n(padded.begin() + static_cast<std::ptrdiff_t>(text.size()),
                    simdjson::SIMDJSON_PADDING, '\0');
        simdjson::dom::element document;
        if (state->parser.parse(padded.data(), text.size(), false).get(document)) {
            return false;
        }
        QuickReader reader(out);
        return walk(document, reader) && reader.finish();
    } catch (...) {
        return false;
    }
}

}  // namespace

KdfParams standardScrypt() {
    KdfParams params;
    params.n = 262144;
    params.r = 8;
    params.p = 1;
    return params;
}

KdfParams lightScrypt() {
    KdfParams params;
    params.n = 4096;
    params.r = 8;
    params.p = 6;
    return params;
}

Error parseKeystoreInto(std::string_view text, KeystoreFields& fields) {
    KeystoreParser parser;
    return parseKeystoreInto(text, fields, parser);
}

Error parseKeystoreInto(std::string_view text, KeystoreFields& fields, KeystoreParser& parser) {
    if (text.size() > kKeystoreMaxFileSize) {
        return refused("larger than " + std::to_string(kKeystoreMaxFileSize / 1024) +
                       " KiB: no keystore");
    }
    if (readQuickly(text, fields, parser.state_)) return noError();
    fields = KeystoreFields{};
    Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) {
        return refused("not JSON (malformed or cut short)");
    }
    if (!json.is_object()) {
        return refused("not a JSON object");
    }
    std::uint64_t version = 0;
    auto versionField = json.find("version");
    if (versionField == json.end()) {
        return refused("\"version\" missing");
    }
    if (!unsignedField(json, "version", version) || version != 3) {
        return refused("version " + versionField->dump() + ", not 3");
    }
    // geth writes "crypto"; files of some older tools say "Crypto".
    auto crypto = json.find("crypto");
    if (crypto == json.end()) crypto = json.find("Crypto");
    if (crypto == json.end() || !crypto->is_object()) {
        return refused("\"crypto\" missing");
    }
    if (Error error = readCrypto(*crypto, fields)) return error;
    if (auto address = json.find("address"); address != json.end()) {
        std::array<std::uint8_t, 20> account{};
        if (!address->is_string() || !addressFromHex(address->get<std::string>(), account)) {
            return refused("\"address\" is not 20 bytes in hex");
        }
        fields.address = account;
    }
    if (const std::string* id = stringField(json, "id")) fields.id = *id;
    return noError();
}

KeystoreParse parseKeystore(std::string_view text) {
    KeystoreParse result;
    result.error = parseKeystoreInto(text, result.fields);
    return result;
}

Error deriveKeystoreKey(std::span<const std::uint8_t> password, const KdfParams& params,
                        std::span<std::uint8_t, kKeystoreDerivedSize> derived) {
    // A longer dklen only adds bytes after the 32 we use: both derivations end in PBKDF2, whose
    // blocks do not depend on the length asked for, so the first 32 bytes are the same.
    // libsodium takes no null pointer, even for nothing.
    static std::uint8_t empty = 0;
    const std::uint8_t* passwordBytes = password.empty() ? &empty : password.data();
    const std::uint8_t* saltBytes = params.salt.empty() ? &empty : params.salt.data();
    if (params.kind == KdfKind::Pbkdf2) {
        pbkdf2HmacSha256(password, params.salt, params.rounds, derived);
        return noError();
    }
    int failed = crypto_pwhash_scryptsalsa208sha256_ll(passwordBytes, password.size(), saltBytes,
                                                       params.salt.size(), params.n, params.r,
                                                       params.p, derived.data(), derived.size());
    platform::wipeVectorRegisters();
    if (failed != 0) return makeError("scrypt failed (out of memory)");
    return noError();
}

bool keystoreMacMatches(const KeystoreFields& fields,
                        std::span<const std::uint8_t, kKeystoreDerivedSize> derived) {
    std::uint8_t message[16 + 32];
    platform::secureCopy(message, derived.data() + 16, 16);
    std::copy(fields.ciphertext.begin(), fields.ciphertext.end(), message + 16);
    Hash256 mac = keccak256(message);
    platform::secureWipe(message, sizeof message);
    // Not a secret comparison: the MAC is in the file for all to see.
    return mac == fields.mac;
}

namespace {

// AES-128-CTR under the derived key's first half: the same for sealing and opening.
void aes128Ctr(std::span<const std::uint8_t, kKeystoreDerivedSize> derived,
               const std::array<std::uint8_t, 16>& iv, const std::uint8_t* in, std::uint8_t* out) {
    // The round keys and the keystream are as secret as the key: on the stack for one file, and
    // wiped before the stack goes back, as the phrase's PBKDF2 keeps its blocks. (Pages of their
    // own for every file would cost more system calls than the file itself.)
    struct State {
        mbedtls_aes_context aes;
        unsigned char counter[16];
        unsigned char stream[16];
    } s;
    mbedtls_aes_init(&s.aes);
    // Only fails for a key size other than 128, 192 or 256 bits.
    (void)mbedtls_aes_setkey_enc(&s.aes, derived.data(), 128);
    std::copy(iv.begin(), iv.end(), s.counter);
    std::size_t offset = 0;
    (void)mbedtls_aes_crypt_ctr(&s.aes, 32, &offset, s.counter, s.stream, in, out);
    mbedtls_aes_free(&s.aes);
    platform::secureWipe(&s, sizeof s);
    platform::wipeVectorRegisters();
}

}  // namespace

void openKeystoreKey(const KeystoreFields& fields,
                     std::span<const std::uint8_t, kKeystoreDerivedSize> derived,
                     std::span<std::uint8_t, 32> key) {
    aes128Ctr(derived, fields.iv, fields.ciphertext.data(), key.data());
}

Error drawKeystoreNonces(KeystoreNonces& out) {
    std::uint8_t bytes[32];
    Error error = platform::secureRandom(bytes);
    if (error) return wrapError("failed to draw a keystore's IV and id", error);
    std::copy(bytes, bytes + 16, out.iv.begin());
    std::copy(bytes + 16, bytes + 32, out.uuid.begin());
    return noError();
}

std::string sealKeystore(const KdfParams& params,
                         std::span<const std::uint8_t, kKeystoreDerivedSize> derived,
                         const KeystoreNonces& nonces, std::span<const std::uint8_t, 32> key,
                         std::span<const std::uint8_t, 20> address) {
    KeystoreFields fields;
    aes128Ctr(derived, nonces.iv, key.data(), fields.ciphertext.data());
    std::uint8_t message[16 + 32];
    platform::secureCopy(message, derived.data() + 16, 16);
    std::copy(fields.ciphertext.begin(), fields.ciphertext.end(), message + 16);
    Hash256 mac = keccak256(message);
    platform::secureWipe(message, sizeof message);

    // A UUID of version 4 (random), variant 1.
    std::array<std::uint8_t, 16> uuid = nonces.uuid;
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);

    // geth's own order of fields, and its one line.
    std::string text;
    text.reserve(560);
    text += "{\"address\":\"";
    appendHex(text, address);
    text += "\",\"crypto\":{\"cipher\":\"aes-128-ctr\",\"ciphertext\":\"";
    appendHex(text, fields.ciphertext);
    text += "\",\"cipherparams\":{\"iv\":\"";
    appendHex(text, nonces.iv);
    text += "\"},\"kdf\":\"scrypt\",\"kdfparams\":{\"dklen\":32,\"n\":";
    text += std::to_string(params.n);
    text += ",\"p\":";
    text += std::to_string(params.p);
    text += ",\"r\":";
    text += std::to_string(params.r);
    text += ",\"salt\":\"";
    appendHex(text, params.salt);
    text += "\"},\"mac\":\"";
    appendHex(text, mac);
    text += "\"},\"id\":\"";
    std::span<const std::uint8_t> id(uuid);
    appendHex(text, id.subspan(0, 4));
    text += '-';
    appendHex(text, id.subspan(4, 2));
    text += '-';
    appendHex(text, id.subspan(6, 2));
    text += '-';
    appendHex(text, id.subspan(8, 2));
    text += '-';
    appendHex(text, id.subspan(10, 6));
    text += "\",\"version\":3}";
    return text;
}

std::string describeKdf(const KdfParams& params) {
    if (params.kind == KdfKind::Pbkdf2) return "pbkdf2 c=" + std::to_string(params.rounds);
    return "scrypt n=" + std::to_string(params.n);
}

std::string addressHex(std::span<const std::uint8_t, 20> address) {
    std::string text;
    appendHex(text, address);
    return text;
}

bool addressFromHex(std::string_view text, std::array<std::uint8_t, 20>& out) {
    return fixedFromHex(text, out);
}

bool accountOfKey(const secp256k1_context* context, std::span<const std::uint8_t, 32> key,
                  std::array<std::uint8_t, 20>& out) {
    secp256k1_pubkey publicKey;
    if (!secp256k1_ec_pubkey_create(context, &publicKey, key.data())) return false;
    std::uint8_t serialized[65];
    std::size_t length = sizeof serialized;
    secp256k1_ec_pubkey_serialize(context, serialized, &length, &publicKey,
                                  SECP256K1_EC_UNCOMPRESSED);
    // The account is the last 20 bytes of the hash of the point without its 0x04 tag.
    Hash256 hash = keccak256({serialized + 1, 64});
    std::copy(hash.begin() + 12, hash.end(), out.begin());
    return true;
}
