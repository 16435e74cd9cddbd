// PBKDF2 (RFC 8018, section 5.2) with HMAC-SHA512 as its pseudorandom function: how BIP-39
// stretches a recovery phrase into its seed. libsodium has no PBKDF2 of its own; this is built on
// its HMAC.
#pragma once

#include <cstdint>
#include <span>

// Fills `out` (any length) with the key PBKDF2-HMAC-SHA512 derives from `password` and `salt` in
// `rounds` rounds (at least 1). The password's keyed state and every block on the way are wiped.
// libsodium must be started.
void pbkdf2HmacSha512(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t rounds, std::span<std::uint8_t> out);

// The same with HMAC-SHA256, as keystore files of the pbkdf2 kind ("prf": "hmac-sha256") derive
// their key.
void pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t rounds, std::span<std::uint8_t> out);
