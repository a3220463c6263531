// Colour span search: which columns of the card hold colour, so that the
// host knows the range of printed lines the colour panels really use.
#include "pipeline/color_span.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/kernel_form.h"

namespace plv {

namespace {

// The fewest rows a band of the profile pass is given.
constexpr int kSpanBandRows = 32;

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

void smoothPassPortable(const float* from, float* to, int begin, int end) {
    for (int i = begin; i < end; ++i) to[i] = ((2.0f * from[i] + from[i - 1]) + from[i + 1]) * 0.25f;
}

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
    // Shared out in row bands, each band takes the profile of its own rows
    // and the column's largest value is the largest of the bands' (a
    // largest value is the same whichever rows are compared first).
    plv::RowBands bands = rowBands(cardHeight, plv::kSpanBandRows);
    plv::EngineBytes bandProfiles(*this);
    if (bands.split() && !bandProfiles.allocate(static_cast<std::size_t>(bands.count - 1) * columns * sizeof(float)))
        bands = {};
    auto bandProfile = [&](int b) {
        return b == 0 ? profile : reinterpret_cast<float*>(bandProfiles.get()) + static_cast<std::size_t>(b - 1) * columns;
    };
    const plv::KernelForm ceiling = formCeiling();
    const std::size_t rowBytes = columns * 3;
    bands.run([&](int b) {
        const plv::BandRows rows = bands.rows(b, cardHeight);
        plv::columnColourProfile(image + static_cast<std::size_t>(rows.begin) * rowBytes, cardWidth,
                                 rows.end - rows.begin, bandProfile(b), ceiling);
    });
    for (int b = 1; b < bands.count; ++b) {
        const float* other = bandProfile(b);
        for (std::size_t x = 0; x < columns; ++x) profile[x] = other[x] > profile[x] ? other[x] : profile[x];
    }
    plv::smoothColourProfile(profile, profile + scratchAt, cardWidth, plv::kSpanSmoothingPasses, formCeiling());
    int left = 0;
    int right = 0;
    plv::colourSpanWindow(profile, cardWidth, limit, &left, &right);
    *first = static_cast<uint32_t>(left);
    *last = static_cast<uint32_t>(right);
    return 0;
}
