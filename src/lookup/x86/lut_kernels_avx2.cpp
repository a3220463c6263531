// The lookup's AVX2 form for a level map that is a straight line: sixteen
// pixels a step, each level formed in the plane's 16-bit arithmetic.
#include "lookup/lut_kernels.h"

#if PLV_X86_FORMS
#include <immintrin.h>

#include <cstddef>

namespace plv {

namespace {

// Sixteen pixels a step. The bytes of three-byte pixels are picked out
// with byte shuffles from four 16-byte loads (pixels 0-3, 4-7, 8-11,
// 12-15); the last of them reads 4 bytes past the 48 of the sixteen pixels,
// which the callers leave room for. The loads start at the pixel, not at
// the byte picked, so the byte offset must be 0, 1 or 2.
constexpr std::size_t kStep = 16;
constexpr std::size_t kThreeByteSlack = 2;  // whole pixels beyond the step that the loads may touch

PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m256i loadPixelQuads(const uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}

// Shuffle control taking byte `offset` of four three-byte pixels into
// lanes of `width` bytes (2 or 4) starting at lane `first`, zero elsewhere.
PLV_TARGET_AVX2 __m256i pickControl(int offset, int width, int first) {
    alignas(16) int8_t control[16];
    for (int b = 0; b < 16; ++b) control[b] = -128;
    for (int k = 0; k < 4; ++k) control[width * (first + k)] = static_cast<int8_t>(offset + 3 * k);
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(control)));
}

// Sixteen bytes as 16-bit words, in pixel order.
PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m256i threeByteWords(const uint8_t* p, __m256i pickLow, __m256i pickHigh) {
    const __m256i low = _mm256_shuffle_epi8(loadPixelQuads(p), pickLow);         // pixels 0-3 | 4-7
    const __m256i high = _mm256_shuffle_epi8(loadPixelQuads(p + 24), pickHigh);  // pixels 8-11 | 12-15
    return _mm256_permute4x64_epi64(_mm256_or_si256(low, high), 0xD8);
}

PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m256i lineLevels(__m256i v, __m256i base, __m256i step) {
    return _mm256_add_epi16(base, _mm256_mullo_epi16(v, step));
}

PLV_TARGET_AVX2 PLV_KERNEL_INLINE void store16(int16_t* d, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}

}  // namespace

// Returns the first pixel it left for the plain loop.
PLV_TARGET_AVX2 std::size_t lineLevelsAvx2(const uint8_t* image, int16_t* plane, std::size_t pixels, int byteOffset,
                                           bool onePerPixel, const LevelLine& line) {
    const __m256i base = _mm256_set1_epi16(static_cast<short>(line.base));
    const __m256i step = _mm256_set1_epi16(static_cast<short>(line.step));
    std::size_t i = 0;
    if (onePerPixel) {
        const uint8_t* src = image + byteOffset;
        for (; i + kStep <= pixels; i += kStep) {
            const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
            store16(plane + i, lineLevels(v, base, step));
        }
    } else {
        const __m256i pickLow = pickControl(byteOffset, 2, 0);
        const __m256i pickHigh = pickControl(byteOffset, 2, 4);
        for (; i + kStep + kThreeByteSlack <= pixels; i += kStep)
            store16(plane + i, lineLevels(threeByteWords(image + 3 * i, pickLow, pickHigh), base, step));
    }
    return i;
}

}  // namespace plv

#endif  // PLV_X86_FORMS
