// HMAC-SHA512 from libsodium, keyed once and then used for many messages: what BIP-32 derives every
// key with, and what PBKDF2 stretches a recovery phrase with.
#pragma once

#include <sodium/crypto_auth_hmacsha512.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "error.h"

inline constexpr std::size_t kHmacSha512Size = 64;

// Starts libsodium, as the library asks before its first use: once per batch or command, never per
// key. Safe to call again, and from several threads. An error only when the library cannot start.
[[nodiscard]] Error startSodium();

// An HMAC-SHA512 key already absorbed: both padded halves of the key hashed into the state, so a
// message costs only its own hashing. Plain bytes, for a SecretBuffer: it stands for the key.
struct KeyedHmacSha512 {
    crypto_auth_hmacsha512_state state;
};

// Absorbs `key`, of any length, into `out`. libsodium must be started.
void keyHmacSha512(std::span<const std::uint8_t> key, KeyedHmacSha512& out);

// The HMAC under `key` of `parts` one after another, into `out` (which may be one of the parts).
// Works on a copy of the keyed state, wiped afterwards, so `key` is only read: many threads may
// share it.
void hmacSha512(const KeyedHmacSha512& key,
                std::initializer_list<std::span<const std::uint8_t>> parts,
                std::span<std::uint8_t, kHmacSha512Size> out);
