// The colour span's AVX2 forms: the column profile eight pixels a step,
// each pixel's colourfulness read from its exact key, and the smoothing
// passes eight columns a step, in the portable forms' order of operations.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pipeline/color_span.h"

#if PLV_X86_FORMS
#include <immintrin.h>

namespace plv {

namespace {

// 32-bit lanes of eight pixels whose 24 bytes sit in two 128-bit lanes as
// eightPixels leaves them: pixels 0..3 at bytes 4..15 of the low lane,
// pixels 4..7 at bytes 0..11 of the high lane. Each 32-bit lane i takes
// bytes `first` and `second` of pixel i into its bytes 0 and 2; -1 leaves
// a byte zero.
PLV_TARGET_AVX2 inline __m256i pixelLanes(int first, int second) {
    alignas(32) int8_t control[32];
    for (int lane = 0; lane < 2; ++lane)
        for (int i = 0; i < 4; ++i) {
            int8_t* c = control + 16 * lane + 4 * i;
            const int at = 4 * (1 - lane) + 3 * i;
            c[0] = static_cast<int8_t>(first < 0 ? -1 : at + first);
            c[1] = -1;
            c[2] = static_cast<int8_t>(second < 0 ? -1 : at + second);
            c[3] = -1;
        }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(control));
}

// The byte shuffles, luma weights and key weights of colourKeys.
struct ProfileLanes {
    __m256i redHigh, green, blue, lumaTwice;
    __m256 kRed, kGreen, kBlue;
    __m256i weights;
};

// The 24 bytes of eight pixels at p, pixels 0..3 at bytes 4..15 of the low
// lane and pixels 4..7 at bytes 0..11 of the high lane: one load from
// p - 4 where the 4 bytes either side lie inside the card [begin, end),
// else two loads of the 24 bytes alone, moved into place.
PLV_TARGET_AVX2 inline __m256i eightPixels(const uint8_t* p, const uint8_t* begin, const uint8_t* end) {
    if (p - begin >= 4 && end - p >= 28) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 4));
    const __m128i low = _mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 4);
    const __m128i high = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 4);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The colourfulness keys of eight pixels, each the key of the plain form's
// |B - L| and |R - L| (see colourKey). The luma is worked out in single
// precision with the plain form's products and sums in its order; its
// truncation needs no low-byte mask, as byte inputs keep it below 256
// (the whole colour cube is checked against the plain form).
PLV_TARGET_AVX2 inline __m256i colourKeys(__m256i bytes, const ProfileLanes& k) {
    // R comes in the upper half of its lane, as 65536 R: the red product
    // 65536 R x (kLumaRed / 65536) is the same real number as R x kLumaRed
    // (the scale is a power of two, exact both ways), so it rounds the same.
    const __m256i redHigh = _mm256_shuffle_epi8(bytes, k.redHigh);
    const __m256i blue = _mm256_shuffle_epi8(bytes, k.blue);
    const __m256 r = _mm256_cvtepi32_ps(redHigh);
    const __m256 g = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, k.green));
    const __m256 b = _mm256_cvtepi32_ps(blue);
    const __m256 luma =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(g, k.kGreen), _mm256_mul_ps(r, k.kRed)), _mm256_mul_ps(b, k.kBlue));
    // L in both 16-bit halves of its lane, taken from B and R in one step.
    const __m256i l = _mm256_shuffle_epi8(_mm256_cvttps_epi32(luma), k.lumaTwice);
    const __m256i d = _mm256_abs_epi16(_mm256_sub_epi16(_mm256_or_si256(blue, redHigh), l));
    return _mm256_madd_epi16(d, k.weights);
}

}  // namespace

// Eight pixels a step, two rows at once; each column keeps the largest
// key of its pixels, which names the pixel of the largest colourfulness
// (see colourKey), and the keys become colourfulness at the end.
PLV_TARGET_AVX2 void columnColourProfileAvx2(const uint8_t* image, int width, int height, float* profile) {
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    ProfileLanes k;
    k.redHigh = pixelLanes(-1, 0);
    k.green = pixelLanes(1, -1);
    k.blue = pixelLanes(2, -1);
    k.lumaTwice = _mm256_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1, 0, -1, 0, -1, 4, -1, 4,
                                   -1, 8, -1, 8, -1, 12, -1, 12, -1);
    k.kRed = _mm256_set1_ps(kLumaRed / 65536.0f);
    k.kGreen = _mm256_set1_ps(kLumaGreen);
    k.kBlue = _mm256_set1_ps(kLumaBlue);
    k.weights = _mm256_set1_epi32(kColourKeyBlue | (kColourKeyRed << 16));
    const int vectorEnd = width - width % 8;
    const uint8_t* end = image + stride * static_cast<std::size_t>(height);
    // The keys of the vector columns are kept in the profile's own memory,
    // which starts out zero: the key of a grey pixel, colourfulness 0.
    __m256i* keys = reinterpret_cast<__m256i*>(profile);
    int y = 0;
    for (; y + 1 < height; y += 2) {
        const uint8_t* row = image + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < vectorEnd; x += 8) {
            const uint8_t* p = row + 3 * static_cast<std::size_t>(x);
            const __m256i both = _mm256_max_epi32(colourKeys(eightPixels(p, image, end), k),
                                                  colourKeys(eightPixels(p + stride, image, end), k));
            __m256i* at = keys + x / 8;
            _mm256_storeu_si256(at, _mm256_max_epi32(both, _mm256_loadu_si256(at)));
        }
    }
    if (y < height) {
        const uint8_t* row = image + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < vectorEnd; x += 8) {
            __m256i* at = keys + x / 8;
            _mm256_storeu_si256(
                at, _mm256_max_epi32(colourKeys(eightPixels(row + 3 * static_cast<std::size_t>(x), image, end), k),
                                     _mm256_loadu_si256(at)));
        }
    }
    for (int x = 0; x < vectorEnd; ++x) {
        int32_t key;
        std::memcpy(&key, profile + x, sizeof key);
        profile[x] = keyColourfulness(key);
    }
    for (y = 0; y < height; ++y) {
        const uint8_t* row = image + static_cast<std::size_t>(y) * stride;
        for (int x = vectorEnd; x < width; ++x) {
            const uint8_t* p = row + 3 * static_cast<std::size_t>(x);
            const float c = pixelColourfulness(p[0], p[1], p[2]);
            profile[x] = c > profile[x] ? c : profile[x];
        }
    }
}

// Eight columns a step with the plain form's operations in its order
// (doubling is exact either way); the columns left over go the plain way.
PLV_TARGET_AVX2 void smoothPassAvx2(const float* from, float* to, int begin, int end) {
    const __m256 two = _mm256_set1_ps(2.0f), quarter = _mm256_set1_ps(0.25f);
    int i = begin;
    for (; i + 8 <= end; i += 8) {
        const __m256 sum = _mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(two, _mm256_loadu_ps(from + i)), _mm256_loadu_ps(from + i - 1)),
            _mm256_loadu_ps(from + i + 1));
        _mm256_storeu_ps(to + i, _mm256_mul_ps(sum, quarter));
    }
    smoothPassPortable(from, to, i, end);
}

}  // namespace plv

#endif  // PLV_X86_FORMS
