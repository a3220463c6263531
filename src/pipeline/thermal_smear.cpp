// The thermal smear compensation: a model of the heat that earlier lines
// leave in the print head, subtracted from each line before it prints.
// The model is in single precision throughout, in the order written.
#include <cstddef>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/stage_kernels.h"
#include "pipeline/stage_simd.h"

namespace plv {

namespace {

constexpr float kCellWidth = 6.0f;
constexpr float kTwoPowMinus17 = 7.62939453125e-6f;
constexpr float kTwoPowMinus16 = 1.52587890625e-5f;
constexpr float kTwoPowMinus5 = 0.03125f;

// The model's constant factors, each formed in single precision from the
// channel's double parameters as the model writes them.
struct SmearFactors {
    float gather;      // (HGF x 6) x 2^-17: how far the heat moves to the line's mean
    float loss;        // HLF x 2^-16: the fraction of excess heat that leaves
    float sinkGain;    // (SGF x 32) x 2^-16
    float sinkKeep;    // SLF x 2^-16
    float spreadKeep;  // 1 - Spread x 2
    float spread;
};

SmearFactors smearFactors(const SmearParams& p) {
    SmearFactors f;
    f.gather = (static_cast<float>(p.HGF) * kCellWidth) * kTwoPowMinus17;
    f.loss = static_cast<float>(p.HLF) * kTwoPowMinus16;
    f.sinkGain = (static_cast<float>(p.SGF) * 32.0f) * kTwoPowMinus16;
    f.sinkKeep = static_cast<float>(p.SLF) * kTwoPowMinus16;
    f.spread = static_cast<float>(p.Spread);
    f.spreadKeep = 1.0f - f.spread * 2.0f;
    return f;
}

// A pixel less the heat its cell holds: never below 0, and held at 32767
// where a negative heat would lift it beyond the plane's range.
inline int16_t coolPixel(int16_t s, int32_t heat) {
    const int64_t d = static_cast<int64_t>(s) - heat;
    if (d < 0) return 0;
    if (d > kPlaneLimit) return static_cast<int16_t>(kPlaneLimit);
    return static_cast<int16_t>(d);
}

// One cell's heat and sink after a line whose six pixels sum to `sum`.
inline void updateCell(float& heat, float& sink, int32_t sum, const SmearFactors& f) {
    const float a = heat;
    const float b = sink;
    const float m = static_cast<float>(sum) / kCellWidth;
    const float h = f.gather * (m - a) + a;
    const float lost = (h - b * kTwoPowMinus5) * f.loss;
    sink = f.sinkGain * lost + f.sinkKeep * b;
    heat = h - lost;
}

void copyLastColumn(const int16_t* source, int16_t* destination, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * width + (width - 1);
        destination[i] = source[i];
    }
}

}  // namespace

void thermalSmearReference(const int16_t* source, int16_t* destination, int width, int height,
                           const SmearParams& params) {
    const SmearFactors f = smearFactors(params);
    float heat[kHeatCells] = {};
    float sink[kHeatCells] = {};
    copyLastColumn(source, destination, width, height);
    for (int x = width - 2; x >= 0; --x) {
        for (int i = 0; i < kHeatCells; ++i) {
            int32_t sum = 0;
            if (i >= kFirstCardCell && i <= kLastCardCell) {
                const int32_t a = truncToInt(heat[i]);
                for (int j = 0; j < kRowsPerCell; ++j) {
                    const int y = kRowsPerCell * (i - kFirstCardCell) + j;
                    if (y >= kPanelImageRows) continue;
                    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * width + x;
                    const int16_t s = source[at];
                    sum += s;
                    destination[at] = coolPixel(s, a);
                }
            }
            updateCell(heat[i], sink[i], sum, f);
        }
        // The heat flows to the neighbouring cells; each cell sees its
        // neighbours as they were before this pass.
        float left = heat[0];
        for (int i = 1; i < kHeatCells - 1; ++i) {
            const float own = heat[i];
            heat[i] = f.spreadKeep * own + (left + heat[i + 1]) * f.spread;
            left = own;
        }
    }
}

namespace {

// The fast model works on tiles of kSmearTile columns. The pixels of a line
// only lose the heat; they never feed it back, so the cell means of a tile
// can be taken first, row by row over its contiguous columns, the model then
// run column after column over all cells at once, and the cooled pixels
// written last, again row by row. Every value is formed by the same single-
// precision operations, in the same order, as the cell-by-cell model.
constexpr int kSmearTile = 32;
constexpr int kCardCells = kLastCardCell - kFirstCardCell + 1;  // 107
constexpr int kPaddedCells = 144;                               // 138, rounded up to whole vectors
static_assert(kPaddedCells >= kHeatCells && kPaddedCells % 16 == 0, "cells fill whole vectors");
// The heat that reaches the pixels is held to +-kHeatHold before it is
// truncated: beyond it every pixel of the cell is 0 or 32767 anyway.
constexpr float kHeatHold = 65536.0f;

struct SmearState {
    alignas(64) float heat[kPaddedCells];
    alignas(64) float sink[kPaddedCells];
    alignas(64) float before[kPaddedCells];
};

struct SmearTile {
    // mean[k][i]: the line mean of cell i in tile column k (0 outside the card).
    alignas(64) float mean[kSmearTile][kPaddedCells];
    // cellMean[c][k]: the same, as the row pass gathers it.
    alignas(64) float cellMean[kCardCells][kSmearTile];
    // cool[c][k]: the heat of card cell c, truncated, before tile column k.
    alignas(64) int32_t cool[kCardCells][kSmearTile];
    alignas(64) int32_t coolByColumn[kSmearTile][kCardCells + 5];
};

PLV_STAGE_INLINE int32_t heldHeat(float a) {
    a = a == a ? a : 0.0f;  // a NaN heat takes nothing away
    a = a > kHeatHold ? kHeatHold : a;
    a = a < -kHeatHold ? -kHeatHold : a;
    return static_cast<int32_t>(a);
}

// Columns x0 .. x0 + n - 1 of the card, the last one first; n is
// kSmearTile for all tiles but the last.
template <bool kFull>
PLV_STAGE_INLINE void smearTileBody(const int16_t* source, int16_t* destination, int width, int x0, int tileColumns,
                                    SmearState& st, SmearTile& tile, const SmearFactors& f) {
    const int n = kFull ? kSmearTile : tileColumns;
    // The line means of every card cell, six rows at a time.
    for (int c = 0; c < kCardCells; ++c) {
        const int y0 = kRowsPerCell * c;
        const int rows = y0 + kRowsPerCell <= kPanelImageRows ? kRowsPerCell : kPanelImageRows - y0;
        int32_t sum[kSmearTile] = {};
        for (int j = 0; j < rows; ++j) {
            const int16_t* s = source + static_cast<std::ptrdiff_t>(y0 + j) * width + x0;
            for (int k = 0; k < n; ++k) sum[k] += s[k];
        }
        for (int k = 0; k < n; ++k) tile.cellMean[c][k] = static_cast<float>(sum[k]) / kCellWidth;
    }
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < kCardCells; ++c) tile.mean[k][kFirstCardCell + c] = tile.cellMean[c][k];

    // The model, one line at a time over all cells.
    float* heat = st.heat;
    float* sink = st.sink;
    float* before = st.before;
    for (int k = n - 1; k >= 0; --k) {
        int32_t* cool = tile.coolByColumn[k];
        for (int c = 0; c < kCardCells; ++c) cool[c] = heldHeat(heat[kFirstCardCell + c]);
        const float* m = tile.mean[k];
        for (int i = 0; i < kPaddedCells; ++i) {
            const float a = heat[i];
            const float b = sink[i];
            const float h = f.gather * (m[i] - a) + a;
            const float lost = (h - b * kTwoPowMinus5) * f.loss;
            sink[i] = f.sinkGain * lost + f.sinkKeep * b;
            heat[i] = h - lost;
        }
        for (int i = 0; i < kPaddedCells; ++i) before[i] = heat[i];
        for (int i = 1; i < kHeatCells - 1; ++i)
            heat[i] = f.spreadKeep * before[i] + (before[i - 1] + before[i + 1]) * f.spread;
    }
    for (int c = 0; c < kCardCells; ++c)
        for (int k = 0; k < n; ++k) tile.cool[c][k] = tile.coolByColumn[k][c];

    // The cooled pixels, row by row.
    for (int y = 0; y < kPanelImageRows; ++y) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * width + x0;
        const int32_t* cool = tile.cool[y / kRowsPerCell];
        const int16_t* s = source + at;
        int16_t* d = destination + at;
        for (int k = 0; k < n; ++k) {
            int32_t v = s[k] - cool[k];
            v = v < 0 ? 0 : v;
            v = v > kPlaneLimit ? kPlaneLimit : v;
            d[k] = static_cast<int16_t>(v);
        }
    }
}

using SmearTileFn = void (*)(const int16_t*, int16_t*, int, int, int, SmearState&, SmearTile&, const SmearFactors&);

void smearTilePortable(const int16_t* source, int16_t* destination, int width, int x0, int n, SmearState& st,
                       SmearTile& tile, const SmearFactors& f) {
    if (n == kSmearTile) {
        smearTileBody<true>(source, destination, width, x0, n, st, tile, f);
    } else {
        smearTileBody<false>(source, destination, width, x0, n, st, tile, f);
    }
}

#if PLV_STAGE_AVX2
// The same code with eight floats to a register; every operation is the
// same IEEE operation (no fused multiply-add).
PLV_TARGET_AVX2 void smearTileAvx2(const int16_t* source, int16_t* destination, int width, int x0,
                                                   int n, SmearState& st, SmearTile& tile, const SmearFactors& f) {
    if (n == kSmearTile) {
        smearTileBody<true>(source, destination, width, x0, n, st, tile, f);
    } else {
        smearTileBody<false>(source, destination, width, x0, n, st, tile, f);
    }
}
#endif

SmearTileFn chooseSmearTile(bool allowSimd) {
#if PLV_STAGE_AVX2
    if (useAvx2(allowSimd)) return smearTileAvx2;
#else
    (void)allowSimd;
#endif
    return smearTilePortable;
}

}  // namespace

bool simdSmearAvailable() { return chooseSmearTile(true) != smearTilePortable; }

void thermalSmearFast(const int16_t* source, int16_t* destination, int width, int height, const SmearParams& params,
                      bool allowSimd) {
    const SmearFactors f = smearFactors(params);
    const SmearTileFn tileFn = chooseSmearTile(allowSimd);
    SmearState st{};
    SmearTile tile{};
    copyLastColumn(source, destination, width, height);
    for (int hi = width - 1; hi > 0; hi -= kSmearTile) {
        const int n = hi >= kSmearTile ? kSmearTile : hi;
        tileFn(source, destination, width, hi - n, n, st, tile, f);
    }
}

}  // namespace plv

void CNewRaster::thermalSmear(const int16_t* source, int16_t* destination, double HGF, double HLF, double SGF,
                              double SLF, double Spread) {
    try {
        if (source == nullptr || destination == nullptr || !cardSizeSupported()) {
            trace("CNewRaster::thermalSmear - no plane or unsupported card size\n");
            return;
        }
        plv::thermalSmearFast(source, destination, cardWidth, cardHeight,
                              plv::SmearParams{HGF, HLF, SGF, SLF, Spread});
    } catch (...) {
        trace("CNewRaster::thermalSmear - Exception: %ld\n", plv::lastErrorCode());
    }
}
