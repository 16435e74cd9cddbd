// Keccak-256 as Ethereum uses it: the Keccak-f[1600] sponge with a rate of 136 bytes and Keccak's
// original padding (0x01 ... 0x80). This is not FIPS 202 SHA3-256, which pads with 0x06 and so
// gives different digests.
#pragma once

#include <array>
#include <cstdint>
#include <span>

using Hash256 = std::array<std::uint8_t, 32>;

[[nodiscard]] Hash256 keccak256(std::span<const std::uint8_t> data);
