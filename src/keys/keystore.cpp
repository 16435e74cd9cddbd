#include "keystore.h"

#include <mbedtls/aes.h>
#include <sodium/crypto_pwhash_scryptsalsa208sha256.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits, either case, an optional "0x" in front, into bytes.
bool bytesFromHex(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.size() % 2 != 0) return false;
    out.resize(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

template <std::size_t N>
bool fixedFromHex(std::string_view text, std::array<std::uint8_t, N>& out) {
    std::vector<std::uint8_t> bytes;
    if (!bytesFromHex(text, bytes) || bytes.size() != N) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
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

KeystoreParse parseKeystore(std::string_view text) {
    KeystoreParse result;
    if (text.size() > kKeystoreMaxFileSize) {
        result.error = refused("larger than " + std::to_string(kKeystoreMaxFileSize / 1024) +
                               " KiB: no keystore");
        return result;
    }
    Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) {
        result.error = refused("not JSON (malformed or cut short)");
        return result;
    }
    if (!json.is_object()) {
        result.error = refused("not a JSON object");
        return result;
    }
    std::uint64_t version = 0;
    auto versionField = json.find("version");
    if (versionField == json.end()) {
        result.error = refused("\"version\" missing");
        return result;
    }
    if (!unsignedField(json, "version", version) || version != 3) {
        result.error = refused("version " + versionField->dump() + ", not 3");
        return result;
    }
    // geth writes "crypto"; files of some older tools say "Crypto".
    auto crypto = json.find("crypto");
    if (crypto == json.end()) crypto = json.find("Crypto");
    if (crypto == json.end() || !crypto->is_object()) {
        result.error = refused("\"crypto\" missing");
        return result;
    }
    result.error = readCrypto(*crypto, result.fields);
    if (result.error) return result;
    if (auto address = json.find("address"); address != json.end()) {
        std::array<std::uint8_t, 20> account{};
        if (!address->is_string() || !addressFromHex(address->get<std::string>(), account)) {
            result.error = refused("\"address\" is not 20 bytes in hex");
            return result;
        }
        result.fields.address = account;
    }
    if (const std::string* id = stringField(json, "id")) result.fields.id = *id;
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
