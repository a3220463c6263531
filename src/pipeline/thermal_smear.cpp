// The thermal smear compensation: a model of the heat that earlier lines
// leave in the print head, subtracted from each line before it prints.
// The model is in single precision throughout, in the order written.
#include <cstddef>
#include <cstdint>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/stage_kernels.h"
#include "engine/kernel_form.h"

#if PLV_X86_FORMS
#include <immintrin.h>
#endif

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

void smearTilePortable(const int16_t* source, int16_t* destination, int width, int x0, int n, SmearState& st,
                       SmearTile& tile, const SmearFactors& f) {
    if (n == kSmearTile) {
        smearTileBody<true>(source, destination, width, x0, n, st, tile, f);
    } else {
        smearTileBody<false>(source, destination, width, x0, n, st, tile, f);
    }
}

#if PLV_X86_FORMS
// Eight rows of eight 32-bit values, `from` rows `fromStride` apart, to
// eight columns at `to`, `toStride` apart.
PLV_TARGET_AVX2 PLV_KERNEL_INLINE void transposeBlock(const float* from, int fromStride, float* to, int toStride) {
    __m256 r[kBlock];
    for (int i = 0; i < kBlock; ++i) r[i] = _mm256_load_ps(from + i * fromStride);
    __m256 t[kBlock];
    for (int i = 0; i < kBlock; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < kBlock; i += 4) {
        r[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
        r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
        r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
    }
    // r[0..3] hold columns 0, 1, 2, 3 (rows 0-3 | 4-7 split across the halves
    // of r[0..3] and r[4..7]); the halves are joined last.
    for (int i = 0; i < kBlock / 2; ++i) {
        _mm256_store_ps(to + i * toStride, _mm256_permute2f128_ps(r[i], r[i + 4], 0x20));
        _mm256_store_ps(to + (i + 4) * toStride, _mm256_permute2f128_ps(r[i], r[i + 4], 0x31));
    }
}

// 32 pixels of a row as four vectors of 32-bit values.
PLV_TARGET_AVX2 PLV_KERNEL_INLINE void widenRow(__m256i a, __m256i b, __m256i w[4]) {
    w[0] = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(a));
    w[1] = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(a, 1));
    w[2] = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(b));
    w[3] = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(b, 1));
}

// Sixteen differences held to 0 .. 32767 (the unsigned pack holds them to
// 0 .. 65535 first), in pixel order.
PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m256i cooledPixels(__m256i low, __m256i high) {
    const __m256i held = _mm256_min_epu16(_mm256_packus_epi32(low, high), _mm256_set1_epi16(kPlaneLimit));
    return _mm256_permute4x64_epi64(held, 0xD8);
}

// Keeps the destination's own 16 pixels where `keep` is set: the columns
// of a window that belong to other tiles get back what they held.
PLV_TARGET_AVX2 PLV_KERNEL_INLINE void storeCooled(int16_t* d, __m256i value, __m256i keep) {
    const __m256i held = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blendv_epi8(value, held, keep));
}

// A tile with the same values as smearTileBody, over a window of 32 columns
// from xs of which columns xs + kLow .. xs + kHigh are the tile's: the line
// means from the same integer sums through the same conversion and
// division, the model through modelLine (eight floats to a register, every
// operation the same IEEE operation, no fused multiply-add), the tables
// turned by 8 x 8 blocks instead of value by value. The window's other
// columns are read but not modelled, and written back as they were.
PLV_TARGET_AVX2 void smearWindowAvx2(const int16_t* source, int16_t* destination, int width, int xs, int kLow,
                                     int kHigh, SmearState& st, SmearTile& tile, const SmearFactors& f) {
    static_assert(kRowsPerCell % 2 == 0 && kPanelImageRows % 2 == 0, "every cell has whole pairs of rows");
    const __m256 cellWidth = _mm256_set1_ps(kCellWidth);
    const __m256i ones = _mm256_set1_epi16(1);
    for (int c = 0; c < kCardCells; ++c) {
        const int y0 = kRowsPerCell * c;
        const int rows = cardCellRows(c);
        // Two rows at a time: interleaved and multiplied by 1 in pairs, the
        // 16-bit pixels of both rows add up to exact 32-bit column sums, in
        // the order of the interleave (columns 0-3 and 8-11, then 4-7 and
        // 12-15), put back in column order at the end.
        __m256i sum[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256()};
        for (int j = 0; j < rows; j += 2) {
            __m256i r[2][2];
            for (int t = 0; t < 2; ++t) {
                const int16_t* s = source + static_cast<std::ptrdiff_t>(y0 + j + t) * width + xs;
                for (int h = 0; h < 2; ++h) {
                    r[t][h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16 * h));
                    _mm256_store_si256(reinterpret_cast<__m256i*>(tile.pixels[y0 + j + t] + 16 * h), r[t][h]);
                }
            }
            for (int h = 0; h < 2; ++h) {
                sum[2 * h] = _mm256_add_epi32(sum[2 * h], _mm256_madd_epi16(_mm256_unpacklo_epi16(r[0][h], r[1][h]), ones));
                sum[2 * h + 1] =
                    _mm256_add_epi32(sum[2 * h + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(r[0][h], r[1][h]), ones));
            }
        }
        for (int h = 0; h < 2; ++h) {
            const __m256i first = _mm256_permute2x128_si256(sum[2 * h], sum[2 * h + 1], 0x20);
            const __m256i second = _mm256_permute2x128_si256(sum[2 * h], sum[2 * h + 1], 0x31);
            _mm256_store_ps(tile.cellMean[c] + 16 * h, _mm256_div_ps(_mm256_cvtepi32_ps(first), cellWidth));
            _mm256_store_ps(tile.cellMean[c] + 16 * h + kBlock, _mm256_div_ps(_mm256_cvtepi32_ps(second), cellWidth));
        }
    }
    for (int c = 0; c < kBlockedCells; c += kBlock)
        for (int k = 0; k < kSmearTile; k += kBlock)
            transposeBlock(&tile.cellMean[c][k], kSmearTile, &tile.mean[k][kFirstCardCell + c], kPaddedCells);

    for (int k = kHigh; k >= kLow; --k) modelLine(st, tile.mean[k], tile.coolByColumn[k], f);

    for (int k = 0; k < kSmearTile; k += kBlock)
        for (int c = 0; c < kBlockedCells; c += kBlock)
            transposeBlock(reinterpret_cast<const float*>(&tile.coolByColumn[k][c]), kBlockedCells,
                           reinterpret_cast<float*>(&tile.cool[c][k]), kSmearTile);

    const bool whole = kLow == 0 && kHigh == kSmearTile - 1;
    alignas(32) int16_t keepMask[kSmearTile];
    for (int k = 0; k < kSmearTile; ++k) keepMask[k] = static_cast<int16_t>(k < kLow || k > kHigh ? -1 : 0);
    const __m256i keepLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(keepMask));
    const __m256i keepHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(keepMask + 16));
    for (int c = 0; c < kCardCells; ++c) {
        const int y0 = kRowsPerCell * c;
        const int rows = cardCellRows(c);
        __m256i cool[4];
        __m256i below = _mm256_setzero_si256();
        for (int q = 0; q < 4; ++q) {
            cool[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(tile.cool[c] + kBlock * q));
            below = _mm256_or_si256(below, _mm256_cmpgt_epi32(_mm256_set1_epi32(INT16_MIN), cool[q]));
        }
        // Where the cell's heat lies at or above -32768 (a heat below it
        // needs a source below zero), the pixels are cooled in 16 bits: a
        // saturating difference and the floor at 0 give s - heat held to
        // 0 .. 32767 exactly, and a heat above 32767 taken as 32767 still
        // leaves 0 for every pixel.
        const bool narrow = _mm256_testz_si256(below, below) != 0;
        const __m256i coolLow = _mm256_permute4x64_epi64(_mm256_packs_epi32(cool[0], cool[1]), 0xD8);
        const __m256i coolHigh = _mm256_permute4x64_epi64(_mm256_packs_epi32(cool[2], cool[3]), 0xD8);
        const __m256i zero = _mm256_setzero_si256();
        for (int j = 0; j < rows; ++j) {
            const int16_t* s = tile.pixels[y0 + j];
            const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(s));
            const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(s + 16));
            __m256i low, high;
            if (narrow) {
                low = _mm256_max_epi16(_mm256_subs_epi16(a, coolLow), zero);
                high = _mm256_max_epi16(_mm256_subs_epi16(b, coolHigh), zero);
            } else {
                __m256i w[4];
                widenRow(a, b, w);
                for (int q = 0; q < 4; ++q) w[q] = _mm256_sub_epi32(w[q], cool[q]);
                low = cooledPixels(w[0], w[1]);
                high = cooledPixels(w[2], w[3]);
            }
            int16_t* d = destination + static_cast<std::ptrdiff_t>(y0 + j) * width + xs;
            if (whole) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), low);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16), high);
            } else {
                storeCooled(d, low, keepLow);
                storeCooled(d + 16, high, keepHigh);
            }
        }
    }
}

// A narrower tile takes the window of 32 columns that holds it and lies
// within the card: from its own first column, or from the row's end.
PLV_TARGET_AVX2 void smearTileAvx2(const int16_t* source, int16_t* destination, int width, int x0, int n,
                                   SmearState& st, SmearTile& tile, const SmearFactors& f) {
    if (width < kSmearTile) {
        smearTileBody<false>(source, destination, width, x0, n, st, tile, f);
        return;
    }
    const int xs = x0 + kSmearTile <= width ? x0 : width - kSmearTile;
    smearWindowAvx2(source, destination, width, xs, x0 - xs, x0 - xs + n - 1, st, tile, f);
}
#endif

SmearTileFn chooseSmearTile(KernelForm ceiling) {
#if PLV_X86_FORMS
    if (smearForm(ceiling) == KernelForm::Avx2) return smearTileAvx2;
#else
    (void)ceiling;
#endif
    return smearTilePortable;
}

}  // namespace

KernelForm smearForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

void thermalSmearFast(const int16_t* source, int16_t* destination, int width, int height, const SmearParams& params,
                      KernelForm ceiling) {
    const SmearFactors f = smearFactors(params);
    const SmearTileFn tileFn = chooseSmearTile(ceiling);
    SmearState st{};
    SmearTile tile{};
    copyLastColumn(source, destination, width, height);
    // Columns width - 2 down to 0 are smeared, in tiles from the right.
    // The tiles start where the source's 64-byte cache lines do (as far as
    // its rows allow), so that a tile's 64 bytes of a row are one line, not
    // parts of two that the next tile would fetch again; the columns left
    // over form narrower tiles at either end. The tiling does not change a
    // value.
    int hi = width - 1;
    const int phase = static_cast<int>(reinterpret_cast<std::uintptr_t>(source) / sizeof(int16_t) % kSmearTile);
    const int lead = (hi + phase) % kSmearTile;
    if (lead > 0 && lead < hi) {
        tileFn(source, destination, width, hi - lead, lead, st, tile, f);
        hi -= lead;
    }
    for (; hi > 0; hi -= kSmearTile) {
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
                              plv::SmearParams{HGF, HLF, SGF, SLF, Spread}, formCeiling());
    } catch (...) {
        trace("CNewRaster::thermalSmear - Exception: %ld\n", plv::lastErrorCode());
    }
}
