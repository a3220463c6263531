// The enhancement filter's AVX2 rows: the general form four doubles to a
// register in the portable form's order of operations, and the exact
// integer form sixteen pixels a step, two taps to a multiply.
#include "pipeline/enhance_model.h"

#if PLV_X86_FORMS
#include <immintrin.h>

namespace plv {
namespace filter {

// Thirty-two pixels, four doubles to a register, eight registers of
// sums. The first tap's product starts the sum: 0 + p is p, but for the
// sign of a zero, which the pixel's own value (an integer) always takes away.
constexpr int kWideBlock = 32;

// Where every weight, the gain and the offset are finite and the weights
// are small (sum |w| x 32768 at most half the response limit), no sum can
// reach the limit nor become NaN, whatever the rounding (each of the at
// most 26 roundings adds a relative 2^-53), and (acc + own) x gain +
// offset stays far inside 32 bits: the clamps of the response and of the
// result before the truncation then change nothing, and the truncated value only needs the
// +-32767 bound. The vector form then finishes a pixel in fewer steps.
bool responseStaysSmall(const RowTaps& taps, const EnhanceParams& p) {
    double magnitude = 0.0;
    for (int t = 0; t < taps.count; ++t) {
        if (!std::isfinite(taps.weight[t])) return false;
        magnitude += std::fabs(taps.weight[t]);
    }
    if (!(magnitude * 32768.0 <= kEnhanceResponseLimit / 2)) return false;
    if (!std::isfinite(p.gain) || !std::isfinite(p.offset)) return false;
    return std::fabs(p.gain) * (kEnhanceResponseLimit + 32768.0) + std::fabs(p.offset) < 1e9;
}

// The finish of four pixels. min(limit, a) and max(-limit, a) keep a
// NaN, as the compares of the plain form do; the NaN becomes 0 just before
// the truncation. Where the response stays small (kLean) only the steps
// that can change a value remain; the caller's pack to 16 bits and raise
// to -32767 hold the result to +-32767 in both cases.
template <bool kLean>
PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m128i finishFourAvx2(__m256d acc, __m256d own, __m256d gain, __m256d offset) {
    if (kLean) return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(acc, own), gain), offset));
    const __m256d limit = _mm256_set1_pd(kEnhanceResponseLimit);
    const __m256d top = _mm256_set1_pd(static_cast<double>(kPlaneLimit));
    const __m256d a = _mm256_max_pd(_mm256_sub_pd(_mm256_setzero_pd(), limit), _mm256_min_pd(limit, acc));
    __m256d d = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(a, own), gain), offset);
    d = _mm256_max_pd(_mm256_sub_pd(_mm256_setzero_pd(), top), _mm256_min_pd(top, d));
    d = _mm256_and_pd(d, _mm256_cmp_pd(d, d, _CMP_ORD_Q));
    return _mm256_cvttpd_epi32(d);
}

PLV_TARGET_AVX2 PLV_KERNEL_INLINE void storeEightAvx2(int16_t* out, __m128i low, __m128i high) {
    const __m128i level = _mm_max_epi16(_mm_packs_epi32(low, high), _mm_set1_epi16(-kPlaneLimit));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), level);
}

template <bool kLean>
PLV_TARGET_AVX2 PLV_KERNEL_INLINE void enhanceBlockAvx2(const double* const rows[3], const RowTaps& taps, int x,
                                                       int16_t* out, __m256d gain, __m256d offset) {
    __m256d acc[8];
    if (taps.count == 0) {
        for (int j = 0; j < 8; ++j) acc[j] = _mm256_setzero_pd();
    } else {
        const double* s = rows[taps.row[0]] + x + taps.column[0];
        const __m256d w = _mm256_set1_pd(taps.weight[0]);
        for (int j = 0; j < 8; ++j) acc[j] = _mm256_mul_pd(_mm256_loadu_pd(s + 4 * j), w);
    }
    for (int t = 1; t < taps.count; ++t) {
        const double* s = rows[taps.row[t]] + x + taps.column[t];
        const __m256d w = _mm256_set1_pd(taps.weight[t]);
        for (int j = 0; j < 8; ++j) acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(_mm256_loadu_pd(s + 4 * j), w));
    }
    const double* own = rows[1] + x;
    __m128i level[8];
    for (int j = 0; j < 8; ++j) level[j] = finishFourAvx2<kLean>(acc[j], _mm256_loadu_pd(own + 4 * j), gain, offset);
    for (int j = 0; j < 4; ++j) storeEightAvx2(out + x + 8 * j, level[2 * j], level[2 * j + 1]);
}

template <bool kLean>
PLV_TARGET_AVX2 void enhanceInnerRowAvx2(const double* const rows[3], const RowTaps& taps, int16_t* out,
                                         const EnhanceParams& p) {
    const __m256d gain = _mm256_set1_pd(p.gain);
    const __m256d offset = _mm256_set1_pd(p.offset);
    int x = 1;
    for (; x + kWideBlock - 1 <= kEnhanceInnerLastColumn; x += kWideBlock)
        enhanceBlockAvx2<kLean>(rows, taps, x, out, gain, offset);
    // The last block ends at the last inner column; the pixels it shares
    // with the block before come out the same.
    if (x <= kEnhanceInnerLastColumn)
        enhanceBlockAvx2<kLean>(rows, taps, kEnhanceInnerLastColumn - kWideBlock + 1, out, gain, offset);
}

// Rows 0 and 639: eight pixels a step, all thirteen taps each.
PLV_TARGET_AVX2 void enhanceBorderRowAvx2(const double* const rows[3], int16_t* out, const EnhanceParams& p) {
    const __m256d gain = _mm256_set1_pd(p.gain);
    const __m256d offset = _mm256_set1_pd(p.offset);
    const __m256d sharp = _mm256_set1_pd(p.sharp);
    for (int x = 0; x < kPanelColumns; x += 8) {
        __m256d acc[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
        for (int k = 0; k < kKernelTaps; ++k) {
            const double* s = rows[kKernelTapTable[k].dy + 1] + x + kKernelTapTable[k].dx;
            const __m256d kernel = _mm256_set1_pd(p.kernel[k]);
            for (int j = 0; j < 2; ++j)
                acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(s + 4 * j), kernel), sharp));
        }
        const __m128i low = finishFourAvx2<false>(acc[0], _mm256_loadu_pd(rows[1] + x), gain, offset);
        const __m128i high = finishFourAvx2<false>(acc[1], _mm256_loadu_pd(rows[1] + x + 4), gain, offset);
        storeEightAvx2(out + x, low, high);
    }
}

PLV_TARGET_AVX2 void convertRowAvx2(const int16_t* s, double* d) {
    for (int x = 0; x < kPanelColumns; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        const __m256i wide = _mm256_cvtepi16_epi32(v);
        _mm256_storeu_pd(d + x, _mm256_cvtepi32_pd(_mm256_castsi256_si128(wide)));
        _mm256_storeu_pd(d + x + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1)));
    }
}

// Sixteen pixels a step, two taps to a multiply: the 16-bit values of two
// taps interleaved, times their two weights, summed in 32 bits. The
// interleave works within each half of the register, and the final pack
// within each half puts the pixels back in order.
template <int kPairs, bool kClamp>
PLV_TARGET_AVX2 void exactRowAvx2(const int16_t* const rows[3], const ExactTaps& taps, int16_t* out) {
    const int16_t* first[kPairs];
    const int16_t* second[kPairs];
    __m256i weight[kPairs];
    for (int p = 0; p < kPairs; ++p) {
        const int a = 2 * p, b = 2 * p + 1;
        first[p] = rows[taps.row[a]] + taps.column[a];
        // An odd count pairs the last tap with a zero weight.
        second[p] = b < taps.count ? rows[taps.row[b]] + taps.column[b] : first[p];
        const int32_t wb = b < taps.count ? taps.weight[b] : 0;
        weight[p] = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(wb) << 16) |
                                                           (static_cast<uint32_t>(taps.weight[a]) & 0xFFFFu)));
    }
    const __m256i limit = _mm256_set1_epi32(taps.limit);
    const __m256i lowest = _mm256_set1_epi32(-taps.limit);
    const __m256i ownWeight = _mm256_set1_epi32(1 << taps.shift);
    const __m256i offset = _mm256_set1_epi32(taps.offset);
    const __m256i roundUp = _mm256_set1_epi32((1 << taps.shift) - 1);
    const __m128i shift = _mm_cvtsi32_si128(taps.shift);
    const __m256i floor = _mm256_set1_epi16(-kPlaneLimit);
    for (int x = 0; x < kPanelColumns; x += kExactBlock) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int p = 0; p < kPairs; ++p) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first[p] + x));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second[p] + x));
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weight[p]));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weight[p]));
        }
        if (kClamp) {
            lo = _mm256_max_epi32(lowest, _mm256_min_epi32(limit, lo));
            hi = _mm256_max_epi32(lowest, _mm256_min_epi32(limit, hi));
            // The own value and a zero, times 2^shift and 0.
            const __m256i own = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[1] + x));
            const __m256i zero = _mm256_setzero_si256();
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(own, zero), ownWeight));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(own, zero), ownWeight));
        }
        lo = _mm256_add_epi32(lo, offset);
        hi = _mm256_add_epi32(hi, offset);
        // Toward zero: a negative sum is raised by 2^shift - 1 before the shift.
        lo = _mm256_sra_epi32(_mm256_add_epi32(lo, _mm256_and_si256(_mm256_srai_epi32(lo, 31), roundUp)), shift);
        hi = _mm256_sra_epi32(_mm256_add_epi32(hi, _mm256_and_si256(_mm256_srai_epi32(hi, 31), roundUp)), shift);
        // The pack saturates to -32768 .. 32767; -32768 is raised to -32767.
        const __m256i level = _mm256_max_epi16(_mm256_packs_epi32(lo, hi), floor);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), level);
    }
}

// One row of the card into the padded rows, 32 bytes a step (a string
// move is slower for rows of this length).
PLV_TARGET_AVX2 void copyRowAvx2(const int16_t* from, int16_t* to) {
    for (int x = 0; x < kPanelColumns; x += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x)));
}

template <bool kClamp>
ExactRowFn exactRowAvx2For(int pairs) {
    switch (pairs) {
        case 1: return exactRowAvx2<1, kClamp>;
        case 2: return exactRowAvx2<2, kClamp>;
        case 3: return exactRowAvx2<3, kClamp>;
        case 4: return exactRowAvx2<4, kClamp>;
        case 5: return exactRowAvx2<5, kClamp>;
        case 6: return exactRowAvx2<6, kClamp>;
        default: return exactRowAvx2<7, kClamp>;
    }
}
static_assert((kKernelTaps + 2) / 2 <= 7, "seven pairs hold every tap and the own value");

template void enhanceInnerRowAvx2<true>(const double* const rows[3], const RowTaps& taps, int16_t* out,
                                        const EnhanceParams& p);
template void enhanceInnerRowAvx2<false>(const double* const rows[3], const RowTaps& taps, int16_t* out,
                                         const EnhanceParams& p);
template ExactRowFn exactRowAvx2For<true>(int pairs);
template ExactRowFn exactRowAvx2For<false>(int pairs);

}  // namespace filter
}  // namespace plv

#endif  // PLV_X86_FORMS
