// Keccak-256 (Ethereum's, as keccak.h) of many 64-byte inputs at once: the uncompressed public keys
// whose digests give addresses. One Keccak-f[1600] pass hashes 1, 4 (AVX2) or 8 (AVX-512) inputs,
// in the widest variant the processor running the program supports, chosen at run time, so that
// one x86-64 program runs on every x86-64 processor. Elsewhere only the one-lane variant exists.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "keccak.h"  // Hash256

// How many 64-byte inputs one Keccak-f[1600] pass hashes at once.
enum class KeccakLanes : int { One = 1, Four = 4, Eight = 8 };

// The variant in use: the widest this processor supports, chosen once at first use.
[[nodiscard]] KeccakLanes keccakLanesInUse();

// Whether this processor (and build) can run that variant.
[[nodiscard]] bool keccakLanesSupported(KeccakLanes lanes);

// For tests and the bench: use that variant from now on; false (and no change) if unsupported.
[[nodiscard]] bool forceKeccakLanes(KeccakLanes lanes);

// Keccak-256 of each 64-byte input into the output of the same index; any count, outputs.size() ==
// inputs.size(). Thread-safe.
void keccak256Of64(std::span<const std::array<std::uint8_t, 64>> inputs,
                   std::span<Hash256> outputs);

// As keccak256Of64, with that variant whatever the one in use (for the bench, which times each
// side by side); false, and nothing hashed, if the processor or build cannot run it.
[[nodiscard]] bool keccak256Of64With(KeccakLanes lanes,
                                     std::span<const std::array<std::uint8_t, 64>> inputs,
                                     std::span<Hash256> outputs);
