// The thermal smear's AVX-512 form of the whole-plane passes: sixteen
// cells of the model to a register, sixteen columns of the means and
// thirty-two pixels of the cooling a step. The same exact integer sums, the
// same conversion and division, the same single-precision operations of
// the model in the same order (no fused multiply-add) and the same held
// differences as the AVX2 form; the table is turned into the model's lines
// by the same 8 x 8 blocks. The tiles of columns, without a table, stay
// with the AVX2 form.
#include "pipeline/thermal_smear_model.h"

#if PLV_X86_FORMS
// GCC 12's 512-bit conversions and min/max pass an undefined vector as the
// lanes a mask would keep, which its flow analysis takes for a read of an
// uninitialised value once they are inlined here; every lane is written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "pipeline/x86/thermal_smear_blocks.h"

namespace plv {
namespace smear {

namespace {

constexpr int kWide = 16;  // floats to a 512-bit register
static_assert(kPaddedCells % kWide == 0 && kBlockedCells % kWide == 0 && kFirstCardCell % kWide == 0,
              "the cells fill whole 512-bit vectors");

// modelLine with a line's cells in registers; the spread's neighbours come
// from the vectors beside each by a lane shift across the pair.
PLV_TARGET_AVX512 void modelLineAvx512(SmearState& st, const float* m, int32_t* cool, const SmearFactors& f) {
    constexpr int kVectors = kPaddedCells / kWide;
    const __m512 hold = _mm512_set1_ps(kHeatHold);
    const __m512 holdBelow = _mm512_set1_ps(-kHeatHold);
    for (int v = 0; v < kBlockedCells / kWide; ++v) {
        __m512 a = _mm512_load_ps(st.heat + kFirstCardCell + kWide * v);
        // A NaN heat takes nothing away.
        a = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(a, a, _CMP_ORD_Q), a);
        a = _mm512_max_ps(_mm512_min_ps(a, hold), holdBelow);
        _mm512_store_si512(cool + kWide * v, _mm512_cvttps_epi32(a));
    }
    const __m512 gather = _mm512_set1_ps(f.gather);
    const __m512 loss = _mm512_set1_ps(f.loss);
    const __m512 sinkGain = _mm512_set1_ps(f.sinkGain);
    const __m512 sinkKeep = _mm512_set1_ps(f.sinkKeep);
    const __m512 sinkShare = _mm512_set1_ps(kTwoPowMinus5);
    const __m512 spreadKeep = _mm512_set1_ps(f.spreadKeep);
    const __m512 spread = _mm512_set1_ps(f.spread);
    __m512 before[kVectors];
    for (int v = 0; v < kVectors; ++v) {
        const __m512 a = _mm512_load_ps(st.heat + kWide * v);
        const __m512 b = _mm512_load_ps(st.sink + kWide * v);
        const __m512 h = _mm512_add_ps(_mm512_mul_ps(gather, _mm512_sub_ps(_mm512_load_ps(m + kWide * v), a)), a);
        const __m512 lost = _mm512_mul_ps(_mm512_sub_ps(h, _mm512_mul_ps(b, sinkShare)), loss);
        _mm512_store_ps(st.sink + kWide * v, _mm512_add_ps(_mm512_mul_ps(sinkGain, lost), _mm512_mul_ps(sinkKeep, b)));
        before[v] = _mm512_sub_ps(h, lost);
    }
    constexpr int kLastCellLane = (kHeatCells - 1) % kWide;  // the head's last cell in the last vector
    static_assert((kHeatCells - 1) / kWide == kVectors - 1, "the head ends in the last vector");
    for (int v = 0; v < kVectors; ++v) {
        const __m512 here = before[v];
        const __m512 prev = before[v > 0 ? v - 1 : 0];
        const __m512 next = before[v + 1 < kVectors ? v + 1 : v];
        // Cells i - 1 and i + 1 for the sixteen cells i of this vector.
        const __m512 left = _mm512_castsi512_ps(
            _mm512_alignr_epi32(_mm512_castps_si512(here), _mm512_castps_si512(prev), kWide - 1));
        const __m512 right =
            _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(next), _mm512_castps_si512(here), 1));
        __m512 heat = _mm512_add_ps(_mm512_mul_ps(spreadKeep, here), _mm512_mul_ps(_mm512_add_ps(left, right), spread));
        // The head's end cells keep their own heat; the padding past the
        // head is never spread into.
        if (v == 0) heat = _mm512_mask_blend_ps(static_cast<__mmask16>(1u), heat, here);
        if (v == kVectors - 1) {
            heat = _mm512_mask_blend_ps(static_cast<__mmask16>(1u << kLastCellLane), heat, here);
            heat = _mm512_mask_blend_ps(static_cast<__mmask16>(0xFFFFu << (kLastCellLane + 1)), heat,
                                        _mm512_load_ps(st.heat + kWide * v));
        }
        _mm512_store_ps(st.heat + kWide * v, heat);
    }
}

}  // namespace

PLV_TARGET_AVX512 void smearMeansAvx512(const int16_t* source, int width, float* table, int cellBegin, int cellEnd) {
    const std::ptrdiff_t stride = smearTableStride(width);
    const int smeared = width - 1;  // columns 0 .. width - 2
    const int vectorEnd = smeared / kWide * kWide;
    const __m512 cellWidth = _mm512_set1_ps(kCellWidth);
    for (int c = cellBegin; c < cellEnd; ++c) {
        float* means = table + c * stride;
        if (c >= kCardCells) {
            cellMeansTail(source, width, 0, 0, 0, means, stride);
            continue;
        }
        const int16_t* s = source + static_cast<std::ptrdiff_t>(kRowsPerCell * c) * width;
        const int rows = cardCellRows(c);
        int x = 0;
        for (; x < vectorEnd; x += kWide) {
            __m512i sum = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x)));
            for (int j = 1; j < rows; ++j)
                sum = _mm512_add_epi32(
                    sum, _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j * width + x))));
            _mm512_storeu_ps(means + x, _mm512_div_ps(_mm512_cvtepi32_ps(sum), cellWidth));
        }
        cellMeansTail(s, width, rows, x, smeared, means, stride);
    }
}

void smearModelAvx512(int width, float* table, SmearState& st, SmearTile& tile, const SmearFactors& f,
                      std::atomic<int>* done) {
    modelOverTable(width, table, st, tile, f, modelLineAvx512, done);
}

PLV_TARGET_AVX512 void smearCoolAvx512(const int16_t* source, int16_t* destination, int width, const float* table,
                                       int rowBegin, int rowEnd, int columnBegin, int columnEnd) {
    const std::ptrdiff_t stride = smearTableStride(width);
    const __m256i zero = _mm256_setzero_si256();
    for (int y = rowBegin; y < rowEnd; ++y) {
        const int32_t* cool = reinterpret_cast<const int32_t*>(table + (y / kRowsPerCell) * stride);
        const int16_t* s = source + static_cast<std::ptrdiff_t>(y) * width;
        int16_t* d = destination + static_cast<std::ptrdiff_t>(y) * width;
        int x = columnBegin;
        for (; x + 2 * kWide <= columnEnd; x += 2 * kWide) {
            const __m512i a = _mm512_loadu_si512(s + x);
            const __m512i low = _mm512_sub_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(a)),
                                                 _mm512_loadu_si512(cool + x));
            const __m512i high = _mm512_sub_epi32(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(a, 1)),
                                                  _mm512_loadu_si512(cool + x + kWide));
            // Saturated to -32768 .. 32767, then held at 0: s - heat held to
            // 0 .. 32767, as coolPixel holds it.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_max_epi16(_mm512_cvtsepi32_epi16(low), zero));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x + kWide),
                                _mm256_max_epi16(_mm512_cvtsepi32_epi16(high), zero));
        }
        cooledTail(s, d, cool, x, columnEnd);
    }
}

PLV_TARGET_AVX512 void smearPlaneAvx512(const int16_t* source, int16_t* destination, int width, float* table,
                                        SmearState& st, SmearTile& tile, const SmearFactors& f) {
    smearMeansAvx512(source, width, table, 0, kBlockedCells);
    smearModelAvx512(width, table, st, tile, f, nullptr);
    smearCoolAvx512(source, destination, width, table, 0, kPanelImageRows, 0, width - 1);
}

}  // namespace smear
}  // namespace plv

#endif  // PLV_X86_FORMS
