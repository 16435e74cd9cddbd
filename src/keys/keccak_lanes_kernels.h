// The variants' kernels behind keccak_lanes.h, for its dispatch only. Each hashes `groups` groups
// of its width: inputs are 64 bytes each, back to back, outputs 32 bytes each, back to back.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint64_t kKeccakRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// The padding of a 64-byte message in Keccak's 136-byte block: 0x01 right after it (lane 8) and
// 0x80 in the block's last byte (the top of lane 16).
inline constexpr std::uint64_t kKeccakPadFirst = 0x01;
inline constexpr std::uint64_t kKeccakPadLast = 0x8000000000000000;

void keccak256Of64x1(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups);

#if defined(__x86_64__)
#define QUILLMERE_KECCAK_X86 1
// AVX2 and AVX-512F: call only where the processor has them (keccakLanesSupported).
void keccak256Of64x4(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups);
void keccak256Of64x8(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups);
#endif
