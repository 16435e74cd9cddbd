// The part of the random source that is the same on every system: the test seam.
#include <atomic>

#include "platform/platform.h"
#include "platform/system_random.h"
#include "platform/testing.h"

namespace platform {
namespace {

std::atomic<testing::RandomSource> replacement{nullptr};

}  // namespace

Error secureRandom(std::span<std::uint8_t> out) {
    testing::RandomSource source = replacement.load(std::memory_order_acquire);
    return source ? source(out) : systemRandom(out);
}

void secureWipe(void* data, std::size_t size) {
    // Writes through a volatile pointer are observable behaviour, so they are never elided.
    volatile std::uint8_t* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void secureCopy(void* to, const void* from, std::size_t size) {
    volatile std::uint8_t* out = static_cast<volatile std::uint8_t*>(to);
    const volatile std::uint8_t* in = static_cast<const volatile std::uint8_t*>(from);
    for (std::size_t i = 0; i < size; ++i) out[i] = in[i];
}

testing::RandomSource testing::replaceRandomSource(RandomSource source) {
    return replacement.exchange(source, std::memory_order_acq_rel);
}

}  // namespace platform
