// The eight-lane variant: AVX-512F, each of the 25 lanes of eight states in one ZMM register.
//
// Only this file's own functions are compiled for AVX-512, through the target attribute, never the
// whole file with -mavx512f: a file compiled so would also compile any inline function of the
// standard headers it uses (std::array's, std::span's, ...) for AVX-512, as a COMDAT copy the
// linker may keep for the whole program, which would then die on a processor without it. The
// functions here have internal linkage or are the one entry point, and include no C++ header's
// inline code, so nothing of this file is shared with the rest of the program.
#include "keccak_lanes_kernels.h"

#ifdef QUILLMERE_KECCAK_X86

// gcc 12's AVX-512 intrinsics pass an undefined vector as the unused merge source, which its flow
// analysis then reports as maybe uninitialized (gcc bug 105593, fixed in gcc 13).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#define QUILLMERE_AVX512 __attribute__((target("avx512f")))

namespace {

// Rows r0..r7 (eight inputs of eight lanes) into columns: v[i] holds lane i of every input.
QUILLMERE_AVX512 __attribute__((always_inline)) inline void transpose8(__m512i& v0, __m512i& v1,
                                                                       __m512i& v2, __m512i& v3,
                                                                       __m512i& v4, __m512i& v5,
                                                                       __m512i& v6, __m512i& v7) {
    // Pairs of rows, interleaved by lane: (r0[0], r1[0], r0[2], r1[2], ...) and the odd lanes.
    const __m512i t0 = _mm512_unpacklo_epi64(v0, v1), t1 = _mm512_unpackhi_epi64(v0, v1);
    const __m512i t2 = _mm512_unpacklo_epi64(v2, v3), t3 = _mm512_unpackhi_epi64(v2, v3);
    const __m512i t4 = _mm512_unpacklo_epi64(v4, v5), t5 = _mm512_unpackhi_epi64(v4, v5);
    const __m512i t6 = _mm512_unpacklo_epi64(v6, v7), t7 = _mm512_unpackhi_epi64(v6, v7);
    // Quarters 0 and 2 (0x88) or 1 and 3 (0xDD) of two such: lanes {0,4} and {2,6} of four rows.
    const __m512i s0 = _mm512_shuffle_i64x2(t0, t2, 0x88), s2 = _mm512_shuffle_i64x2(t0, t2, 0xDD);
    const __m512i s1 = _mm512_shuffle_i64x2(t1, t3, 0x88), s3 = _mm512_shuffle_i64x2(t1, t3, 0xDD);
    const __m512i s4 = _mm512_shuffle_i64x2(t4, t6, 0x88), s6 = _mm512_shuffle_i64x2(t4, t6, 0xDD);
    const __m512i s5 = _mm512_shuffle_i64x2(t5, t7, 0x88), s7 = _mm512_shuffle_i64x2(t5, t7, 0xDD);
    v0 = _mm512_shuffle_i64x2(s0, s4, 0x88);
    v4 = _mm512_shuffle_i64x2(s0, s4, 0xDD);
    v2 = _mm512_shuffle_i64x2(s2, s6, 0x88);
    v6 = _mm512_shuffle_i64x2(s2, s6, 0xDD);
    v1 = _mm512_shuffle_i64x2(s1, s5, 0x88);
    v5 = _mm512_shuffle_i64x2(s1, s5, 0xDD);
    v3 = _mm512_shuffle_i64x2(s3, s7, 0x88);
    v7 = _mm512_shuffle_i64x2(s3, s7, 0xDD);
}

// Lanes 0..3 of eight states back into eight digests, at `out`.
QUILLMERE_AVX512 __attribute__((always_inline)) inline void storeDigests8(__m512i a0, __m512i a1,
                                                                          __m512i a2, __m512i a3,
                                                                          std::uint8_t* out) {
    // Pairs interleaved by lane, then each digest's two halves side by side, two digests per
    // register.
    const __m512i p0 = _mm512_unpacklo_epi64(a0, a1), p1 = _mm512_unpackhi_epi64(a0, a1);
    const __m512i p2 = _mm512_unpacklo_epi64(a2, a3), p3 = _mm512_unpackhi_epi64(a2, a3);
    const __m512i low = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i high = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const __m512i q02 = _mm512_permutex2var_epi64(p0, low, p2);
    const __m512i q46 = _mm512_permutex2var_epi64(p0, high, p2);
    const __m512i q13 = _mm512_permutex2var_epi64(p1, low, p3);
    const __m512i q57 = _mm512_permutex2var_epi64(p1, high, p3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_castsi512_si256(q02));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm512_castsi512_si256(q13));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm512_extracti64x4_epi64(q02, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm512_extracti64x4_epi64(q13, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 128), _mm512_castsi512_si256(q46));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 160), _mm512_castsi512_si256(q57));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 192), _mm512_extracti64x4_epi64(q46, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 224), _mm512_extracti64x4_epi64(q57, 1));
}

}  // namespace

QUILLMERE_AVX512 void keccak256Of64x8(const std::uint8_t* inputs, std::uint8_t* outputs,
                                      std::size_t groups) {
// A column's parity is two vpternlogq (0x96, a three-way XOR), chi one per lane (0xD2:
// a ^ (~b & c)), rho one vprolq. Theta adds one value per column: fusing its two parts into each
// lane's XOR instead (one vpternlogq a lane) saves five instructions a round but keeps five more
// registers live, and the spills made the rounds some 10% slower on this AVX-512 machine (Zen 4).
// The rounds stay a loop, its body one round: unrolled by two it was no faster.
#define KR_LANE __m512i
#define KR_XOR3(a, b, c) _mm512_ternarylogic_epi64(a, b, c, 0x96)
#define KR_COLUMN(c, v, w, x, y, z) const __m512i c = KR_XOR3(KR_XOR3(v, w, x), y, z)
#define KR_THETA(d, l, r) const __m512i d = _mm512_xor_si512(l, _mm512_rol_epi64(r, 1))
#define KR_MIX(a, d) _mm512_xor_si512(a, d)
#define KR_ROL(v, n) _mm512_rol_epi64(v, n)
#define KR_CHI(a, b, c) _mm512_ternarylogic_epi64(a, b, c, 0xD2)
#define KR_IOTA(a, k) _mm512_xor_si512(a, _mm512_set1_epi64(static_cast<long long>(k)))
    for (std::size_t group = 0; group < groups; ++group) {
        const std::uint8_t* in = inputs + 512 * group;
        __m512i a0 = _mm512_loadu_si512(in), a1 = _mm512_loadu_si512(in + 64),
                a2 = _mm512_loadu_si512(in + 128), a3 = _mm512_loadu_si512(in + 192),
                a4 = _mm512_loadu_si512(in + 256), a5 = _mm512_loadu_si512(in + 320),
                a6 = _mm512_loadu_si512(in + 384), a7 = _mm512_loadu_si512(in + 448);
        transpose8(a0, a1, a2, a3, a4, a5, a6, a7);
        const __m512i zero = _mm512_setzero_si512();
        __m512i a8 = _mm512_set1_epi64(static_cast<long long>(kKeccakPadFirst)), a9 = zero,
                a10 = zero, a11 = zero, a12 = zero, a13 = zero, a14 = zero, a15 = zero,
                a16 = _mm512_set1_epi64(static_cast<long long>(kKeccakPadLast)), a17 = zero,
                a18 = zero, a19 = zero, a20 = zero, a21 = zero, a22 = zero, a23 = zero, a24 = zero;
        for (int round = 0; round < 23; ++round) {
            const std::uint64_t roundConstant = kKeccakRoundConstants[round];
#include "keccak_round.inc"
        }
        {
            const std::uint64_t roundConstant = kKeccakRoundConstants[23];
#include "keccak_round.inc"
        }
        storeDigests8(a0, a1, a2, a3, outputs + 256 * group);
    }
}

// Short messages: lane j of the eight inputs, 32 bytes apart, gathered into one register; the rest
// of the block is zero but its last byte. The macros are the ones above.
QUILLMERE_AVX512 void keccak256OfShortx8(const std::uint8_t* inputs, std::uint8_t* outputs,
                                         std::size_t groups) {
    const __m512i apart = _mm512_set_epi64(28, 24, 20, 16, 12, 8, 4, 0);
    for (std::size_t group = 0; group < groups; ++group) {
        const std::uint8_t* in = inputs + 256 * group;
        __m512i a0 = _mm512_i64gather_epi64(apart, in, 8),
                a1 = _mm512_i64gather_epi64(apart, in + 8, 8),
                a2 = _mm512_i64gather_epi64(apart, in + 16, 8),
                a3 = _mm512_i64gather_epi64(apart, in + 24, 8);
        const __m512i zero = _mm512_setzero_si512();
        __m512i a4 = zero, a5 = zero, a6 = zero, a7 = zero, a8 = zero, a9 = zero, a10 = zero,
                a11 = zero, a12 = zero, a13 = zero, a14 = zero, a15 = zero,
                a16 = _mm512_set1_epi64(static_cast<long long>(kKeccakPadLast)), a17 = zero,
                a18 = zero, a19 = zero, a20 = zero, a21 = zero, a22 = zero, a23 = zero, a24 = zero;
        for (int round = 0; round < 23; ++round) {
            const std::uint64_t roundConstant = kKeccakRoundConstants[round];
#include "keccak_round.inc"
        }
        {
            const std::uint64_t roundConstant = kKeccakRoundConstants[23];
#include "keccak_round.inc"
        }
        storeDigests8(a0, a1, a2, a3, outputs + 256 * group);
    }
}

#endif
