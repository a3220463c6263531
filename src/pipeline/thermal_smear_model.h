// The heat model of the thermal smear, shared by its forms: the factors,
// the cell arithmetic and the tile state. The portable form and the
// chooser are in thermal_smear.cpp, the AVX2 form in
// x86/thermal_smear_avx2.cpp; a change to the model here is a change to
// both, and the tests hold both to the cell-by-cell model bit for bit.
#ifndef PLVRASTER_PIPELINE_THERMAL_SMEAR_MODEL_H
#define PLVRASTER_PIPELINE_THERMAL_SMEAR_MODEL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/kernel_form.h"
#include "engine/numeric.h"
#include "pipeline/stage_kernels.h"

namespace plv {
namespace smear {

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

inline SmearFactors smearFactors(const SmearParams& p) {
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

inline void copyLastColumn(const int16_t* source, int16_t* destination, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * width + (width - 1);
        destination[i] = source[i];
    }
}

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

constexpr int kBlock = 8;                                                    // floats to a 256-bit register
constexpr int kBlockedCells = (kCardCells + kBlock - 1) / kBlock * kBlock;  // 112
static_assert(kFirstCardCell % kBlock == 0 && kFirstCardCell + kBlockedCells <= kPaddedCells,
              "the card cells fill whole blocks of the model's vectors");

// The rows of card cell c: kRowsPerCell, fewer in a last cell that the
// card's edge cuts.
constexpr int cardCellRows(int c) {
    return kRowsPerCell * (c + 1) <= kPanelImageRows ? kRowsPerCell : kPanelImageRows - kRowsPerCell * c;
}

struct SmearTile {
    // mean[k][i]: the line mean of cell i in tile column k (0 outside the card).
    alignas(64) float mean[kSmearTile][kPaddedCells];
    // cellMean[c][k]: the same, as the row pass gathers it (0 past the card).
    alignas(64) float cellMean[kBlockedCells][kSmearTile];
    // cool[c][k]: the heat of card cell c, truncated, before tile column k.
    alignas(64) int32_t cool[kBlockedCells][kSmearTile];
    alignas(64) int32_t coolByColumn[kSmearTile][kBlockedCells];
    // The tile's pixels as the row pass read them, one after the other
    // (the wide form's): the rows of the standard card lie 2 KiB apart, so
    // that the same few cache sets hold all of a tile's rows and the pixels
    // would not be at hand again when the cooled values are written.
    alignas(64) int16_t pixels[kPanelImageRows][kSmearTile];
};

// The table's rows: the columns in whole blocks and 16 values more, so that
// its rows, read eight at a time down a block of columns, do not share the
// same few cache sets as rows a power of two apart would.
constexpr std::ptrdiff_t smearTableStride(int width) { return (width + kBlock - 1) / kBlock * kBlock + 16; }

PLV_KERNEL_INLINE int32_t heldHeat(float a) {
    a = a == a ? a : 0.0f;  // a NaN heat takes nothing away
    a = a > kHeatHold ? kHeatHold : a;
    a = a < -kHeatHold ? -kHeatHold : a;
    return static_cast<int32_t>(a);
}

// The model over one line, all cells at once: `cool` receives the heat of
// each card cell, held and truncated, as it stands before the line.
PLV_KERNEL_INLINE void modelLine(SmearState& st, const float* m, int32_t* cool, const SmearFactors& f) {
    float* heat = st.heat;
    float* sink = st.sink;
    float* before = st.before;  // the heat after the line, before the spread
    for (int c = 0; c < kCardCells; ++c) cool[c] = heldHeat(heat[kFirstCardCell + c]);
    for (int i = 0; i < kPaddedCells; ++i) {
        const float a = heat[i];
        const float b = sink[i];
        const float h = f.gather * (m[i] - a) + a;
        const float lost = (h - b * kTwoPowMinus5) * f.loss;
        sink[i] = f.sinkGain * lost + f.sinkKeep * b;
        before[i] = h - lost;
    }
    // The padding cells past the head are never read into a card cell.
    heat[0] = before[0];
    heat[kHeatCells - 1] = before[kHeatCells - 1];
    for (int i = 1; i < kHeatCells - 1; ++i)
        heat[i] = f.spreadKeep * before[i] + (before[i - 1] + before[i + 1]) * f.spread;
}

// Columns x0 .. x0 + n - 1 of the card, the last one first; n is
// kSmearTile for all tiles but the narrower ones at either end.
template <bool kFull>
PLV_KERNEL_INLINE void smearTileBody(const int16_t* source, int16_t* destination, int width, int x0, int tileColumns,
                                    SmearState& st, SmearTile& tile, const SmearFactors& f) {
    const int n = kFull ? kSmearTile : tileColumns;
    // The line means of every card cell, six rows at a time.
    for (int c = 0; c < kCardCells; ++c) {
        const int y0 = kRowsPerCell * c;
        const int rows = cardCellRows(c);
        int32_t sum[kSmearTile] = {};
        for (int j = 0; j < rows; ++j) {
            const int16_t* s = source + static_cast<std::ptrdiff_t>(y0 + j) * width + x0;
            for (int k = 0; k < n; ++k) sum[k] += s[k];
        }
        for (int k = 0; k < n; ++k) tile.cellMean[c][k] = static_cast<float>(sum[k]) / kCellWidth;
    }
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < kCardCells; ++c) tile.mean[k][kFirstCardCell + c] = tile.cellMean[c][k];

    for (int k = n - 1; k >= 0; --k) modelLine(st, tile.mean[k], tile.coolByColumn[k], f);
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

inline void smearTilePortable(const int16_t* source, int16_t* destination, int width, int x0, int n, SmearState& st,
                       SmearTile& tile, const SmearFactors& f) {
    if (n == kSmearTile) {
        smearTileBody<true>(source, destination, width, x0, n, st, tile, f);
    } else {
        smearTileBody<false>(source, destination, width, x0, n, st, tile, f);
    }
}

// The AVX2 form over the whole plane (x86/thermal_smear_avx2.cpp), with a
// table of kBlockedCells rows of smearTableStride(width) values (32-byte
// aligned): the cell means, then the heat the pixels lose.
void smearPlaneAvx2(const int16_t* source, int16_t* destination, int width, float* table, SmearState& st,
                    SmearTile& tile, const SmearFactors& f);

// Its three passes apart, for a plane shared out in bands: the means of
// cells [cellBegin, cellEnd) of kBlockedCells; the model over every column
// (after all the means), telling `done` where given, after each block of
// eight columns, how many columns from the right have their cool values; the
// cooled columns [columnBegin, columnEnd) of the card's rows [rowBegin,
// rowEnd) (once the model has passed them).
void smearMeansAvx2(const int16_t* source, int width, float* table, int cellBegin, int cellEnd);
void smearModelAvx2(int width, float* table, SmearState& st, SmearTile& tile, const SmearFactors& f,
                    std::atomic<int>* done);
void smearCoolAvx2(const int16_t* source, int16_t* destination, int width, const float* table, int rowBegin,
                   int rowEnd, int columnBegin, int columnEnd);

// The same whole-plane passes in the AVX-512 form (x86/thermal_smear_avx512.cpp).
void smearPlaneAvx512(const int16_t* source, int16_t* destination, int width, float* table, SmearState& st,
                      SmearTile& tile, const SmearFactors& f);
void smearMeansAvx512(const int16_t* source, int width, float* table, int cellBegin, int cellEnd);
void smearModelAvx512(int width, float* table, SmearState& st, SmearTile& tile, const SmearFactors& f,
                      std::atomic<int>* done);
void smearCoolAvx512(const int16_t* source, int16_t* destination, int width, const float* table, int rowBegin,
                     int rowEnd, int columnBegin, int columnEnd);

// The AVX2 form of a tile (x86/thermal_smear_avx2.cpp).
void smearTileAvx2(const int16_t* source, int16_t* destination, int width, int x0, int n, SmearState& st,
                   SmearTile& tile, const SmearFactors& f);

}  // namespace smear
}  // namespace plv

#endif  // PLVRASTER_PIPELINE_THERMAL_SMEAR_MODEL_H
