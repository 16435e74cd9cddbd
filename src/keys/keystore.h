// Keystore files (Web3 Secret Storage, version 3): the encrypted form of a private key that geth,
// Foundry, ethers and MetaMask open. A key derived from the password (scrypt, or PBKDF2 for files
// of other tools) encrypts the key with AES-128-CTR, and a Keccak-256 MAC over the derived key's
// second half and the ciphertext tells a wrong password from a right one.
#pragma once

#include <secp256k1.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "keccak.h"

// A file larger than this is refused unread: a keystore is well under a kilobyte.
inline constexpr std::size_t kKeystoreMaxFileSize = 64 * 1024;
// What a file's scrypt parameters may ask for (128·r·n + 128·r·p bytes) before it is refused.
inline constexpr std::uint64_t kKeystoreMaxScryptMemory = std::uint64_t{1} << 30;
// The most PBKDF2 rounds a file may ask for.
inline constexpr std::uint64_t kKeystoreMaxPbkdf2Rounds = 10'000'000;
inline constexpr std::size_t kKeystoreDerivedSize = 32;

enum class KdfKind { Scrypt, Pbkdf2 };

// The derivation a file names: every file with the same parameters and salt shares its derived
// key, so a batch is opened with one derivation.
struct KdfParams {
    KdfKind kind = KdfKind::Scrypt;
    std::uint64_t n = 0;       // scrypt's cost, a power of two above 1
    std::uint32_t r = 0;       // scrypt's block size
    std::uint32_t p = 0;       // scrypt's parallelism
    std::uint32_t rounds = 0;  // PBKDF2's count ("c")
    std::uint32_t dklen = 32;  // at least 32; only the first 32 bytes are used
    std::vector<std::uint8_t> salt;
    bool operator==(const KdfParams&) const = default;
};

// The two settings this program writes with: standard (scrypt n=262144, r=8, p=1, as geth) and
// light (n=4096, r=8, p=6, as geth's --lightkdf). `salt` is left empty for the caller.
[[nodiscard]] KdfParams standardScrypt();
[[nodiscard]] KdfParams lightScrypt();

// What a keystore file says, none of it secret.
struct KeystoreFields {
    KdfParams kdf;
    std::array<std::uint8_t, 16> iv{};
    std::array<std::uint8_t, 32> ciphertext{};
    Hash256 mac{};
    std::optional<std::array<std::uint8_t, 20>> address;  // when the file has "address"
    std::string id;
};

struct KeystoreParse {
    KeystoreFields fields;
    Error error;  // why the text is no keystore this program opens, in a few words
};

// Reads a keystore file's text (of any tool: "crypto" or "Crypto", scrypt or pbkdf2 with
// hmac-sha256, with or without "address", any id and salt). Refuses, with the reason and without
// allocating what the file asks for: a text over kKeystoreMaxFileSize, malformed or truncated JSON,
// a version other than 3, another cipher, kdf or prf, scrypt n not a power of two above 1, r or p
// of 0, scrypt memory over kKeystoreMaxScryptMemory (saying how much), more PBKDF2 rounds than
// kKeystoreMaxPbkdf2Rounds, a dklen below 32, fields missing or of the wrong form.
[[nodiscard]] KeystoreParse parseKeystore(std::string_view text);
// The same into `fields`, whose buffers (the salt, the id) are reused. On an error `fields` holds
// nothing to use.
[[nodiscard]] Error parseKeystoreInto(std::string_view text, KeystoreFields& fields);

// What a reader of many keystore files keeps from one to the next, so that a file costs no
// allocation: the JSON parser's buffers. One a thread.
class KeystoreParser {
public:
    KeystoreParser();
    ~KeystoreParser();
    KeystoreParser(KeystoreParser&&) noexcept;
    KeystoreParser& operator=(KeystoreParser&&) noexcept;
    struct State;

private:
    friend Error parseKeystoreInto(std::string_view, KeystoreFields&, KeystoreParser&);
    std::unique_ptr<State> state_;  // made at the first text
};
// parseKeystoreInto through `parser`'s buffers.
[[nodiscard]] Error parseKeystoreInto(std::string_view text, KeystoreFields& fields,
                                      KeystoreParser& parser);

// Derives the key of `params` from `password` into `derived` (kKeystoreDerivedSize bytes, a
// secret buffer of the caller's). The parameters must be ones parseKeystore accepts (the two
// settings above are). libsodium must be started. An error only when the library fails (out of
// memory for scrypt's table).
[[nodiscard]] Error deriveKeystoreKey(std::span<const std::uint8_t> password,
                                      const KdfParams& params,
                                      std::span<std::uint8_t, kKeystoreDerivedSize> derived);

// Whether `derived` opens `fields`: its MAC matches.
[[nodiscard]] bool keystoreMacMatches(const KeystoreFields& fields,
                                      std::span<const std::uint8_t, kKeystoreDerivedSize> derived);

// Decrypts the key of `fields` under `derived` into `key` (32 bytes of a secret buffer). Does not
// check the MAC: ask keystoreMacMatches first.
void openKeystoreKey(const KeystoreFields& fields,
                     std::span<const std::uint8_t, kKeystoreDerivedSize> derived,
                     std::span<std::uint8_t, 32> key);

// The random parts of one file: its IV and the 16 bytes of its UUID.
struct KeystoreNonces {
    std::array<std::uint8_t, 16> iv{};
    std::array<std::uint8_t, 16> uuid{};
};
// Draws fresh nonces from the secure source.
[[nodiscard]] Error drawKeystoreNonces(KeystoreNonces& out);

// The file text, as geth writes it (one line, lowercase hex, a UUID v4 as "id"), of `key` sealed
// under `derived` with `params` (whose salt is the batch's) and `nonces`, for the account
// `address`. The key is read only: nothing of it or of `derived` stays anywhere but the text's
// ciphertext.
[[nodiscard]] std::string sealKeystore(const KdfParams& params,
                                       std::span<const std::uint8_t, kKeystoreDerivedSize> derived,
                                       const KeystoreNonces& nonces,
                                       std::span<const std::uint8_t, 32> key,
                                       std::span<const std::uint8_t, 20> address);

// A short description of the derivation, as the success line says it: "scrypt n=262144" or
// "pbkdf2 c=262144".
[[nodiscard]] std::string describeKdf(const KdfParams& params);

// The 40 lowercase hexadecimal digits of `address`; and back, taking either case and an optional
// "0x" (false for anything else).
[[nodiscard]] std::string addressHex(std::span<const std::uint8_t, 20> address);
[[nodiscard]] bool addressFromHex(std::string_view text, std::array<std::uint8_t, 20>& out);

// The 20-byte account of `key` under `context`; false, writing nothing, when `key` is not a valid
// secret (zero, or the group order n or more).
[[nodiscard]] bool accountOfKey(const secp256k1_context* context,
                                std::span<const std::uint8_t, 32> key,
                                std::array<std::uint8_t, 20>& out);
