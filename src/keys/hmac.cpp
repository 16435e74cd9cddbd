#include "hmac.h"

#include <sodium/core.h>
#include <sodium/utils.h>

Error startSodium() {
    // 0 the first time, 1 once started; only -1 is a failure.
    return sodium_init() < 0 ? makeError("libsodium cannot start") : noError();
}

void keyHmacSha512(std::span<const std::uint8_t> key, KeyedHmacSha512& out) {
    // libsodium hashes a key longer than a block first, and wipes its own pad and hash.
    crypto_auth_hmacsha512_init(&out.state, key.data(), key.size());
}

void hmacSha512(const KeyedHmacSha512& key,
                std::initializer_list<std::span<const std::uint8_t>> parts,
                std::span<std::uint8_t, kHmacSha512Size> out) {
    crypto_auth_hmacsha512_state working = key.state;
    for (std::span<const std::uint8_t> part : parts) {
        crypto_auth_hmacsha512_update(&working, part.data(), part.size());
    }
    crypto_auth_hmacsha512_final(&working, out.data());
    // Once for every account of a phrase batch: libsodium's wipe, which the compiler may not drop
    // either, clears the 416 bytes several times faster than a byte at a time.
    sodium_memzero(&working, sizeof working);
}
