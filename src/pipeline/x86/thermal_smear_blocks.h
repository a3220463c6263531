// The 8 x 8 block turn that the x86 forms of the thermal smear share: the
// table's rows of cells become the model's columns of lines and back.
#ifndef PLVRASTER_PIPELINE_X86_THERMAL_SMEAR_BLOCKS_H
#define PLVRASTER_PIPELINE_X86_THERMAL_SMEAR_BLOCKS_H

#include "pipeline/thermal_smear_model.h"

#if PLV_X86_FORMS
#include <immintrin.h>

#include <atomic>

namespace plv {
namespace smear {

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

// The means of a cell's columns [x, smeared) one at a time, then zeros to
// the end of the table row: the columns after a form's last whole vector.
PLV_KERNEL_INLINE void cellMeansTail(const int16_t* s, int width, int rows, int x, int smeared, float* means,
                                     std::ptrdiff_t stride) {
    for (; x < smeared; ++x) {
        int32_t sum = 0;
        for (int j = 0; j < rows; ++j) sum += s[j * width + x];
        means[x] = static_cast<float>(sum) / kCellWidth;
    }
    // The columns of the last block past the smeared ones (and the
    // blocks' cells past the card) are read, not modelled.
    for (; x < stride; ++x) means[x] = 0.0f;
}

// Pixels [x, smeared) of a row cooled one at a time.
PLV_KERNEL_INLINE void cooledTail(const int16_t* s, int16_t* d, const int32_t* cool, int x, int smeared) {
    for (; x < smeared; ++x) {
        int32_t v = s[x] - cool[x];
        v = v < 0 ? 0 : v;
        v = v > kPlaneLimit ? kPlaneLimit : v;
        d[x] = static_cast<int16_t>(v);
    }
}

// How often the model tells its progress, in columns.
constexpr int kProgressColumns = 16 * kBlock;

// One line of the model: the heat each card cell holds before the line
// into `cool`, the cells' heat and sink after it.
using ModelLineFn = void (*)(SmearState&, const float*, int32_t*, const SmearFactors&);

// The model over the table's columns from the right, eight at a time:
// turned into lines, each through `line`, and each line's cool values
// turned back over the means it was made from; `done`, where given, is
// told every sixteen blocks (and at the end) how many columns, counted
// from the last smeared one, have their cool values standing (release):
// the threads that wait for it read its cache line, and each store takes
// the line back from all of them.
PLV_TARGET_AVX2 inline void modelOverTable(int width, float* table, SmearState& st, SmearTile& tile,
                                           const SmearFactors& f, ModelLineFn line, std::atomic<int>* done) {
    const std::ptrdiff_t stride = smearTableStride(width);
    const int smeared = width - 1;
    for (int xb = (smeared - 1) / kBlock * kBlock; xb >= 0; xb -= kBlock) {
        for (int c = 0; c < kBlockedCells; c += kBlock)
            transposeBlock(table + c * stride + xb, static_cast<int>(stride), &tile.mean[0][kFirstCardCell + c],
                           kPaddedCells);
        const int last = xb + kBlock - 1 < smeared - 1 ? kBlock - 1 : smeared - 1 - xb;
        for (int k = last; k >= 0; --k) line(st, tile.mean[k], tile.coolByColumn[k], f);
        for (int c = 0; c < kBlockedCells; c += kBlock)
            transposeBlock(reinterpret_cast<const float*>(&tile.coolByColumn[0][c]), kBlockedCells,
                           table + c * stride + xb, static_cast<int>(stride));
        if (done != nullptr && (xb % kProgressColumns == 0)) done->store(smeared - xb, std::memory_order_release);
    }
}

}  // namespace smear
}  // namespace plv

#endif  // PLV_X86_FORMS

#endif  // PLVRASTER_PIPELINE_X86_THERMAL_SMEAR_BLOCKS_H
