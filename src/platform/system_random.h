// The operating system's own random source, implemented once per system.
#pragma once

#include <cstdint>
#include <span>

#include "error.h"

namespace platform {

[[nodiscard]] Error systemRandom(std::span<std::uint8_t> out);

}  // namespace platform
