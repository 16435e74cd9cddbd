/*
 * Stretches a password into key bytes of any length, one HMAC-sized block at a time. Each block
 * starts from the salt and its own number, then chains HMACs and XORs every link together, so
 * blocks depend on the password, salt and rounds but not on each other. The two functions share no
 * state: one goes through the HMAC of hmac.h, the other drives libsodium's SHA-256 state directly.
 */
#include "pbkdf2.h"

#include <sodium/crypto_auth_hmacsha256.h>
#include <sodium/utils.h>

#include <algorithm>

#include "hmac.h"
#include "platform.h"

void pbkdf2HmacSha512(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t rounds, std::span<std::uint8_t> out) {
    // The password is absorbed once; every round then costs two compressions, not four.
    KeyedHmacSha512 key;
    keyHmacSha512(password, key);
    std::uint8_t block[kHmacSha512Size];  // T_i, the XOR of every round's U
    std::uint8_t round[kHmacSha512Size];  // U_j
    // Blocks are numbered from 1, as the standard has it, and the number enters the HMAC as four
    // big-endian bytes. For 100 bytes of output, block 1 fills bytes 0 to 63 and block 2 the other
    // 36.
    std::uint32_t index = 1;
    for (std::size_t done = 0; done < out.size(); done += kHmacSha512Size, ++index) {
        const std::uint8_t count[4] = {
            static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
            static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
        hmacSha512(key, {salt, count}, round);
        platform::secureCopy(block, round, sizeof block);
        // U_1 was made above, so the loop runs rounds - 1 times; with one round the block is U_1
        // itself.
        for (std::uint32_t r = 1; r < rounds; ++r) {
            hmacSha512(key, {round}, round);
            for (std::size_t i = 0; i < kHmacSha512Size; ++i) block[i] ^= round[i];
        }
        std::size_t length = std::min(kHmacSha512Size, out.size() - done);
        platform::secureCopy(out.data() + done, block, length);
    }
    platform::secureWipe(&key, sizeof key);
    platform::secureWipe(block, sizeof block);
    platform::secureWipe(round, sizeof round);
}

void pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t rounds, std::span<std::uint8_t> out) {
    constexpr std::size_t kSize = crypto_auth_hmacsha256_BYTES;
    // Keyed once, copied for every round, as above.
    crypto_auth_hmacsha256_state key;
    crypto_auth_hmacsha256_init(&key, password.data(), password.size());
    crypto_auth_hmacsha256_state working;
    std::uint8_t block[kSize];
    std::uint8_t round[kSize];
    std::uint32_t index = 1;
    for (std::size_t done = 0; done < out.size(); done += kSize, ++index) {
        const std::uint8_t count[4] = {
            static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
            static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
        // Finalizing uses a state up, so each HMAC starts from a fresh copy and `key` itself must
        // stay untouched until the end.
        working = key;
        crypto_auth_hmacsha256_update(&working, salt.data(), salt.size());
        crypto_auth_hmacsha256_update(&working, count, sizeof count);
        crypto_auth_hmacsha256_final(&working, round);
        platform::secureCopy(block, round, sizeof block);
        for (std::uint32_t r = 1; r < rounds; ++r) {
            working = key;
            crypto_auth_hmacsha256_update(&working, round, sizeof round);
            crypto_auth_hmacsha256_final(&working, round);
            for (std::size_t i = 0; i < kSize; ++i) block[i] ^= round[i];
        }
        // Only the last block is cut. A 32-byte key takes exactly one block, while a 33rd byte
        // would cost all the rounds again.
        std::size_t length = std::min(kSize, out.size() - done);
        platform::secureCopy(out.data() + done, block, length);
    }
    sodium_memzero(&key, sizeof key);
    sodium_memzero(&working, sizeof working);
    platform::secureWipe(block, sizeof block);
    platform::secureWipe(round, sizeof round);
    platform::wipeVectorRegisters();
}
