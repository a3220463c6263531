// The grey plane's AVX2 form: eight pixels' luma to a register, with the
// per-pixel form's single-precision products and sums in its order.
#include <cstddef>
#include <cstdint>

#include "resin/mask_kernels.h"
#include "resin/resin_planes.h"

#if PLV_X86_FORMS
#include <immintrin.h>

namespace plv {

namespace {

// The three bytes of each of eight pixels as 32-bit lanes: the pixels'
// 24 bytes are moved to 12 bytes a half, and each channel picked out.
PLV_TARGET_AVX2 inline __m256i greyOfEight(const uint8_t* rgb) {
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb)), halves);
    const __m256i pickRed = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,  //
                                             0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i pickGreen = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1,  //
                                               1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m256i pickBlue = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                                              2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256 red = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, pickRed)), _mm256_set1_ps(0.299f));
    const __m256 green =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, pickGreen)), _mm256_set1_ps(0.587f));
    const __m256 blue = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, pickBlue)), _mm256_set1_ps(0.114f));
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_add_ps(red, green), blue));
}

}  // namespace

// Thirty-two pixels a step, each with the plain form's products and sums.
// The luma of 255, 255, 255 is just above 255 and below 256, so packing
// with saturation keeps every value as the plain conversion does.
PLV_TARGET_AVX2 void greyPlaneAvx2(const uint8_t* rgb, uint8_t* grey, std::size_t count) {
    std::size_t i = 0;
    // The last load of a step reads 32 bytes from pixel i + 24.
    for (; i + 36 <= count; i += 32) {
        const uint8_t* p = rgb + 3 * i;
        const __m256i ab = _mm256_packus_epi32(greyOfEight(p), greyOfEight(p + 24));
        const __m256i cd = _mm256_packus_epi32(greyOfEight(p + 48), greyOfEight(p + 72));
        const __m256i packed = _mm256_packus_epi16(ab, cd);
        const __m256i ordered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey + i), ordered);
    }
    for (; i < count; ++i) grey[i] = maskGreyOfPixel(rgb + 3 * i);
}

}  // namespace plv

#endif  // PLV_X86_FORMS
