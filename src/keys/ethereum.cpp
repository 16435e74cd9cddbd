#include "ethereum.h"

#include <mutex>

#include "keccak.h"
#include "platform.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void toHex(const std::uint8_t* bytes, std::size_t size, char* out) {
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
}

// The value of each lowercase hexadecimal digit, 0xFF for every other byte: a check of a whole
// batch reads every stored key through this, so it is one load a character, without branches.
constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0xFF);
    for (int i = 0; i < 16; ++i)
        values[static_cast<unsigned char>(kHexDigits[i])] = static_cast<std::uint8_t>(i);
    return values;
}();

// One context for the single-wallet functions, made on first use. Contexts are safe to share
// between threads for key creation once randomized.
const secp256k1_context* sharedContext(Error& error) {
    static std::mutex mutex;
    static CurveContext context;
    std::lock_guard lock(mutex);
    if (!context) {
        CurveContextResult made = newCurveContext();
        if (made.error) {
            error = made.error;
            return nullptr;
        }
        context = std::move(made.context);
    }
    return context.get();
}

WalletResult walletWith(const secp256k1_context* context, const std::uint8_t* key) {
    Wallet wallet{std::string(kAddressTextLength, '\0'), std::string(kPrivateKeyTextLength, '\0')};
    if (!deriveWalletText(context, key, wallet.address.data(), wallet.privateKey.data())) {
        return {{}, makeError("invalid private key: not a secp256k1 secret")};
    }
    return {std::move(wallet), noError()};
}

}  // namespace

CurveContextResult newCurveContext() {
    CurveContext context(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    std::uint8_t seed[32];
    Error error = platform::secureRandom(seed);
    if (error) return {nullptr, error};
    // Randomizing only fails for a seed the library rejects, which 32 random bytes never are.
    int randomized = secp256k1_context_randomize(context.get(), seed);
    platform::secureWipe(seed, sizeof seed);
    if (!randomized) return {nullptr, makeError("cannot randomize the curve context")};
    return {std::move(context), noError()};
}

void checksumAddress(const std::uint8_t* account, char* out) {
    char lower[40];
    toHex(account, 20, lower);
    Hash256 hash = keccak256({reinterpret_cast<const std::uint8_t*>(lower), sizeof lower});
    for (std::size_t i = 0; i < 40; ++i) {
        std::uint8_t nibble = (i % 2 == 0) ? hash[i / 2] >> 4 : hash[i / 2] & 0x0F;
        char digit = lower[i];
        out[i] = (digit >= 'a' && nibble >= 8) ? static_cast<char>(digit - 'a' + 'A') : digit;
    }
}

bool deriveAddressText(const secp256k1_context* context, const std::uint8_t* key, char* address) {
    secp256k1_pubkey publicKey;
    if (!secp256k1_ec_pubkey_create(context, &publicKey, key)) return false;
    std::uint8_t point[65];
    std::size_t pointSize = sizeof point;
    secp256k1_ec_pubkey_serialize(context, point, &pointSize, &publicKey,
                                  SECP256K1_EC_UNCOMPRESSED);
    // The account is the last 20 bytes of the digest of X and Y, without the 0x04 form byte.
    Hash256 hash = keccak256({point + 1, 64});
    address[0] = '0';
    address[1] = 'x';
    checksumAddress(hash.data() + 12, address + 2);
    return true;
}

bool deriveWalletText(const secp256k1_context* context, const std::uint8_t* key, char* address,
                      char* privateKey) {
    if (!deriveAddressText(context, key, address)) return false;
    toHex(key, 32, privateKey);
    return true;
}

bool privateKeyFromText(std::string_view text, std::uint8_t* key) {
    if (text.size() != kPrivateKeyTextLength) return false;
    std::uint8_t invalid = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        std::uint8_t high = kDigitValues[static_cast<unsigned char>(text[2 * i])];
        std::uint8_t low = kDigitValues[static_cast<unsigned char>(text[2 * i + 1])];
        invalid |= (high | low) & 0xF0;
        key[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    }
    if (invalid) platform::secureWipe(key, 32);
    return invalid == 0;
}

bool isValidSecret(const std::uint8_t* key) {
    // The static context serves checks that need no precomputed tables and no randomization; the
    // library compares in constant time, as befits a secret.
    return secp256k1_ec_seckey_verify(secp256k1_context_static, key) == 1;
}

Error drawPrivateKey(const secp256k1_context* context, std::uint8_t* key) {
    do {
        Error error = platform::secureRandom({key, 32});
        if (error) return wrapError("failed to generate private key", error);
    } while (!secp256k1_ec_seckey_verify(context, key));  // 0, or n or more: draw again
    return noError();
}

WalletResult walletFromPrivateKey(const PrivateKey& key) {
    Error error;
    const secp256k1_context* context = sharedContext(error);
    if (!context) return {{}, error};
    return walletWith(context, key.data());
}

WalletResult walletFromPrivateKeyText(std::string_view privateKeyText) {
    PrivateKey key;
    if (!privateKeyFromText(privateKeyText, key.data())) {
        return {{}, makeError("invalid private key: want 64 hexadecimal digits")};
    }
    WalletResult result = walletFromPrivateKey(key);
    platform::secureWipe(key.data(), key.size());
    return result;
}

WalletResult generateRandomWallet() {
    Error error;
    const secp256k1_context* context = sharedContext(error);
    if (!context) return {{}, wrapError("failed to generate private key", error)};
    PrivateKey key;
    error = drawPrivateKey(context, key.data());
    if (error) return {{}, error};
    WalletResult result = walletWith(context, key.data());
    platform::secureWipe(key.data(), key.size());
    if (result.error) return {{}, wrapError("failed to generate private key", result.error)};
    return result;
}
