// A stand-in with the interface of the multi-lane Keccak: every input hashed by the scalar Keccak.
#include "keccak_lanes.h"

KeccakLanes keccakLanesInUse() { return KeccakLanes::One; }

bool keccakLanesSupported(KeccakLanes lanes) { return lanes == KeccakLanes::One; }

bool forceKeccakLanes(KeccakLanes lanes) { return lanes == KeccakLanes::One; }

void keccak256Of64(std::span<const std::array<std::uint8_t, 64>> inputs,
                   std::span<Hash256> outputs) {
    for (std::size_t i = 0; i < inputs.size(); ++i) outputs[i] = keccak256(inputs[i]);
}
