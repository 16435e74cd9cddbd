// Seams that only tests use: the shipped program never calls these.
#pragma once

#include <cstdint>
#include <span>

#include "error.h"

namespace platform::testing {

using RandomSource = Error (*)(std::span<std::uint8_t> out);

// Makes secureRandom call `source` instead of the operating system; nullptr puts the operating
// system back. Gives the source that was in place. The source may be called from several threads.
RandomSource replaceRandomSource(RandomSource source);

}  // namespace platform::testing
