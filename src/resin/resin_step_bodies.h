// The bodies of the resin panel's own fast steps (the solid-black rows, the
// separation's ground summaries, the merge), written once: the stage file
// wraps each in its portable form, x86/rasterize_resin_avx2.cpp in its
// 256-bit one (PLV_RESIN_PANEL_STEPS lists them, with their parameters).
#ifndef PLVRASTER_RESIN_RESIN_STEP_BODIES_H
#define PLVRASTER_RESIN_RESIN_STEP_BODIES_H

#include <cstddef>
#include <cstdint>

#include "engine/numeric.h"
#include "resin/resin_planes.h"
#include "resin/resin_wide_kernels.h"

namespace plv {
namespace resinsteps {

// One row of the solid-black plane with a row above and below, for the
// columns [0, end), whose two right-hand neighbours lie on the card.
PLV_KERNEL_INLINE void solidRowBody(const int16_t* __restrict row, const int16_t* __restrict above,
                                   const int16_t* __restrict below, int16_t* __restrict out, int end) {
    // The same choices as flags of 0 or 1, so that whole rows run as vectors.
    constexpr int kColumnRelief = kInkFullScale - kSolidInsideColumn;
    for (int x = 0; x < end; ++x) {
        const int full = row[x] == kFullBlack;
        const int column = (above[x] == kFullBlack) & (below[x] == kFullBlack);
        const int right = row[x + 1] == kFullBlack;
        const int second = (row[x + 2] == kFullBlack) & (right ^ 1);
        const int value =
            kInkFullScale - kColumnRelief * column - 2 * kSolidNeighbourStep * right - kSolidNeighbourStep * second;
        out[x] = static_cast<int16_t>(full * value);
    }
}

// One row's part of the ground summaries below, each row's two planes
// read in step, so that the loop runs as vectors.
PLV_KERNEL_INLINE void groundRow(const int16_t* __restrict rowBlack, const uint8_t* __restrict rowSpread, int begin,
                                int end, int16_t* __restrict minimum, uint8_t* __restrict present) {
    for (int x = begin; x < end; ++x) {
        const uint8_t ground = rowSpread[x] == 0;
        const int16_t b = rowBlack[x];
        const int16_t v = ground ? b : static_cast<int16_t>(INT16_MAX);
        const int16_t m = minimum[x];
        minimum[x] = v < m ? v : m;
        present[x] = static_cast<uint8_t>(present[x] | ground);
    }
}

// The ground of the rows around row y for the columns [begin, end): the
// smallest black level of the non-text pixels of rows y - 3 .. y + 3 other
// than y (INT16_MAX when none), and whether there is any. `around` holds
// the black rows y - 3 .. y + 3 (the middle one not read). While row y is
// scanned the rows above hold their final values and the rows below their
// first, so these stay valid for the whole row; only row y itself changes
// under the scan.
PLV_KERNEL_INLINE void groundColumnsBody(const int16_t* const* around, const uint8_t* spreadMask, std::size_t W,
                                        int y, int begin, int end, int16_t* __restrict minimum,
                                        uint8_t* __restrict present) {
    for (int x = begin; x < end; ++x) {
        minimum[x] = INT16_MAX;
        present[x] = 0;
    }
    for (int dy = -kFringeRadius; dy <= kFringeRadius; ++dy) {
        if (dy == 0) continue;
        const std::size_t row = static_cast<std::size_t>(y + dy) * W;
        groundRow(around[kFringeRadius + dy], spreadMask + row, begin, end, minimum, present);
    }
}

PLV_KERNEL_INLINE void mergeBody(int16_t* resin, const int16_t* enhancedCode, const int16_t* enhancedText,
                                const uint8_t* codeMask, const uint8_t* coreMask, const uint8_t* spreadMask,
                                std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const int16_t r = resin[i];
        const int16_t code = enhancedCode[i];
        const int16_t text = enhancedText[i];
        const float blend = kFringeTextWeight * static_cast<float>(text) + kFringeScreenWeight * static_cast<float>(r);
        // Both weights are below 1: the blend lies within the 16-bit range.
        const int16_t fringe = static_cast<int16_t>(static_cast<int>(blend));
        const int16_t larger = code > r ? code : r;
        resin[i] = codeMask[i] ? larger : (coreMask[i] ? text : (spreadMask[i] ? fringe : r));
    }
}

#define PLV_RESIN_PANEL_STEPS(FORM) \
    FORM(void, solidRow, solidRowBody, \
         (const int16_t* row, const int16_t* above, const int16_t* below, int16_t* out, int end), \
         (row, above, below, out, end)) \
    FORM(void, groundColumns, groundColumnsBody, \
         (const int16_t* const* around, const uint8_t* spreadMask, std::size_t W, int y, int begin, int end, \
         int16_t* minimum, uint8_t* present), \
         (around, spreadMask, W, y, begin, end, minimum, present)) \
    FORM(void, mergePixels, mergeBody, \
         (int16_t* resin, const int16_t* enhancedCode, const int16_t* enhancedText, \
         const uint8_t* codeMask, const uint8_t* coreMask, const uint8_t* spreadMask, std::size_t count), \
         (resin, enhancedCode, enhancedText, codeMask, coreMask, spreadMask, count))

PLV_RESIN_PANEL_STEPS(PLV_RESIN_DECLARE_FORMS)

}  // namespace resinsteps
}  // namespace plv

#endif  // PLVRASTER_RESIN_RESIN_STEP_BODIES_H
