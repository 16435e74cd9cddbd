// src/keys/keccak_lanes.h
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include "keccak.h"   // Hash256
enum class KeccakLanes : int { One = 1, Four = 4, Eight = 8 };
[[nodiscard]] KeccakLanes keccakLanesInUse();            // widest this CPU supports, chosen at first use
[[nodiscard]] bool keccakLanesSupported(KeccakLanes lanes);
[[nodiscard]] bool forceKeccakLanes(KeccakLanes lanes);  // tests/bench; false if unsupported
// Keccak-256 of each 64-byte input into the output of the same index; any count. Thread-safe.
void keccak256Of64(std::span<const std::array<std::uint8_t, 64>> inputs, std::span<Hash256> outputs);
