// The part of the random source that is the same on every system: the test seam.
#include <atomic>

#include "platform.h"
#include "system_random.h"
#include "testing.h"

namespace platform {
namespace {

// Supplies random bytes and clears secrets from memory and from vector registers. Requests for
// random bytes go to a replacement source when one is installed and to the system's otherwise; the
// atomic pointer below is the only state kept here, and null in it means the system's source. The
// wiping and copying functions keep no state and work a byte at a time through volatile pointers,
// while the register wipe picks its instructions by architecture and by what the processor
// supports.
std::atomic<testing::RandomSource> replacement{nullptr};

}  // namespace

// Loads the pointer once, so the test and the call see the same source even if another thread
// swaps it in between. The source's error goes back to the caller unchanged.
Error secureRandom(std::span<std::uint8_t> out) {
    testing::RandomSource source = replacement.load(std::memory_order_acquire);
    return source ? source(out) : systemRandom(out);
}

void secureWipe(void* data, std::size_t size) {
    // Writes through a volatile pointer are observable behaviour, so they are never elided.
    volatile std::uint8_t* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// Volatile access keeps the compiler from turning the loop into a library copy, which could leave
// the bytes in vector registers. It runs forward, so `to` must not lie inside the source range:
// copying three bytes of "abcd" one place up gives "aaaa".
void secureCopy(void* to, const void* from, std::size_t size) {
    volatile std::uint8_t* out = static_cast<volatile std::uint8_t*>(to);
    const volatile std::uint8_t* in = static_cast<const volatile std::uint8_t*>(from);
    for (std::size_t i = 0; i < size; ++i) out[i] = in[i];
}

namespace {

#if defined(__x86_64__)
// Past the sixteen that vzeroall clears, the C library's copies use these where they are.
[[gnu::target("avx512f")]] void wipeUpperVectorRegisters() {
    // Faults on a processor without AVX-512F, so the caller checks first.
    asm volatile(
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
            : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",
              "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}
#endif

}  // namespace

void wipeVectorRegisters() {
#if defined(__x86_64__)
    // The vector registers are the caller's to lose: none keeps its value across a call, but for
    // xmm6 to xmm15 on Windows, which the compiler saves and restores around this for us.
    if (__builtin_cpu_supports("avx512f")) wipeUpperVectorRegisters();
    // The order of preference matters: pxor in this encoding leaves the bits above the low 128 as
    // they were, so it is enough only where AVX is absent.
    if (__builtin_cpu_supports("avx")) {
        asm volatile("vzeroall" ::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    } else {
        asm volatile(
            "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
            "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
            "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
            "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
            "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
            "pxor %%xmm15, %%xmm15" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                  "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    }
#elif defined(__aarch64__)
    // Sixteen byte lanes fill each 128-bit register. The clobber list makes the compiler preserve
    // what the calling convention reserves in v8 to v15.
    asm volatile(
        "movi v0.16b, #0\n\tmovi v1.16b, #0\n\tmovi v2.16b, #0\n\tmovi v3.16b, #0\n\t"
        "movi v4.16b, #0\n\tmovi v5.16b, #0\n\tmovi v6.16b, #0\n\tmovi v7.16b, #0\n\t"
        "movi v8.16b, #0\n\tmovi v9.16b, #0\n\tmovi v10.16b, #0\n\tmovi v11.16b, #0\n\t"
        "movi v12.16b, #0\n\tmovi v13.16b, #0\n\tmovi v14.16b, #0\n\tmovi v15.16b, #0\n\t"
        "movi v16.16b, #0\n\tmovi v17.16b, #0\n\tmovi v18.16b, #0\n\tmovi v19.16b, #0\n\t"
        "movi v20.16b, #0\n\tmovi v21.16b, #0\n\tmovi v22.16b, #0\n\tmovi v23.16b, #0\n\t"
        "movi v24.16b, #0\n\tmovi v25.16b, #0\n\tmovi v26.16b, #0\n\tmovi v27.16b, #0\n\t"
        "movi v28.16b, #0\n\tmovi v29.16b, #0\n\tmovi v30.16b, #0\n\tmovi v31.16b, #0" ::
            : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12",
              "v13", "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24",
              "v25", "v26", "v27", "v28", "v29", "v30", "v31");
#endif
}

// Returns the previous source so the caller can put it back; null brings back the system's. The
// release half pairs with the acquire load in secureRandom, making the source's prior set-up
// visible there.
testing::RandomSource testing::replaceRandomSource(RandomSource source) {
    return replacement.exchange(source, std::memory_order_acq_rel);
}

}  // namespace platform
