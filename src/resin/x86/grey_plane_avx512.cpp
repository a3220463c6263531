// The grey plane's AVX-512 form: sixty-four pixels a step, sixteen pixels'
// luma to a register, with the per-pixel form's single-precision products
// and sums in its order.
#include <cstddef>
#include <cstdint>

#include "resin/resin_planes.h"

#if PLV_X86_FORMS
#include <immintrin.h>

#include "engine/avx512_intrinsics.h"

namespace plv {

namespace {

// Byte permutes that take channel `c` of pixels 16g .. 16g + 15 out of the
// step's 192 bytes into the low byte of sixteen 32-bit lanes (the other
// bytes zeroed): groups 0 and 1 read bytes 0..127, groups 2 and 3 bytes
// 64..191.
struct Picks {
    __m512i channel[4][3];
};

PLV_TARGET_AVX512 Picks picksOf() {
    Picks picks;
    for (int g = 0; g < 4; ++g)
        for (int c = 0; c < 3; ++c) {
            alignas(64) uint8_t index[64] = {};
            for (int j = 0; j < 16; ++j) index[4 * j] = static_cast<uint8_t>(3 * (16 * g + j) + c - (g < 2 ? 0 : 64));
            picks.channel[g][c] = _mm512_load_si512(index);
        }
    return picks;
}

constexpr __mmask64 kLowBytes = 0x1111111111111111ull;

// The luma of sixteen pixels from their channels' 32-bit lanes.
PLV_TARGET_AVX512 PLV_KERNEL_INLINE __m128i greyOfSixteen(__m512i red, __m512i green, __m512i blue) {
    const __m512 r = _mm512_mul_ps(_mm512_cvtepi32_ps(red), _mm512_set1_ps(0.299f));
    const __m512 g = _mm512_mul_ps(_mm512_cvtepi32_ps(green), _mm512_set1_ps(0.587f));
    const __m512 b = _mm512_mul_ps(_mm512_cvtepi32_ps(blue), _mm512_set1_ps(0.114f));
    // The luma lies in 0 .. 255.x: the truncation and the narrowing to a
    // byte keep it as the plain conversion does.
    return _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(_mm512_add_ps(_mm512_add_ps(r, g), b)));
}

PLV_TARGET_AVX512 PLV_KERNEL_INLINE __m128i groupGrey(__m512i low, __m512i high, const __m512i pick[3]) {
    return greyOfSixteen(_mm512_maskz_permutex2var_epi8(kLowBytes, low, pick[0], high),
                         _mm512_maskz_permutex2var_epi8(kLowBytes, low, pick[1], high),
                         _mm512_maskz_permutex2var_epi8(kLowBytes, low, pick[2], high));
}

struct GreyOfStep {
    Picks picks;
    PLV_TARGET_AVX512 PLV_KERNEL_INLINE __m512i operator()(__m512i a, __m512i b, __m512i c) const {
        const __m512i low = _mm512_castsi256_si512(
            _mm256_inserti128_si256(_mm256_castsi128_si256(groupGrey(a, b, picks.channel[0])),
                                    groupGrey(a, b, picks.channel[1]), 1));
        const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(groupGrey(b, c, picks.channel[2])),
                                                     groupGrey(b, c, picks.channel[3]), 1);
        return _mm512_inserti64x4(low, high, 1);
    }
};

}  // namespace

// Every pixel; the last step's loads and store are masked, so nothing past
// the count's bytes is read or written.
PLV_TARGET_AVX512 void greyPlaneAvx512(const uint8_t* rgb, uint8_t* grey, std::size_t count) {
    threeBytePixelSteps(rgb, count, grey, GreyOfStep{picksOf()});
}

}  // namespace plv

#endif  // PLV_X86_FORMS
