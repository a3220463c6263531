// The thermal smear's AVX2 form: eight cells of the model to a register,
// the tile's rows turned into columns and back in 8 x 8 blocks. The same
// single-precision operations, in the same order, as the portable form.
#include "pipeline/thermal_smear_model.h"

#if PLV_X86_FORMS
#include <immintrin.h>

#include "pipeline/x86/thermal_smear_blocks.h"

namespace plv {
namespace smear {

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

// modelLine with a line's cells in registers, eight to a vector: the same
// single-precision operations on every cell, in the same order. The
// spread takes each cell's neighbours from the vectors beside it by lane
// shifts; read back from memory one cell off, they would be loads that
// straddle two vectors just stored, which wait for both stores to reach
// the cache on every line. The held heat is taken for the card cells in
// whole vectors: the values past the card (up to kBlockedCells) are
// written too and never read.
PLV_TARGET_AVX2 void modelLineAvx2(SmearState& st, const float* m, int32_t* cool, const SmearFactors& f) {
    constexpr int kVectors = kPaddedCells / kBlock;
    const __m256 hold = _mm256_set1_ps(kHeatHold);
    const __m256 holdBelow = _mm256_set1_ps(-kHeatHold);
    for (int v = 0; v < kBlockedCells / kBlock; ++v) {
        __m256 a = _mm256_load_ps(st.heat + kFirstCardCell + kBlock * v);
        a = _mm256_and_ps(a, _mm256_cmp_ps(a, a, _CMP_ORD_Q));  // a NaN heat takes nothing away
        a = _mm256_max_ps(_mm256_min_ps(a, hold), holdBelow);
        _mm256_store_si256(reinterpret_cast<__m256i*>(cool + kBlock * v), _mm256_cvttps_epi32(a));
    }
    const __m256 gather = _mm256_set1_ps(f.gather);
    const __m256 loss = _mm256_set1_ps(f.loss);
    const __m256 sinkGain = _mm256_set1_ps(f.sinkGain);
    const __m256 sinkKeep = _mm256_set1_ps(f.sinkKeep);
    const __m256 sinkShare = _mm256_set1_ps(kTwoPowMinus5);
    const __m256 spreadKeep = _mm256_set1_ps(f.spreadKeep);
    const __m256 spread = _mm256_set1_ps(f.spread);
    __m256 before[kVectors];
    for (int v = 0; v < kVectors; ++v) {
        const __m256 a = _mm256_load_ps(st.heat + kBlock * v);
        const __m256 b = _mm256_load_ps(st.sink + kBlock * v);
        const __m256 h = _mm256_add_ps(_mm256_mul_ps(gather, _mm256_sub_ps(_mm256_load_ps(m + kBlock * v), a)), a);
        const __m256 lost = _mm256_mul_ps(_mm256_sub_ps(h, _mm256_mul_ps(b, sinkShare)), loss);
        _mm256_store_ps(st.sink + kBlock * v, _mm256_add_ps(_mm256_mul_ps(sinkGain, lost), _mm256_mul_ps(sinkKeep, b)));
        before[v] = _mm256_sub_ps(h, lost);
    }
    static_assert(kHeatCells == kBlock * (kVectors - 1) + 2, "the head's last two cells open the last vector");
    for (int v = 0; v < kVectors; ++v) {
        const __m256 here = before[v];
        const __m256 prev = before[v > 0 ? v - 1 : 0];
        const __m256 next = before[v + 1 < kVectors ? v + 1 : v];
        // Cells i - 1 and i + 1 for the eight cells i of this vector.
        const __m256 left = _mm256_castsi256_ps(_mm256_alignr_epi8(
            _mm256_castps_si256(here), _mm256_castps_si256(_mm256_permute2f128_ps(prev, here, 0x21)), 12));
        const __m256 right = _mm256_castsi256_ps(_mm256_alignr_epi8(
            _mm256_castps_si256(_mm256_permute2f128_ps(here, next, 0x21)), _mm256_castps_si256(here), 4));
        __m256 heat = _mm256_add_ps(_mm256_mul_ps(spreadKeep, here), _mm256_mul_ps(_mm256_add_ps(left, right), spread));
        // The head's end cells keep their own heat; the padding past the
        // head is never spread into.
        if (v == 0) heat = _mm256_blend_ps(heat, here, 0x01);
        if (v == kVectors - 1)
            heat = _mm256_blend_ps(_mm256_blend_ps(heat, here, 0x02), _mm256_load_ps(st.heat + kBlock * v), 0xFC);
        _mm256_store_ps(st.heat + kBlock * v, heat);
    }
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

// The whole plane in three passes, each in the plane's own row order: the
// cell means cell after cell into the table (a cell's six rows read side by
// side, along the row), the model column after column
// from the right over eight columns of the table at a time (each column's
// cool values written over the means it was made from), the cooled pixels
// row after row. In tiles of columns, a tile's rows, 2 KiB apart on the
// standard card, fall into so few cache sets that they are gone again
// before the tile writes them, and no prefetcher follows a column across
// pages; in row order every pass streams. Every value comes from the same
// operations as in smearTileBody: exact integer sums, one conversion and
// division, modelLine, the same held differences.
PLV_TARGET_AVX2 void smearMeansAvx2(const int16_t* source, int width, float* table, int cellBegin, int cellEnd) {
    const std::ptrdiff_t stride = smearTableStride(width);
    const int smeared = width - 1;  // columns 0 .. width - 2
    const int vectorEnd = smeared / kBlock * kBlock;
    const __m256 cellWidth = _mm256_set1_ps(kCellWidth);
    for (int c = cellBegin; c < cellEnd; ++c) {
        float* means = table + c * stride;
        if (c >= kCardCells) {
            cellMeansTail(source, width, 0, 0, 0, means, stride);
            continue;
        }
        // The cell's rows side by side, eight columns at a time: the sums
        // stay in registers and each column's mean is stored once.
        const int16_t* s = source + static_cast<std::ptrdiff_t>(kRowsPerCell * c) * width;
        const int rows = cardCellRows(c);
        int x = 0;
        for (; x < vectorEnd; x += kBlock) {
            __m256i sum = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
            for (int j = 1; j < rows; ++j)
                sum = _mm256_add_epi32(
                    sum, _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j * width + x))));
            _mm256_store_ps(means + x, _mm256_div_ps(_mm256_cvtepi32_ps(sum), cellWidth));
        }
        cellMeansTail(s, width, rows, x, smeared, means, stride);
    }
}

PLV_TARGET_AVX2 void smearModelAvx2(int width, float* table, SmearState& st, SmearTile& tile, const SmearFactors& f,
                                    std::atomic<int>* done) {
    modelOverTable(width, table, st, tile, f, modelLineAvx2, done);
}

PLV_TARGET_AVX2 void smearCoolAvx2(const int16_t* source, int16_t* destination, int width, const float* table,
                                   int rowBegin, int rowEnd, int columnBegin, int columnEnd) {
    const std::ptrdiff_t stride = smearTableStride(width);
    for (int y = rowBegin; y < rowEnd; ++y) {
        const int32_t* cool = reinterpret_cast<const int32_t*>(table + (y / kRowsPerCell) * stride);
        const int16_t* s = source + static_cast<std::ptrdiff_t>(y) * width;
        int16_t* d = destination + static_cast<std::ptrdiff_t>(y) * width;
        int x = columnBegin;
        for (; x + 16 <= columnEnd; x += 16) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
            const __m256i low = _mm256_sub_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(a)),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cool + x)));
            const __m256i high = _mm256_sub_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(a, 1)),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cool + x + 8)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), cooledPixels(low, high));
        }
        cooledTail(s, d, cool, x, columnEnd);
    }
}

PLV_TARGET_AVX2 void smearPlaneAvx2(const int16_t* source, int16_t* destination, int width, float* table,
                                    SmearState& st, SmearTile& tile, const SmearFactors& f) {
    smearMeansAvx2(source, width, table, 0, kBlockedCells);
    smearModelAvx2(width, table, st, tile, f, nullptr);
    smearCoolAvx2(source, destination, width, table, 0, kPanelImageRows, 0, width - 1);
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

}  // namespace smear
}  // namespace plv

#endif  // PLV_X86_FORMS
