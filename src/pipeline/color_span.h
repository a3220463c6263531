// The colour span of a card: the range of image columns that holds colour,
// found from a smoothed profile of each column's strongest colour.
#ifndef PLVRASTER_PIPELINE_COLOR_SPAN_H
#define PLVRASTER_PIPELINE_COLOR_SPAN_H

#include <cstdint>
#include "engine/kernel_form.h"

namespace plv {

constexpr int kSpanSmoothingPasses = 100;
// A window end whose smoothed colourfulness reaches this counts as coloured.
constexpr float kSpanColouredLevel = 10.0f;

// The weights of a pixel's luma, and of its blue and red distances from it.
constexpr float kLumaRed = 0.299f;
constexpr float kLumaGreen = 0.587f;
constexpr float kLumaBlue = 0.114f;
constexpr float kChromaBlue = 0.492f;
constexpr float kChromaRed = 0.877f;

// How far a pixel is from grey: |u| + |v| of its single-precision luma
// (low 8 bits of the truncated value), the plain form of the profile pass.
inline float pixelColourfulness(uint8_t r, uint8_t g, uint8_t b) {
    const float luma =
        (static_cast<float>(g) * kLumaGreen + static_cast<float>(r) * kLumaRed) + static_cast<float>(b) * kLumaBlue;
    const int l = static_cast<int>(luma) & 0xFF;
    const float u = static_cast<float>(b - l) * kChromaBlue;
    const float v = static_cast<float>(r - l) * kChromaRed;
    return (u < 0.0f ? -u : u) + (v < 0.0f ? -v : v);
}

// An integer key of a pixel's distances from its luma, |B - L| and |R - L|
// (0..255 each), that orders pixels as their colourfulness does, so that a
// column's largest colourfulness is that of its largest key.
// Why: 492 x du + 877 x dv is 1000 times du x 0.492 + dv x 0.877 in exact
// arithmetic. Two different pairs differ in it by at least 1 (877 is prime
// and above 255, so 492 x ddu = -877 x ddv has no other solution in
// range), that is by 0.001 in the exact sum, while the two rounded
// products of pixelColourfulness lie within 2.3e-5 of their exact decimal
// values (the constants' own rounding times 255, plus half a unit of the
// product). So the sum of the rounded products is strictly larger for the
// larger key, and the final rounding of that sum keeps the order (ties
// allowed). Distinct pairs have distinct keys, so a key names its pair.
constexpr int kColourKeyBlue = 492;
constexpr int kColourKeyRed = 877;
inline int32_t colourKey(int du, int dv) { return kColourKeyBlue * du + kColourKeyRed * dv; }

// The colourfulness of the pair behind a key: du from the key times the
// inverse of 492 modulo 877 (41), then dv from what is left.
inline float keyColourfulness(int32_t key) {
    const int du = static_cast<int>((static_cast<int64_t>(key % kColourKeyRed) * 41) % kColourKeyRed);
    const int dv = (key - kColourKeyBlue * du) / kColourKeyRed;
    return static_cast<float>(du) * kChromaBlue + static_cast<float>(dv) * kChromaRed;
}

// profile[x] = the largest colourfulness in column x (0 for an empty
// column). Image rows are 3 x width bytes. With `ceiling` a vector form
// is used where the processor has one; every form gives the same values.
void columnColourProfile(const uint8_t* image, int width, int height, float* profile, KernelForm ceiling = loadedFormCeiling());
// The form of the profile pass that runs under `ceiling`.
KernelForm colourProfileForm(KernelForm ceiling);
// The AVX2 forms of the profile pass and of one smoothing pass over the
// inner columns [begin, end) (x86/color_span_avx2.cpp), and the portable
// smoothing pass the vector one ends with.
void columnColourProfileAvx2(const uint8_t* image, int width, int height, float* profile);
void smoothPassAvx2(const float* from, float* to, int begin, int end);
void smoothPassPortable(const float* from, float* to, int begin, int end);

// The smoothing passes over a profile of `width` values, each pass from the
// values of the previous one; the end columns keep theirs. `scratch` holds
// `width` floats. With `ceiling` a vector form is used where the processor
// has one (the same as for the profile pass); every form gives the same
// values.
void smoothColourProfile(float* profile, float* scratch, int width, int passes = kSpanSmoothingPasses,
                         KernelForm ceiling = loadedFormCeiling());
// Floats between a profile and its smoothing scratch in one buffer, so that
// the two do not lie a multiple of 4 KiB apart at the default width.
constexpr int kSpanScratchGap = 16;

// Shrinks the window [0, width - 1] from its less colourful end until it is
// at most `limit` columns wide and both ends are coloured, or empty.
// A negative limit counts as 0.
void colourSpanWindow(const float* profile, int width, int32_t limit, int* first, int* last);

}  // namespace plv

#endif  // PLVRASTER_PIPELINE_COLOR_SPAN_H
