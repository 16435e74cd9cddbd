#include "keccak.h"

#include <bit>
#include <cstring>

#include "keccak_constants.h"

namespace {

constexpr std::size_t kRate = 136;

// Rotation offsets and lane order of the combined rho and pi steps, walking the lanes from (1, 0).
constexpr int kRho[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                          27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kPi[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                         15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// The loops have constant bounds and index constant tables: unrolled, every index is known at
// compile time and the state lives in registers, which makes the permutation about three times
// faster than the rolled loops.
#if defined(__GNUC__) && !defined(__clang__)
#define QUILLMERE_UNROLL(n) _Pragma("GCC unroll 25")
#elif defined(__clang__)
#define QUILLMERE_UNROLL(n) _Pragma("unroll")
#else
#define QUILLMERE_UNROLL(n)
#endif

void keccakF1600(std::uint64_t lanes[25]) {
    // A local copy that nothing else can alias, so that the compiler may keep it in registers.
    std::uint64_t state[25];
    std::memcpy(state, lanes, sizeof state);
    for (std::uint64_t roundConstant : kKeccakRoundConstants) {
        // theta
        std::uint64_t column[5];
        QUILLMERE_UNROLL(5)
        for (int x = 0; x < 5; ++x) {
            column[x] = state[x] ^ state[x + 5] ^ state[x + 10] ^ state[x + 15] ^ state[x + 20];
        }
        QUILLMERE_UNROLL(5)
        for (int x = 0; x < 5; ++x) {
            std::uint64_t d = column[(x + 4) % 5] ^ std::rotl(column[(x + 1) % 5], 1);
            QUILLMERE_UNROLL(5)
            for (int y = 0; y < 25; y += 5) state[y + x] ^= d;
        }
        // rho and pi
        std::uint64_t carried = state[1];
        QUILLMERE_UNROLL(24)
        for (int i = 0; i < 24; ++i) {
            std::uint64_t next = state[kPi[i]];
            state[kPi[i]] = std::rotl(carried, kRho[i]);
            carried = next;
        }
        // chi
        QUILLMERE_UNROLL(5)
        for (int y = 0; y < 25; y += 5) {
            std::uint64_t row[5];
            QUILLMERE_UNROLL(5)
            for (int x = 0; x < 5; ++x) row[x] = state[y + x];
            QUILLMERE_UNROLL(5)
            for (int x = 0; x < 5; ++x)
                state[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
        }
        // iota
        state[0] ^= roundConstant;
    }
    std::memcpy(lanes, state, sizeof state);
}

void absorbBlock(std::uint64_t state[25], const std::uint8_t* block) {
    for (std::size_t i = 0; i < kRate / 8; ++i) state[i] ^= loadKeccakLane(block + 8 * i);
    keccakF1600(state);
}

}  // namespace

Hash256 keccak256(std::span<const std::uint8_t> data) {
    std::uint64_t state[25] = {};
    std::size_t offset = 0;
    for (; data.size() - offset >= kRate; offset += kRate) absorbBlock(state, data.data() + offset);

    std::uint8_t last[kRate] = {};
    std::size_t remaining = data.size() - offset;
    if (remaining > 0) std::memcpy(last, data.data() + offset, remaining);
    last[remaining] ^= 0x01;
    last[kRate - 1] ^= 0x80;
    absorbBlock(state, last);

    Hash256 digest;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<std::uint8_t>(state[i / 8] >> (8 * (i % 8)));
    }
    return digest;
}
