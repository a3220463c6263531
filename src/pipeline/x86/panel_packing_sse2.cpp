// The panel packing's SSE2 form: bands of eight columns quantised together
// as a wavefront, eight columns to a register.
#include "pipeline/panel_packing_model.h"

#if PLV_SSE2_FORMS
#include <emmintrin.h>

#include <new>
#include <utility>

namespace plv {
namespace packing {

// Bands of eight columns run as a wavefront, one column per 16-bit lane:
// lane k works on row t - 2k at step t, so that column x + 1 reaches a row
// only after column x has handed it every share of its error. The shares
// add up modulo 2^16 in any order, which keeps the plane's wrap-around.
constexpr int kBand = 8;
constexpr int kBandSteps = kPanelImageRows + 2 * (kBand - 1);  // 654
constexpr int kCarryPad = 16;

inline __m128i truncDiv16(__m128i v) {
    const __m128i bias = _mm_and_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(15));
    return _mm_srai_epi16(_mm_add_epi16(v, bias), 4);
}

// What a band works in, some thirty kilobytes: in the caller's scratch,
// not on the stack.
struct BandScratch {
    alignas(16) int16_t steps[kBandSteps][kBand];
    alignas(16) int16_t levels[kBandSteps][kBand];
    ColumnLevels columns[kBand];
    int16_t carry[2][kPanelImageRows + 2 * kCarryPad];
};

// carryIn: the shares column x0 received from column x0 - 1; carryOut
// receives those of column x0 + 8 (both indexed from kCarryPad).
void quantizeBand(int16_t* plane, int stride, int x0, const __m128i* terms, int16_t* carryIn, int16_t* carryOut,
                  ColumnLevels* columns, int shift, BandScratch& band) {
    int16_t (&steps)[kBandSteps][kBand] = band.steps;
    int16_t (&levels)[kBandSteps][kBand] = band.levels;
    std::memset(steps, 0, sizeof steps);
    for (int y = 0; y < kPanelImageRows; ++y) {
        const int16_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride + x0;
        for (int k = 0; k < kBand; ++k) steps[y + 2 * k][k] = row[k];
        steps[y][0] = wrap16(static_cast<int64_t>(steps[y][0]) + carryIn[kCarryPad + y]);
    }
    std::memset(carryOut, 0, sizeof(int16_t) * (kPanelImageRows + 2 * kCarryPad));

    const __m128i lane2k = _mm_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14);
    __m128i columnDiffuses = _mm_setzero_si128();
    {
        alignas(16) int16_t ok[kBand];
        for (int k = 0; k < kBand; ++k) ok[k] = static_cast<int16_t>(x0 + k < kPanelColumns - 1 ? -1 : 0);
        columnDiffuses = _mm_load_si128(reinterpret_cast<const __m128i*>(ok));
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i ceiling = _mm_set1_epi16(kLevelCeiling);
    const __m128i half = _mm_set1_epi16(64);
    const __m128i lastRow = _mm_set1_epi16(kPanelImageRows - 1);
    const __m128i seven = _mm_set1_epi16(7), five = _mm_set1_epi16(5), three = _mm_set1_epi16(3);
    __m128i in0 = zero, in1 = zero, in2 = zero;
    int16_t* out = carryOut + kCarryPad;
    for (int t = 0; t < kBandSteps; ++t) {
        __m128i* cell = reinterpret_cast<__m128i*>(steps[t]);
        const __m128i p = _mm_add_epi16(_mm_load_si128(cell), in0);
        _mm_store_si128(cell, p);  // the pixel's final plane value
        __m128i v = _mm_add_epi16(p, terms[t & 15]);
        v = _mm_min_epi16(_mm_max_epi16(v, zero), ceiling);
        const __m128i q = _mm_srli_epi16(_mm_add_epi16(v, half), 7);
        _mm_store_si128(reinterpret_cast<__m128i*>(levels[t]), q);
        const __m128i e = _mm_sub_epi16(v, _mm_slli_epi16(q, 7));
        const __m128i y = _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(t)), lane2k);
        const __m128i diffuses =
            _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(y, zero), _mm_cmplt_epi16(y, lastRow)), columnDiffuses);
        const __m128i c7 = _mm_and_si128(truncDiv16(_mm_mullo_epi16(e, seven)), diffuses);
        const __m128i c3 = _mm_and_si128(truncDiv16(_mm_mullo_epi16(e, three)), diffuses);
        const __m128i c5 = _mm_and_si128(truncDiv16(_mm_mullo_epi16(e, five)), diffuses);
        const __m128i c1 = _mm_and_si128(truncDiv16(e), diffuses);
        in0 = _mm_add_epi16(_mm_add_epi16(in1, c7), _mm_slli_si128(c3, 2));
        in1 = _mm_add_epi16(in2, _mm_slli_si128(c5, 2));
        in2 = _mm_slli_si128(c1, 2);
        // Lane 7 hands its shares to the first column of the next band.
        const int y7 = t - 2 * (kBand - 1);
        addWrapped(out[y7 - 1], static_cast<int16_t>(_mm_extract_epi16(c3, 7)));
        addWrapped(out[y7], static_cast<int16_t>(_mm_extract_epi16(c5, 7)));
        addWrapped(out[y7 + 1], static_cast<int16_t>(_mm_extract_epi16(c1, 7)));
    }
    for (int y = 0; y < kPanelImageRows; ++y) {
        int16_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride + x0;
        for (int k = 0; k < kBand; ++k) {
            row[k] = steps[y + 2 * k][k];
            placeLevel(columns[k], y, shift, levels[y + 2 * k][k]);
        }
    }
}

// The unit bits of one sub-plane: bit `b` of each row's level moved to the
// top of its byte and gathered sixteen rows at a time.
template <int Bit>
inline unsigned unitBits(__m128i rows) {
    constexpr int shift = levelBitToTop(Bit);
    if (shift == 0) return static_cast<unsigned>(_mm_movemask_epi8(rows));
    // Rows without a pixel are 0 and set no bit.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(rows, shift)));
}

template <std::size_t... P>
inline void unitBitsOfSubPlanes(__m128i rows, unsigned (&bits)[kSubPlanes], std::index_sequence<P...>) {
    ((bits[P] = unitBits<kSubPlaneLevelBit[P]>(rows)), ...);
}

void packLineSse2(const ColumnLevels& column, uint8_t* record, const LoadTable& loads) {
    uint32_t counters[kSubPlanes] = {};
    std::memset(record, 0, kLineBytes);
    for (int g = 0; g < kDotGroups; ++g) {
        const __m128i rows = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + 16 * g));
        unsigned bits[kSubPlanes];
        unitBitsOfSubPlanes(rows, bits, std::make_index_sequence<kSubPlanes>());
        const int offset = groupOffset(16 * g);
        for (int p = 0; p < kSubPlanes; ++p) {
            storeUnit(record + kSubPlaneBytes * p + offset, bits[p]);
            counters[p] += static_cast<uint32_t>(popcount16(bits[p]));
        }
    }
    for (int p = 0; p < kSubPlanes; ++p) storeLoadValue(record, p, loads.value[counters[p]]);
}

std::size_t packScratchBytesSse2() { return sizeof(BandScratch); }

void packPanelSse2(int16_t* plane, int stride, uint8_t* panel, int32_t noise, int shift, const LoadTable& loads,
                   uint8_t* scratch) {
    static_assert(alignof(BandScratch) <= kScratchAlignment, "the scratch is aligned for the band");
    BandScratch& band = *new (scratch) BandScratch;
    // The noise of lane k at step t depends only on t mod 16 and on which
    // half of the dither table's columns the band starts in.
    __m128i terms[2][16];
    for (int half = 0; half < 2; ++half)
        for (int t = 0; t < 16; ++t) {
            alignas(16) int16_t lane[kBand];
            for (int k = 0; k < kBand; ++k)
                lane[k] = static_cast<int16_t>(ditherTerm(8 * half + k, (t - 2 * k) & 15, noise));
            terms[half][t] = _mm_load_si128(reinterpret_cast<const __m128i*>(lane));
        }
    std::memset(band.carry, 0, sizeof band.carry);
    ColumnLevels* const columns = band.columns;
    for (int x0 = 0; x0 < kPanelColumns; x0 += kBand) {
        int16_t* carryIn = band.carry[(x0 / kBand) & 1];
        int16_t* carryOut = band.carry[((x0 / kBand) & 1) ^ 1];
        std::memset(columns, 0, sizeof band.columns);
        quantizeBand(plane, stride, x0, terms[(x0 >> 3) & 1], carryIn, carryOut, columns, shift, band);
        for (int k = 0; k < kBand; ++k)
            packLineSse2(columns[k], panel + static_cast<std::ptrdiff_t>(kLineBytes) * (kPanelColumns - 1 - x0 - k), loads);
    }
}

}  // namespace packing
}  // namespace plv

#endif  // PLV_SSE2_FORMS
