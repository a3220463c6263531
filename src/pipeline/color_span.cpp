// Colour span search: which columns of the card hold colour, so that the
// host knows the range of printed lines the colour panels really use.
#include "pipeline/color_span.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/kernel_form.h"

#if PLV_X86_FORMS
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
                const float luma = (g * kLumaGreen + r * kLumaRed) + b * kLumaBlue;
                const float l = static_cast<float>(static_cast<int>(luma) & 0xFF);
                const float u = (b - l) * kChromaBlue;
                const float v = (r - l) * kChromaRed;
                c[i] = std::fabs(u) + std::fabs(v);
            }
            float* column = profile + x0;
            for (int i = 0; i < n; ++i) column[i] = c[i] > column[i] ? c[i] : column[i];
        }
    }
}

#if PLV_X86_FORMS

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

#endif

}  // namespace

KernelForm colourProfileForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

void columnColourProfile(const uint8_t* image, int width, int height, float* profile, KernelForm ceiling) {
    if (width <= 0) return;
    std::memset(profile, 0, static_cast<std::size_t>(width) * sizeof(float));
#if PLV_X86_FORMS
    if (colourProfileForm(ceiling) == KernelForm::Avx2) {
        columnColourProfileAvx2(image, width, height, profile);
        return;
    }
#else
    (void)ceiling;
#endif
    columnColourProfilePortable(image, width, height, profile);
}

namespace {

// One smoothing pass over the inner columns [begin, end): the plain form.
void smoothPassPortable(const float* from, float* to, int begin, int end) {
    for (int i = begin; i < end; ++i) to[i] = ((2.0f * from[i] + from[i - 1]) + from[i + 1]) * 0.25f;
}

#if PLV_X86_FORMS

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

#endif

}  // namespace

void smoothColourProfile(float* profile, float* scratch, int width, int passes, KernelForm ceiling) {
    if (width < 3) return;
    void (*smoothPass)(const float*, float*, int, int) = smoothPassPortable;
#if PLV_X86_FORMS
    if (colourProfileForm(ceiling) == KernelForm::Avx2) smoothPass = smoothPassAvx2;
#else
    (void)ceiling;
#endif
    float* from = profile;
    float* to = scratch;
    to[0] = from[0];
    to[width - 1] = from[width - 1];
    for (int pass = 0; pass < passes; ++pass) {
        smoothPass(from, to, 1, width - 1);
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
    // The profile and the previous smoothing pass, in one buffer. The pass
    // starts a cache line further on: 1024 columns apart exactly, each
    // pass's loads would wait on the stores just made 4 KiB away.
    const std::size_t scratchAt = columns + plv::kSpanScratchGap;
    plv::EngineBytes buffer(*this, (scratchAt + columns) * sizeof(float));
    if (!buffer) return 1;
    float* profile = reinterpret_cast<float*>(buffer.get());
    plv::columnColourProfile(image, cardWidth, cardHeight, profile, formCeiling());
    plv::smoothColourProfile(profile, profile + scratchAt, cardWidth, plv::kSpanSmoothingPasses, formCeiling());
    int left = 0;
    int right = 0;
    plv::colourSpanWindow(profile, cardWidth, limit, &left, &right);
    *first = static_cast<uint32_t>(left);
    *last = static_cast<uint32_t>(right);
    return 0;
}
