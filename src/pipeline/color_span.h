// The colour span of a card: the range of image columns that holds colour,
// found from a smoothed profile of each column's strongest colour.
#ifndef PLVRASTER_PIPELINE_COLOR_SPAN_H
#define PLVRASTER_PIPELINE_COLOR_SPAN_H

#include <cstdint>

namespace plv {

constexpr int kSpanSmoothingPasses = 100;
// A window end whose smoothed colourfulness reaches this counts as coloured.
constexpr float kSpanColouredLevel = 10.0f;

// How far a pixel is from grey: |u| + |v| of its single-precision luma
// (low 8 bits of the truncated value), the plain form of the profile pass.
inline float pixelColourfulness(uint8_t r, uint8_t g, uint8_t b) {
    const float luma = (static_cast<float>(g) * 0.587f + static_cast<float>(r) * 0.299f) + static_cast<float>(b) * 0.114f;
    const int l = static_cast<int>(luma) & 0xFF;
    const float u = static_cast<float>(b - l) * 0.492f;
    const float v = static_cast<float>(r - l) * 0.877f;
    return (u < 0.0f ? -u : u) + (v < 0.0f ? -v : v);
}

// profile[x] = the largest colourfulness in column x (0 for an empty
// column). Image rows are 3 x width bytes. With `allowSimd` a vector form
// is used where the processor has one; every form gives the same values.
void columnColourProfile(const uint8_t* image, int width, int height, float* profile, bool allowSimd = true);
// Whether this processor runs a vector form of the profile pass.
bool simdColourProfileAvailable();

// The smoothing passes over a profile of `width` values, each pass from the
// values of the previous one; the end columns keep theirs. `scratch` holds
// `width` floats.
void smoothColourProfile(float* profile, float* scratch, int width, int passes = kSpanSmoothingPasses);

// Shrinks the window [0, width - 1] from its less colourful end until it is
// at most `limit` columns wide and both ends are coloured, or empty.
// A negative limit counts as 0.
void colourSpanWindow(const float* profile, int width, int32_t limit, int* first, int* last);

}  // namespace plv

#endif  // PLVRASTER_PIPELINE_COLOR_SPAN_H
