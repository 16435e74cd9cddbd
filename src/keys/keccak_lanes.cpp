/*
 * Hashes batches of fixed-size messages with Keccak-256, several at a time where the processor
 * allows it. A batch call settles on a variant, either the process-wide one held in an atomic or
 * one the caller names, and looks up its pair of kernels and their width. The batch is then cut
 * into groups of that width, and the kernel turns each group of inputs into digests in the same
 * order. The one-lane kernels are here too, built from the round body that the vector kernels also
 * include. Short messages take the same path but must be padded before they are handed in.
 */
#include "keccak_lanes.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>

#include "keccak_lanes_kernels.h"

// PaddedShort is the same type as Hash256, so the second check covers the short inputs as well.
static_assert(sizeof(std::array<std::uint8_t, 64>) == 64 && sizeof(Hash256) == 32,
              "the kernels read and write the spans' elements back to back");

namespace {

// Low byte first, the inverse of loadKeccakLane: the lane 0x0102030405060708 is written as 08 07
// 06 05 04 03 02 01.
void storeLane(std::uint8_t* bytes, std::uint64_t lane) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(lane >> (8 * i));
}

// 0 until the variant is chosen, then its width.
std::atomic<int> chosenLanes{0};

// Goes from widest to narrowest, so the first hit is the answer; one lane needs no check.
KeccakLanes widestSupported() {
    for (KeccakLanes lanes : {KeccakLanes::Eight, KeccakLanes::Four}) {
        if (keccakLanesSupported(lanes)) return lanes;
    }
    return KeccakLanes::One;
}

using Kernel = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

// Both kernels must take exactly `width` inputs per group, and `width` may not exceed 8, the size
// of hashWith's spare buffers.
struct Variant {
    Kernel kernel;      // of 64-byte inputs
    Kernel shortInput;  // of PaddedShort ones
    std::size_t width;
};

// A variant that this build lacks falls back to the one lane, which every build has.
Variant variantOf(KeccakLanes lanes) {
    switch (lanes) {
        case KeccakLanes::One: return {keccak256Of64x1, keccak256OfShortx1, 1};
#ifdef QUILLMERE_KECCAK_X86
        case KeccakLanes::Four: return {keccak256Of64x4, keccak256OfShortx4, 4};
        case KeccakLanes::Eight: return {keccak256Of64x8, keccak256OfShortx8, 8};
#else
        default: break;
#endif
    }
    return {keccak256Of64x1, keccak256OfShortx1, 1};
}

// With 11 inputs and a width of 4, the first call hashes 2 groups (8 inputs); the 3 left over go
// into `rest`, one more group is hashed, and 3 of its 4 digests are copied out.
template <std::size_t Size>
void hashWith(Kernel kernel, std::size_t width,
              std::span<const std::array<std::uint8_t, Size>> inputs, std::span<Hash256> outputs) {
    // The kernels get bare pointers and a group count, so only this equality keeps their writes
    // inside `outputs`.
    assert(inputs.size() == outputs.size());
    const auto* in = reinterpret_cast<const std::uint8_t*>(inputs.data());
    auto* out = reinterpret_cast<std::uint8_t*>(outputs.data());
    const std::size_t groups = inputs.size() / width;
    if (groups > 0) kernel(in, out, groups);
    // The last, partial group goes through the same kernel, filled up with zeros.
    const std::size_t done = groups * width;
    const std::size_t left = inputs.size() - done;
    // An empty batch also ends here, with no kernel called.
    if (left == 0) return;
    // Sized for the widest variant; a narrower kernel reads and writes only the first `width`
    // entries.
    std::array<std::uint8_t, Size> rest[8] = {};
    Hash256 restOut[8];
    std::copy(inputs.begin() + static_cast<std::ptrdiff_t>(done), inputs.end(), rest);
    kernel(reinterpret_cast<const std::uint8_t*>(rest), restOut[0].data(), 1);
    // Digests of the zero filler are dropped, since `outputs` has no room for them.
    std::copy(restOut, restOut + left, outputs.begin() + static_cast<std::ptrdiff_t>(done));
}

void hashWith(KeccakLanes lanes, std::span<const std::array<std::uint8_t, 64>> inputs,
              std::span<Hash256> outputs) {
    const Variant variant = variantOf(lanes);
    hashWith<64>(variant.kernel, variant.width, inputs, outputs);
}

void hashShortWith(KeccakLanes lanes, std::span<const PaddedShort> inputs,
                   std::span<Hash256> outputs) {
    const Variant variant = variantOf(lanes);
    hashWith<32>(variant.shortInput, variant.width, inputs, outputs);
}

}  // namespace

// The one-lane variant: the message is one block whose padding and zero lanes are constants, so
// the first round folds much of itself away; the last round computes only the four lanes read.
void keccak256Of64x1(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups) {
// The operations keccak_round.inc is written in, here on plain 64-bit integers; the vector kernels
// define the same names on their registers. They stay defined through keccak256OfShortx1.
#define KR_LANE std::uint64_t
#define KR_COLUMN(c, v, w, x, y, z) const std::uint64_t c = v ^ w ^ x ^ y ^ z
#define KR_THETA(d, l, r) const std::uint64_t d = l ^ std::rotl(r, 1)
#define KR_MIX(a, d) ((a) ^ (d))
#define KR_ROL(v, n) std::rotl(v, n)
#define KR_CHI(a, b, c) ((a) ^ (~(b) & (c)))
#define KR_IOTA(a, k) ((a) ^ (k))
    for (std::size_t group = 0; group < groups; ++group) {
        const std::uint8_t* in = inputs + 64 * group;
        // Absorbing XORs the block into an all-zero state, so the block's lanes can simply be the
        // starting state.
        std::uint64_t a0 = loadKeccakLane(in), a1 = loadKeccakLane(in + 8),
                      a2 = loadKeccakLane(in + 16), a3 = loadKeccakLane(in + 24),
                      a4 = loadKeccakLane(in + 32), a5 = loadKeccakLane(in + 40),
                      a6 = loadKeccakLane(in + 48), a7 = loadKeccakLane(in + 56),
                      a8 = kKeccakPadFirst, a9 = 0, a10 = 0, a11 = 0, a12 = 0, a13 = 0, a14 = 0,
                      a15 = 0, a16 = kKeccakPadLast, a17 = 0, a18 = 0, a19 = 0, a20 = 0, a21 = 0,
                      a22 = 0, a23 = 0, a24 = 0;
        {
            const std::uint64_t roundConstant = kKeccakRoundConstants[0];
#include "keccak_round.inc"
        }
        // Rounds 1 to 22; with the first and last on their own that makes Keccak's 24.
        for (int round = 1; round < 23; ++round) {
            const std::uint64_t roundConstant = kKeccakRoundConstants[round];
#include "keccak_round.inc"
        }
        {
            const std::uint64_t roundConstant = kKeccakRoundConstants[23];
#include "keccak_round.inc"
        }
        std::uint8_t* out = outputs + 32 * group;
        storeLane(out, a0);
        storeLane(out + 8, a1);
        storeLane(out + 16, a2);
        storeLane(out + 24, a3);
    }
}

// The short messages' one lane: lanes 0..3 from the input, the rest of the block constant (the
// macros are keccak256Of64x1's).
void keccak256OfShortx1(const std::uint8_t* inputs, std::uint8_t* outputs, std::size_t groups) {
    for (std::size_t group = 0; group < groups; ++group) {
        const std::uint8_t* in = inputs + 32 * group;
        // No kKeccakPadFirst here, because the input already carries the 0x01: after a 23-byte
        // message it is the top byte of a2.
        std::uint64_t a0 = loadKeccakLane(in), a1 = loadKeccakLane(in + 8),
                      a2 = loadKeccakLane(in + 16), a3 = loadKeccakLane(in + 24), a4 = 0, a5 = 0,
                      a6 = 0, a7 = 0, a8 = 0, a9 = 0, a10 = 0, a11 = 0, a12 = 0, a13 = 0, a14 = 0,
                      a15 = 0, a16 = kKeccakPadLast, a17 = 0, a18 = 0, a19 = 0, a20 = 0, a21 = 0,
                      a22 = 0, a23 = 0, a24 = 0;
        {
            const std::uint64_t roundConstant = kKeccakRoundConstants[0];
#include "keccak_round.inc"
        }
        for (int round = 1; round < 23; ++round) {
            const std::uint64_t roundConstant = kKeccakRoundConstants[round];
#include "keccak_round.inc"
        }
        {
            const std::uint64_t roundConstant = kKeccakRoundConstants[23];
#include "keccak_round.inc"
        }
        std::uint8_t* out = outputs + 32 * group;
        storeLane(out, a0);
        storeLane(out + 8, a1);
        storeLane(out + 16, a2);
        storeLane(out + 24, a3);
    }
}
#undef KR_LANE
#undef KR_COLUMN
#undef KR_THETA
#undef KR_MIX
#undef KR_ROL
#undef KR_CHI
#undef KR_IOTA

bool keccakLanesSupported(KeccakLanes lanes) {
    switch (lanes) {
        case KeccakLanes::One: return true;
#ifdef QUILLMERE_KECCAK_X86
        // gcc's (and clang's) answer covers the operating system too: AVX2 counts only when XCR0
        // says the OS saves the YMM state, AVX-512F only when it saves the opmask and ZMM state.
        case KeccakLanes::Four: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
        // The init call is needed if this runs before static constructors have, and does no harm
        // when repeated.
        case KeccakLanes::Eight: __builtin_cpu_init(); return __builtin_cpu_supports("avx512f");
#else
        default: return false;
#endif
    }
    // Reached only by a value that is none of the enumerators, such as a cast 2.
    return false;
}

KeccakLanes keccakLanesInUse() {
    // Relaxed order is enough: the number itself is all that threads share through this atomic.
    int lanes = chosenLanes.load(std::memory_order_relaxed);
    if (lanes != 0) return static_cast<KeccakLanes>(lanes);
    // Threads that meet here at once all choose the same; a variant forced meanwhile stays.
    int expected = 0;
    // Writes only while the value is still 0, so the load below returns whichever choice got in
    // first.
    chosenLanes.compare_exchange_strong(expected, static_cast<int>(widestSupported()),
                                        std::memory_order_relaxed);
    return static_cast<KeccakLanes>(chosenLanes.load(std::memory_order_relaxed));
}

// Checking before storing keeps an unsupported variant out of chosenLanes, which later calls use
// unchecked. A batch already running keeps the variant it started with.
bool forceKeccakLanes(KeccakLanes lanes) {
    if (!keccakLanesSupported(lanes)) return false;
    chosenLanes.store(static_cast<int>(lanes), std::memory_order_relaxed);
    return true;
}

void keccak256Of64(std::span<const std::array<std::uint8_t, 64>> inputs,
                   std::span<Hash256> outputs) {
    hashWith(keccakLanesInUse(), inputs, outputs);
}

// Without the check, a build lacking the variant would quietly hash with one lane through
// variantOf, and a processor lacking it would meet instructions it cannot run. The variant in use
// is not changed.
bool keccak256Of64With(KeccakLanes lanes, std::span<const std::array<std::uint8_t, 64>> inputs,
                       std::span<Hash256> outputs) {
    if (!keccakLanesSupported(lanes)) return false;
    hashWith(lanes, inputs, outputs);
    return true;
}

PaddedShort padShortMessage(std::span<const std::uint8_t> message) {
    // The limit itself is excluded because the 0x01 needs a byte: a 31-byte message puts it at
    // index 31, the last one, and an empty message at index 0.
    assert(message.size() < kShortMessageLimit);
    PaddedShort padded{};
    std::copy(message.begin(), message.end(), padded.begin());
    padded[message.size()] = 0x01;
    return padded;
}

void keccak256OfShort(std::span<const PaddedShort> inputs, std::span<Hash256> outputs) {
    hashShortWith(keccakLanesInUse(), inputs, outputs);
}

bool keccak256OfShortWith(KeccakLanes lanes, std::span<const PaddedShort> inputs,
                          std::span<Hash256> outputs) {
    if (!keccakLanesSupported(lanes)) return false;
    hashShortWith(lanes, inputs, outputs);
    return true;
}
