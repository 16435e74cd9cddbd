// One wallet: a secp256k1 key pair rendered as its EIP-55 address text and its private-key text.
#pragma once

#include <secp256k1.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"

// The value of a hexadecimal digit of either case, 0 to 15; -1 for any other character.
[[nodiscard]] constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x" and 40 hexadecimal digits in EIP-55 mixed case.
inline constexpr std::size_t kAddressTextLength = 42;
// The private scalar as 64 lowercase hexadecimal digits, big-endian, no "0x".
inline constexpr std::size_t kPrivateKeyTextLength = 64;

using PrivateKey = std::array<std::uint8_t, 32>;

struct Wallet {
    std::string address;
    std::string privateKey;
};

struct WalletResult {
    Wallet wallet;
    Error error;
};

struct CurveContextDeleter {
    void operator()(secp256k1_context* context) const { secp256k1_context_destroy(context); }
};
using CurveContext = std::unique_ptr<secp256k1_context, CurveContextDeleter>;

struct CurveContextResult {
    CurveContext context;
    Error error;
};

// A libsecp256k1 context randomized from the secure source, as the library advises against side
// channels. Fails only when the random source does (the message is the source's).
[[nodiscard]] CurveContextResult newCurveContext();

// Writes the address text of `key` (exactly kAddressTextLength characters). Gives false, writing
// nothing, when `key` is not a valid secret (zero, or the group order n or more).
[[nodiscard]] bool deriveAddressText(const secp256k1_context* context, const std::uint8_t* key,
                                     char* address);

// Writes the address text (exactly kAddressTextLength characters) and the private-key text
// (exactly kPrivateKeyTextLength) of `key`. Gives false, writing nothing, when `key` is not a
// valid secret (zero, or the group order n or more).
[[nodiscard]] bool deriveWalletText(const secp256k1_context* context, const std::uint8_t* key,
                                    char* address, char* privateKey);

// The EIP-55 checksummed form of a 20-byte account: 40 characters, no "0x".
void checksumAddress(const std::uint8_t* account, char* out);

// Draws 32 bytes from the secure source until they make a valid secret. The error, when the source
// fails, is "failed to generate private key: " and the source's message.
[[nodiscard]] Error drawPrivateKey(const secp256k1_context* context, std::uint8_t* key);

// Reads a private key in its stored form, 64 lowercase hexadecimal digits, into the 32 bytes of
// `key`. Gives false, with `key` wiped, for any other text. It does not ask whether the number is
// a valid secret.
[[nodiscard]] bool privateKeyFromText(std::string_view text, std::uint8_t* key);

// Whether 32 big-endian bytes are a valid secret: not zero, and below the group order n. Needs no
// curve context, so it draws no random bytes.
[[nodiscard]] bool isValidSecret(const std::uint8_t* key);

// The wallet of a given private key; an error for an invalid secret.
[[nodiscard]] WalletResult walletFromPrivateKey(const PrivateKey& key);
// The same from a stored private-key text (64 lowercase hexadecimal digits), so stored keys can
// be checked.
[[nodiscard]] WalletResult walletFromPrivateKeyText(std::string_view privateKeyText);

// A fresh wallet from the operating system's secure random source. On failure both texts are empty
// and the message is "failed to generate private key: " and the cause.
[[nodiscard]] WalletResult generateRandomWallet();
