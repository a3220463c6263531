// The enhancement filter's AVX-512 rows: the exact integer form thirty-two
// pixels a step, two taps to a multiply, and the general form eight doubles
// to a register in the portable form's order of operations. The border
// rows stay with the AVX2 form (two rows of the card).
#include "pipeline/enhance_model.h"

#if PLV_X86_FORMS
#include <immintrin.h>

#include "engine/avx512_intrinsics.h"

namespace plv {
namespace filter {

namespace {

// Sixty-four pixels, eight doubles to a register, eight registers of
// sums: each tap's products are added in list order, as the portable
// form adds them.
constexpr int kWideBlock = 64;

// The finish of eight pixels, as finishFourAvx2 does it: min(limit, a)
// and max(-limit, a) keep a NaN, which becomes 0 just before the
// truncation; the lean finish only where the response stays small.
template <bool kLean>
PLV_TARGET_AVX512 PLV_KERNEL_INLINE __m256i finishEightAvx512(__m512d acc, __m512d own, __m512d gain,
                                                              __m512d offset) {
    if (kLean) return _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(acc, own), gain), offset));
    const __m512d limit = _mm512_set1_pd(kEnhanceResponseLimit);
    const __m512d top = _mm512_set1_pd(static_cast<double>(kPlaneLimit));
    const __m512d a = _mm512_max_pd(_mm512_sub_pd(_mm512_setzero_pd(), limit), _mm512_min_pd(limit, acc));
    __m512d d = _mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(a, own), gain), offset);
    d = _mm512_max_pd(_mm512_sub_pd(_mm512_setzero_pd(), top), _mm512_min_pd(top, d));
    d = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(d, d, _CMP_ORD_Q), d);
    return _mm512_cvttpd_epi32(d);
}

// Sixteen levels in pixel order: the saturating narrowing gives what the
// pack of the AVX2 form gives, and -32768 is raised to -32767.
PLV_TARGET_AVX512 PLV_KERNEL_INLINE void storeSixteenAvx512(int16_t* out, __m256i low, __m256i high) {
    const __m256i level = _mm512_cvtsepi32_epi16(_mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_max_epi16(level, _mm256_set1_epi16(-kPlaneLimit)));
}

template <bool kLean>
PLV_TARGET_AVX512 PLV_KERNEL_INLINE void enhanceBlockAvx512(const double* const rows[3], const RowTaps& taps, int x,
                                                           int16_t* out, __m512d gain, __m512d offset) {
    __m512d acc[8];
    if (taps.count == 0) {
        for (int j = 0; j < 8; ++j) acc[j] = _mm512_setzero_pd();
    } else {
        // The first tap's product starts the sum: 0 + p is p but for the
        // sign of a zero, which the pixel's own value always takes away.
        const double* s = rows[taps.row[0]] + x + taps.column[0];
        const __m512d w = _mm512_set1_pd(taps.weight[0]);
        for (int j = 0; j < 8; ++j) acc[j] = _mm512_mul_pd(_mm512_loadu_pd(s + 8 * j), w);
    }
    for (int t = 1; t < taps.count; ++t) {
        const double* s = rows[taps.row[t]] + x + taps.column[t];
        const __m512d w = _mm512_set1_pd(taps.weight[t]);
        for (int j = 0; j < 8; ++j) acc[j] = _mm512_add_pd(acc[j], _mm512_mul_pd(_mm512_loadu_pd(s + 8 * j), w));
    }
    const double* own = rows[1] + x;
    for (int j = 0; j < 8; j += 2) {
        const __m256i low = finishEightAvx512<kLean>(acc[j], _mm512_loadu_pd(own + 8 * j), gain, offset);
        const __m256i high = finishEightAvx512<kLean>(acc[j + 1], _mm512_loadu_pd(own + 8 * j + 8), gain, offset);
        storeSixteenAvx512(out + x + 8 * j, low, high);
    }
}

// Thirty-two pixels a step of sums in 32 bits: the same arithmetic as the
// AVX2 form, twice as wide. The interleave works within each 128-bit lane
// and so does the final pack, which puts the pixels back in order.
template <int kPairs, bool kClamp>
PLV_TARGET_AVX512 void exactRowAvx512(const int16_t* const rows[3], const ExactTaps& taps, int16_t* out) {
    const int16_t* first[kPairs];
    const int16_t* second[kPairs];
    __m512i weight[kPairs];
    for (int p = 0; p < kPairs; ++p) {
        const int a = 2 * p, b = 2 * p + 1;
        first[p] = rows[taps.row[a]] + taps.column[a];
        // An odd count pairs the last tap with a zero weight.
        second[p] = b < taps.count ? rows[taps.row[b]] + taps.column[b] : first[p];
        const int32_t wb = b < taps.count ? taps.weight[b] : 0;
        weight[p] = _mm512_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(wb) << 16) |
                                                           (static_cast<uint32_t>(taps.weight[a]) & 0xFFFFu)));
    }
    const __m512i limit = _mm512_set1_epi32(taps.limit);
    const __m512i lowest = _mm512_set1_epi32(-taps.limit);
    const __m512i ownWeight = _mm512_set1_epi32(1 << taps.shift);
    const __m512i offset = _mm512_set1_epi32(taps.offset);
    const __m512i roundUp = _mm512_set1_epi32((1 << taps.shift) - 1);
    const __m128i shift = _mm_cvtsi32_si128(taps.shift);
    const __m512i floor = _mm512_set1_epi16(-kPlaneLimit);
    constexpr int kStep = 2 * kExactBlock;
    static_assert(kPanelColumns % kStep == 0 && kExactPad >= 5, "the pads cover every tap of a step");
    for (int x = 0; x < kPanelColumns; x += kStep) {
        __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
        for (int p = 0; p < kPairs; ++p) {
            const __m512i a = _mm512_loadu_si512(first[p] + x);
            const __m512i b = _mm512_loadu_si512(second[p] + x);
            lo = _mm512_add_epi32(lo, _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), weight[p]));
            hi = _mm512_add_epi32(hi, _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), weight[p]));
        }
        if (kClamp) {
            lo = _mm512_max_epi32(lowest, _mm512_min_epi32(limit, lo));
            hi = _mm512_max_epi32(lowest, _mm512_min_epi32(limit, hi));
            // The own value and a zero, times 2^shift and 0.
            const __m512i own = _mm512_loadu_si512(rows[1] + x);
            const __m512i zero = _mm512_setzero_si512();
            lo = _mm512_add_epi32(lo, _mm512_madd_epi16(_mm512_unpacklo_epi16(own, zero), ownWeight));
            hi = _mm512_add_epi32(hi, _mm512_madd_epi16(_mm512_unpackhi_epi16(own, zero), ownWeight));
        }
        lo = _mm512_add_epi32(lo, offset);
        hi = _mm512_add_epi32(hi, offset);
        // Toward zero: a negative sum is raised by 2^shift - 1 before the shift.
        lo = _mm512_sra_epi32(_mm512_add_epi32(lo, _mm512_and_si512(_mm512_srai_epi32(lo, 31), roundUp)), shift);
        hi = _mm512_sra_epi32(_mm512_add_epi32(hi, _mm512_and_si512(_mm512_srai_epi32(hi, 31), roundUp)), shift);
        // The pack saturates to -32768 .. 32767; -32768 is raised to -32767.
        const __m512i level = _mm512_max_epi16(_mm512_packs_epi32(lo, hi), floor);
        _mm512_storeu_si512(out + x, level);
    }
}

}  // namespace

template <bool kLean>
PLV_TARGET_AVX512 void enhanceInnerRowAvx512(const double* const rows[3], const RowTaps& taps, int16_t* out,
                                             const EnhanceParams& p) {
    const __m512d gain = _mm512_set1_pd(p.gain);
    const __m512d offset = _mm512_set1_pd(p.offset);
    int x = 1;
    for (; x + kWideBlock - 1 <= kEnhanceInnerLastColumn; x += kWideBlock)
        enhanceBlockAvx512<kLean>(rows, taps, x, out, gain, offset);
    // The last block ends at the last inner column; the pixels it shares
    // with the block before come out the same.
    if (x <= kEnhanceInnerLastColumn)
        enhanceBlockAvx512<kLean>(rows, taps, kEnhanceInnerLastColumn - kWideBlock + 1, out, gain, offset);
}

PLV_TARGET_AVX512 void convertRowAvx512(const int16_t* s, double* d) {
    for (int x = 0; x < kPanelColumns; x += 16) {
        const __m512i wide = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x)));
        _mm512_storeu_pd(d + x, _mm512_cvtepi32_pd(_mm512_castsi512_si256(wide)));
        _mm512_storeu_pd(d + x + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(wide, 1)));
    }
}

// One row of the card into the padded rows, 64 bytes a step.
PLV_TARGET_AVX512 void copyRowAvx512(const int16_t* from, int16_t* to) {
    for (int x = 0; x < kPanelColumns; x += 32) _mm512_storeu_si512(to + x, _mm512_loadu_si512(from + x));
}

template <bool kClamp>
ExactRowFn exactRowAvx512For(int pairs) {
    switch (pairs) {
        case 1: return exactRowAvx512<1, kClamp>;
        case 2: return exactRowAvx512<2, kClamp>;
        case 3: return exactRowAvx512<3, kClamp>;
        case 4: return exactRowAvx512<4, kClamp>;
        case 5: return exactRowAvx512<5, kClamp>;
        case 6: return exactRowAvx512<6, kClamp>;
        default: return exactRowAvx512<7, kClamp>;
    }
}

template void enhanceInnerRowAvx512<true>(const double* const rows[3], const RowTaps& taps, int16_t* out,
                                          const EnhanceParams& p);
template void enhanceInnerRowAvx512<false>(const double* const rows[3], const RowTaps& taps, int16_t* out,
                                           const EnhanceParams& p);
template ExactRowFn exactRowAvx512For<true>(int pairs);
template ExactRowFn exactRowAvx512For<false>(int pairs);

}  // namespace filter
}  // namespace plv

#endif  // PLV_X86_FORMS
