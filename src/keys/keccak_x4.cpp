// The four-lane variant: AVX2, each of the 25 lanes of four states in one YMM register.
//
// Only this file's own functions are compiled for AVX2, through the target attribute, never the
// whole file with -mavx2: see keccak_x8.cpp for why.
#include "keccak_lanes_kernels.h"

#ifdef QUILLMERE_KECCAK_X86

#include <immintrin.h>

#define QUILLMERE_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace {

// AVX2 has no rotation: two shifts and an OR, or one byte shuffle for the rotations by whole bytes.
template <int N>
QUILLMERE_AVX2 __m256i rotateLeft(__m256i v) {
    if constexpr (N == 8) {
        return _mm256_shuffle_epi8(
            v, _mm256_set_epi8(14, 13, 12, 11, 10, 9, 8, 15, 6, 5, 4, 3, 2, 1, 0, 7, 14, 13, 12, 11,
                               10, 9, 8, 15, 6, 5, 4, 3, 2, 1, 0, 7));
    } else if constexpr (N == 56) {
        return _mm256_shuffle_epi8(
            v, _mm256_set_epi8(8, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1, 8, 15, 14, 13,
                               12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1));
    } else {
        return _mm256_or_si256(_mm256_slli_epi64(v, N), _mm256_srli_epi64(v, 64 - N));
    }
}

// Four rows of four lanes into columns: v[i] holds lane i of every row. Its own inverse.
QUILLMERE_AVX2 void transpose4(__m256i& v0, __m256i& v1, __m256i& v2, __m256i& v3) {
    const __m256i t0 = _mm256_unpacklo_epi64(v0, v1), t1 = _mm256_unpackhi_epi64(v0, v1);
    const __m256i t2 = _mm256_unpacklo_epi64(v2, v3), t3 = _mm256_unpackhi_epi64(v2, v3);
    v0 = _mm256_permute2x128_si256(t0, t2, 0x20);
    v1 = _mm256_permute2x128_si256(t1, t3, 0x20);
    v2 = _mm256_permute2x128_si256(t0, t2, 0x31);
    v3 = _mm256_permute2x128_si256(t1, t3, 0x31);
}

QUILLMERE_AVX2 __m256i load(const std::uint8_t* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

QUILLMERE_AVX2 void store(std::uint8_t* bytes, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), v);
}

}  // namespace

__attribute__((target("avx2"))) void keccak256Of64x4(const std::uint8_t* inputs,
                                                     std::uint8_t* outputs, std::size_t groups) {
#define KR_LANE __m256i
#define KR_XOR(a, b) _mm256_xor_si256(a, b)
#define KR_COLUMN(c, v, w, x, y, z) const __m256i c = KR_XOR(KR_XOR(KR_XOR(KR_XOR(v, w), x), y), z)
#define KR_THETA(d, l, r) const __m256i d = KR_XOR(l, rotateLeft<1>(r))
#define KR_MIX(a, d) KR_XOR(a, d)
#define KR_ROL(v, n) rotateLeft<n>(v)
#define KR_CHI(a, b, c) KR_XOR(a, _mm256_andnot_si256(b, c))
#define KR_IOTA(a, k) KR_XOR(a, _mm256_set1_epi64x(static_cast<long long>(k)))
    for (std::size_t group = 0; group < groups; ++group) {
        const std::uint8_t* in = inputs + 256 * group;
        // Each input is two registers: lanes 0..3 and 4..7.
        __m256i a0 = load(in), a1 = load(in + 64), a2 = load(in + 128), a3 = load(in + 192);
        __m256i a4 = load(in + 32), a5 = load(in + 96), a6 = load(in + 160), a7 = load(in + 224);
        transpose4(a0, a1, a2, a3);
        transpose4(a4, a5, a6, a7);
        const __m256i zero = _mm256_setzero_si256();
        __m256i a8 = _mm256_set1_epi64x(static_cast<long long>(kKeccakPadFirst)), a9 = zero,
                a10 = zero, a11 = zero, a12 = zero, a13 = zero, a14 = zero, a15 = zero,
                a16 = _mm256_set1_epi64x(static_cast<long long>(kKeccakPadLast)), a17 = zero,
                a18 = zero, a19 = zero, a20 = zero, a21 = zero, a22 = zero, a23 = zero, a24 = zero;
        for (int round = 0; round < 23; ++round) {
            const std::uint64_t roundConstant = kKeccakRoundConstants[round];
#include "keccak_round.inc"
        }
        {
            const std::uint64_t roundConstant = kKeccakRoundConstants[23];
#include "keccak_round.inc"
        }
        transpose4(a0, a1, a2, a3);
        std::uint8_t* out = outputs + 128 * group;
        store(out, a0);
        store(out + 32, a1);
        store(out + 64, a2);
        store(out + 96, a3);
    }
}

// Short messages: each input is one register, lanes 0..3, the rest of the block zero but its last
// byte. The macros are the ones above.
__attribute__((target("avx2"))) void keccak256OfShortx4(const std::uint8_t* inputs,
                                                        std::uint8_t* outputs, std::size_t groups) {
    for (std::size_t group = 0; group < groups; ++group) {
        const std::uint8_t* in = inputs + 128 * group;
        __m256i a0 = load(in), a1 = load(in + 32), a2 = load(in + 64), a3 = load(in + 96);
        transpose4(a0, a1, a2, a3);
        const __m256i zero = _mm256_setzero_si256();
        __m256i a4 = zero, a5 = zero, a6 = zero, a7 = zero, a8 = zero, a9 = zero, a10 = zero,
                a11 = zero, a12 = zero, a13 = zero, a14 = zero, a15 = zero,
                a16 = _mm256_set1_epi64x(static_cast<long long>(kKeccakPadLast)), a17 = zero,
                a18 = zero, a19 = zero, a20 = zero, a21 = zero, a22 = zero, a23 = zero, a24 = zero;
        for (int round = 0; round < 23; ++round) {
            const std::uint64_t roundConstant = kKeccakRoundConstants[round];
#include "keccak_round.inc"
        }
        {
            const std::uint64_t roundConstant = kKeccakRoundConstants[23];
#include "keccak_round.inc"
        }
        transpose4(a0, a1, a2, a3);
        std::uint8_t* out = outputs + 128 * group;
        store(out, a0);
        store(out + 32, a1);
        store(out + 64, a2);
        store(out + 96, a3);
    }
}

#endif
