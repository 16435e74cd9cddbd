// What every Keccak of ours shares, the one-input sponge and the lanes alike: the round constants
// of Keccak-f[1600] and the byte order of a lane.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr std::uint64_t kKeccakRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Lanes are little-endian whatever the machine's byte order.
inline std::uint64_t loadKeccakLane(const std::uint8_t* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t lane;
        std::memcpy(&lane, bytes, sizeof lane);
        return lane;
    }
    std::uint64_t lane = 0;
    for (int i = 7; i >= 0; --i) lane = (lane << 8) | bytes[i];
    return lane;
}
