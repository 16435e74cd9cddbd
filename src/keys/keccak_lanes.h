// Keccak-256 (Ethereum's, as keccak.h) of many 64-byte inputs at once: the uncompressed public keys
// whose digests give addresses. One Keccak-f[1600] pass hashes 1, 4 (AVX2) or 8 (AVX-512) inputs,
// in the widest variant the processor running the program supports, chosen at run time, so that
// one x86-64 program runs on every x86-64 processor. Elsewhere only the one-lane variant exists.
#pragma once

#include <array>
#include <cstddef>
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

// Messages shorter than kShortMessageLimit bytes (the RLP of an account and a nonce, 23 to 27
// bytes) in one block each, padded ahead by padShortMessage: the message, Keccak's first padding
// byte 0x01, then zeros. A search builds its inputs once and changes only what varies.
inline constexpr std::size_t kShortMessageLimit = 32;
using PaddedShort = std::array<std::uint8_t, kShortMessageLimit>;

// A message of fewer than kShortMessageLimit bytes in that form.
[[nodiscard]] PaddedShort padShortMessage(std::span<const std::uint8_t> message);

// Keccak-256 of each padded short message, as keccak256Of64 with the variant in use: the same
// width as the first hash of a search, whichever the processor gives.
void keccak256OfShort(std::span<const PaddedShort> inputs, std::span<Hash256> outputs);

// As keccak256OfShort with that variant; false, and nothing hashed, if it cannot run here.
[[nodiscard]] bool keccak256OfShortWith(KeccakLanes lanes, std::span<const PaddedShort> inputs,
                                        std::span<Hash256> outputs);
