// The variants' kernels behind keccak_lanes.h, for its dispatch only. Each hashes `groups` groups
// of its width: inputs are 64 bytes each, back to back, outputs 32 bytes each, back to back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keccak_constants.h"

// The padding of a 64-byte message in Keccak's 136-byte block: 0x01 right after it (lane 8) and
// 0x80 in the block's last byte (the top of lane 16).
inline constexpr std::uint64_t kKeccakPadFirst = 0x01;
inline constexpr std::uint64_t kKeccakPadLast = 0x8000000000000000;

void keccak256Of64x1(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups);
// The same for short messages: inputs are 32 bytes each, already holding the message and its first
// padding byte (keccak_lanes.h's PaddedShort), so only the block's last byte is added here.
void keccak256OfShortx1(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups);

#if defined(__x86_64__)
#define QUILLMERE_KECCAK_X86 1
// AVX2 and AVX-512F: call only where the processor has them (keccakLanesSupported).
void keccak256Of64x4(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups);
void keccak256Of64x8(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups);
void keccak256OfShortx4(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups);
void keccak256OfShortx8(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups);
#endif
