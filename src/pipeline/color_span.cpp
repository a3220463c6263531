// Colour span search: which columns of the card hold colour, so that the
// host knows the range of printed lines the colour panels really use.
#include "pipeline/color_span.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "pipeline/stage_simd.h"

#if PLV_STAGE_AVX2
#include <immintrin.h>
#endif

namespace plv {

namespace {

// Pixels per step of the profile pass: the bytes of a run are spread into
// float lanes first, so that the arithmetic runs over plain arrays.
constexpr int kProfileRun = 64;

void columnColourProfilePortable(const uint8_t* image, int width, int height, float* profile) {
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    float rgb[3 * kProfileRun], c[kProfileRun];
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = image + static_cast<std::size_t>(y) * stride;
        for (int x0 = 0; x0 < width; x0 += kProfileRun) {
            const int n = width - x0 < kProfileRun ? width - x0 : kProfileRun;
            const uint8_t* p = row + 3 * static_cast<std::size_t>(x0);
            for (int i = 0; i < 3 * n; ++i) rgb[i] = static_cast<float>(p[i]);
            // The same operations as pixelColourfulness, lane by lane; the
            // byte differences are small integers, exact in float.
            for (int i = 0; i < n; ++i) {
                const float r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
                const float luma = (g * 0.587f + r * 0.299f) + b * 0.114f;
                const float l = static_cast<float>(static_cast<int>(luma) & 0xFF);
                const float u = (b - l) * 0.492f;
                const float v = (r - l) * 0.877f;
                c[i] = std::fabs(u) + std::fabs(v);
            }
            float* column = profile + x0;
            for (int i = 0; i < n; ++i) column[i] = c[i] > column[i] ? c[i] : column[i];
        }
    }
}

#if PLV_STAGE_AVX2

// One byte of each of eight pixels (24 bytes: `lo` the first 16, `hi` the
// last 8) as eight floats; `fromLo` and `fromHi` pick the bytes.
PLV_TARGET_AVX2 inline __m256 pixelBytes(__m128i lo, __m128i hi, __m128i fromLo, __m128i fromHi) {
    const __m128i bytes = _mm_or_si128(_mm_shuffle_epi8(lo, fromLo), _mm_shuffle_epi8(hi, fromHi));
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

// Eight pixels a step, each with the operations of pixelColourfulness in
// single precision (IEEE products and sums in the same order, the same
// truncation), so every lane gives the plain form's value.
PLV_TARGET_AVX2 void columnColourProfileAvx2(const uint8_t* image, int width, int height, float* profile) {
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    const __m128i redLo = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i redHi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i greenLo = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i greenHi = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i blueLo = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i blueHi = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256 kRed = _mm256_set1_ps(0.299f), kGreen = _mm256_set1_ps(0.587f), kBlue = _mm256_set1_ps(0.114f);
    const __m256 kU = _mm256_set1_ps(0.492f), kV = _mm256_set1_ps(0.877f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const int vectorEnd = width - width % 8;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = image + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < vectorEnd; x += 8) {
            const uint8_t* p = row + 3 * static_cast<std::size_t>(x);
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
            const __m256 r = pixelBytes(lo, hi, redLo, redHi);
            const __m256 g = pixelBytes(lo, hi, greenLo, greenHi);
            const __m256 b = pixelBytes(lo, hi, blueLo, blueHi);
            const __m256 luma =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(g, kGreen), _mm256_mul_ps(r, kRed)), _mm256_mul_ps(b, kBlue));
            const __m256 l = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_cvttps_epi32(luma), lowByte));
            const __m256 u = _mm256_andnot_ps(sign, _mm256_mul_ps(_mm256_sub_ps(b, l), kU));
            const __m256 v = _mm256_andnot_ps(sign, _mm256_mul_ps(_mm256_sub_ps(r, l), kV));
            const __m256 c = _mm256_add_ps(u, v);
            // max(c, column) is c > column ? c : column, as in the plain form.
            _mm256_storeu_ps(profile + x, _mm256_max_ps(c, _mm256_loadu_ps(profile + x)));
        }
        for (int x = vectorEnd; x < width; ++x) {
            const uint8_t* p = row + 3 * static_cast<std::size_t>(x);
            const float c = pixelColourfulness(p[0], p[1], p[2]);
            profile[x] = c > profile[x] ? c : profile[x];
        }
    }
}

#endif

}  // namespace

bool simdColourProfileAvailable() { return useAvx2(true); }

void columnColourProfile(const uint8_t* image, int width, int height, float* profile, bool allowSimd) {
    if (width <= 0) return;
    std::memset(profile, 0, static_cast<std::size_t>(width) * sizeof(float));
#if PLV_STAGE_AVX2
    if (useAvx2(allowSimd)) {
        columnColourProfileAvx2(image, width, height, profile);
        return;
    }
#else
    (void)allowSimd;
#endif
    columnColourProfilePortable(image, width, height, profile);
}

void smoothColourProfile(float* profile, float* scratch, int width, int passes) {
    if (width < 3) return;
    float* from = profile;
    float* to = scratch;
    to[0] = from[0];
    to[width - 1] = from[width - 1];
    for (int pass = 0; pass < passes; ++pass) {
        for (int i = 1; i < width - 1; ++i) to[i] = ((2.0f * from[i] + from[i - 1]) + from[i + 1]) * 0.25f;
        float* t = from;
        from = to;
        to = t;
    }
    if (from != profile) std::memcpy(profile + 1, from + 1, static_cast<std::size_t>(width - 2) * sizeof(float));
}

void colourSpanWindow(const float* profile, int width, int32_t limit, int* first, int* last) {
    // A negative limit would let the window shrink past empty and walk its
    // ends out of the profile.
    const int32_t widest = limit < 0 ? 0 : limit;
    int left = 0;
    int right = width - 1;
    for (;;) {
        const int d = right - left;
        if (d <= widest) {
            if (d <= 0) break;
            if (profile[right] >= kSpanColouredLevel && profile[left] >= kSpanColouredLevel) break;
        }
        // Drop the less colourful end; on equal values the right one.
        if (profile[right] > profile[left])
            ++left;
        else
            --right;
    }
    *first = left;
    *last = right;
}

}  // namespace plv

int CNewRaster::findColorSpan(const uint8_t* image, uint32_t* first, uint32_t* last, int32_t limit) {
    if (first == nullptr || last == nullptr) return 0;
    *last = 0;
    *first = 0;
    if (cardWidth <= 0 || cardHeight <= 0) return 0;
    const std::size_t columns = static_cast<std::size_t>(cardWidth);
    // The profile and the previous smoothing pass, in one buffer.
    plv::EngineBytes buffer(*this, 2 * columns * sizeof(float));
    if (!buffer) return 1;
    float* profile = reinterpret_cast<float*>(buffer.get());
    plv::columnColourProfile(image, cardWidth, cardHeight, profile);
    plv::smoothColourProfile(profile, profile + columns, cardWidth);
    int left = 0;
    int right = 0;
    plv::colourSpanWindow(profile, cardWidth, limit, &left, &right);
    *first = static_cast<uint32_t>(left);
    *last = static_cast<uint32_t>(right);
    return 0;
}
