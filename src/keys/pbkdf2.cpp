#include "pbkdf2.h"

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
    std::uint32_t index = 1;
    for (std::size_t done = 0; done < out.size(); done += kHmacSha512Size, ++index) {
        const std::uint8_t count[4] = {
            static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
            static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
        hmacSha512(key, {salt, count}, round);
        platform::secureCopy(block, round, sizeof block);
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
