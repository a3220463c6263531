// The enhancement filter: one channel's 13-tap kernel, added to each pixel,
// then the channel's gain and offset. All of it in double precision.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/stage_kernels.h"
#include "engine/kernel_form.h"
#include "pipeline/enhance_model.h"

namespace plv {

const KernelTap kKernelTapTable[kKernelTaps] = {
    {0, 0}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}, {0, 2}, {0, 3},
    {0, 4}, {0, 5}, {1, -1}, {-1, -1}, {1, 1}, {-1, 1},
};

EnhanceParams enhanceParamsFromRow(const ChannelParams& row) {
    EnhanceParams p{};
    p.gain = row.Scale * row.UserScale;
    p.offset = row.Scale * row.UserBias * kInkFullScale + row.Bias * 64.0;
    p.sharp = row.Sharp;
    for (int k = 0; k < kKernelTaps; ++k) p.kernel[k] = row.Kernel[k];
    return p;
}

using namespace filter;

namespace {

void copyRowPortable(const int16_t* from, int16_t* to) { std::memcpy(to, from, kPanelColumns * sizeof(int16_t)); }

// Pixels beyond the 1024 x 640 card: the taps that reach into the card,
// read from the padded rows. Where the own value rides with the taps, its
// tap lands on the pixel itself, outside the card, and counts 0 there.
int16_t exactOutsidePixel(const int16_t* const rows[3], const int16_t* source, int width, int x, int y,
                          const ExactTaps& taps) {
    int32_t s = 0;
    for (int t = 0; t < taps.count; ++t) {
        const int ny = y + taps.row[t] - 1;
        const int nx = x + taps.column[t];
        if (ny < 0 || ny >= kPanelImageRows || nx < 0 || nx >= kPanelColumns) continue;
        s += taps.weight[t] * rows[taps.row[t]][nx];
    }
    s = s > taps.limit ? taps.limit : (s < -taps.limit ? -taps.limit : s);
    s += static_cast<int32_t>(source[static_cast<std::ptrdiff_t>(y) * width + x]) * (1 << taps.shift);
    return exactLevel(s + taps.offset, taps.shift);
}

// The source row y of a band: the band's own rows and those below the
// card from the plane, the rows just outside it from their saved copies
// where it has them.
const int16_t* bandSourceRow(const int16_t* source, int width, int y, const FilterBand& band) {
    if (y == band.begin - 1 && band.above != nullptr) return band.above;
    if (y == band.end && band.below != nullptr) return band.below;
    return source + static_cast<std::ptrdiff_t>(y) * width;
}

// The rows before the band's first that the ring starts with: the row
// above it and its first row, where they lie on the card.
template <typename Load>
void primeRing(const FilterBand& band, Load load) {
    if (band.begin >= 1 && band.begin - 1 < kPanelImageRows) load(band.begin - 1);
    if (band.begin < kPanelImageRows) load(band.begin);
}

void enhanceExact(const int16_t* source, int16_t* destination, int width, const ExactTaps& taps, KernelForm ceiling,
                  const FilterBand& band) {
    ExactRowFn row = exactRowPortable;
    void (*copy)(const int16_t*, int16_t*) = copyRowPortable;
#if PLV_X86_FORMS
    const KernelForm form = enhanceForm(ceiling);
    const int pairs = (taps.count + 1) / 2;
    if (form == KernelForm::Avx512) {
        row = taps.clamp ? exactRowAvx512For<true>(pairs) : exactRowAvx512For<false>(pairs);
        copy = copyRowAvx512;
    } else if (form == KernelForm::Avx2) {
        row = taps.clamp ? exactRowAvx2For<true>(pairs) : exactRowAvx2For<false>(pairs);
        copy = copyRowAvx2;
    }
#else
    (void)ceiling;
#endif
    alignas(32) int16_t ring[4][kExactRowWidth] = {};  // three rows and the row of zeros
    auto padded = [&](int y) -> int16_t* {
        return (y < 0 || y >= kPanelImageRows ? ring[3] : ring[y % 3]) + kExactPad;
    };
    auto copyRow = [&](int y) { copy(bandSourceRow(source, width, y, band), padded(y)); };
    primeRing(band, copyRow);
    for (int y = band.begin; y < band.end; ++y) {
        int16_t* out = destination + static_cast<std::ptrdiff_t>(y) * width;
        if (y + 1 < kPanelImageRows) copyRow(y + 1);
        const int16_t* const rows[3] = {padded(y - 1), padded(y), padded(y + 1)};
        if (y < kPanelImageRows) {
            row(rows, taps, out);
            for (int x = kPanelColumns; x < width; ++x) out[x] = exactOutsidePixel(rows, source, width, x, y, taps);
        } else {
            for (int x = 0; x < width; ++x) out[x] = exactOutsidePixel(rows, source, width, x, y, taps);
        }
    }
}

}  // namespace

KernelForm enhanceForm(KernelForm ceiling) { return avx512OrAvx2OrPortable(ceiling); }

bool enhanceTakesExactForm(const EnhanceParams& params) {
    ExactTaps taps;
    return exactTaps(params, &taps);
}

void enhanceFast(const int16_t* source, int16_t* destination, int width, int height, const EnhanceParams& params,
                 KernelForm ceiling) {
    enhanceBand(source, destination, width, params, ceiling, FilterBand{0, height, nullptr, nullptr});
}

void enhanceBand(const int16_t* source, int16_t* destination, int width, const EnhanceParams& params,
                 KernelForm ceiling, const FilterBand& band) {
    ExactTaps exact;
    if (exactTaps(params, &exact)) {
        enhanceExact(source, destination, width, exact, ceiling, band);
        return;
    }
    const RowTaps taps = rowTaps(params);
    InnerRowFn innerRow = enhanceInnerRowPortable;
    BorderRowFn borderRow = enhanceBorderRowPortable;
    ConvertRowFn convertRow = convertRowPortable;
#if PLV_X86_FORMS
    const KernelForm form = enhanceForm(ceiling);
    if (form == KernelForm::Avx512) {
        innerRow = responseStaysSmall(taps, params) ? enhanceInnerRowAvx512<true> : enhanceInnerRowAvx512<false>;
        borderRow = enhanceBorderRowAvx2;
        convertRow = convertRowAvx512;
    } else if (form == KernelForm::Avx2) {
        innerRow = responseStaysSmall(taps, params) ? enhanceInnerRowAvx2<true> : enhanceInnerRowAvx2<false>;
        borderRow = enhanceBorderRowAvx2;
        convertRow = convertRowAvx2;
    }
#else
    (void)ceiling;
#endif
    static_assert(kEnhanceInnerLastColumn + 5 < kPanelColumns, "inner taps stay inside the row");
    // Three converted rows and a row of zeros for the rows beyond the card.
    alignas(32) double ring[4][kRingWidth] = {};
    auto ringRow = [&](int y) -> const double* {
        return (y < 0 || y >= kPanelImageRows ? ring[3] : ring[y % 3]) + kRingPad;
    };
    auto convert = [&](int y) { convertRow(bandSourceRow(source, width, y, band), ring[y % 3] + kRingPad); };
    // A pixel beyond the 1024 x 640 card: the taps that land inside it.
    auto outsidePixel = [&](int x, int y) -> int16_t {
        const double r = borderResponseOf(x, y, params, [&](int ny, int nx) { return ringRow(ny)[nx]; });
        return finishPixel(r, source[static_cast<std::ptrdiff_t>(y) * width + x], params);
    };
    primeRing(band, convert);
    for (int y = band.begin; y < band.end; ++y) {
        int16_t* out = destination + static_cast<std::ptrdiff_t>(y) * width;
        if (y >= kPanelImageRows) {
            // Rows beyond the card read row 639 at most, which stays.
            for (int x = 0; x < width; ++x) out[x] = outsidePixel(x, y);
            continue;
        }
        if (y + 1 < kPanelImageRows) convert(y + 1);
        const double* const rows[3] = {ringRow(y - 1), ringRow(y), ringRow(y + 1)};
        if (y >= 1 && y <= kEnhanceInnerLastRow) {
            out[0] = paddedBorderPixel(rows, 0, params);
            innerRow(rows, taps, out, params);
            for (int x = kEnhanceInnerLastColumn + 1; x < kPanelColumns; ++x) out[x] = paddedBorderPixel(rows, x, params);
        } else {
            borderRow(rows, out, params);
        }
        for (int x = kPanelColumns; x < width; ++x) out[x] = outsidePixel(x, y);
    }
}

std::size_t filterEdgeBytes(const RowBands& bands) {
    return 2 * static_cast<std::size_t>(bands.count - 1) * kPanelColumns * sizeof(int16_t);
}

void enhanceInBands(const int16_t* source, int16_t* destination, int width, int height, const EnhanceParams& params,
                    KernelForm ceiling, const RowBands& bands, int16_t* edges) {
    if (!bands.split()) {
        enhanceFast(source, destination, width, height, params, ceiling);
        return;
    }
    // The two rows either side of each edge between bands, saved before any
    // band writes: a band filtered in place overwrites the row that the band
    // beside it reads as a neighbour. Slot 2 (b - 1) holds the row above
    // band b, slot 2 (b - 1) + 1 its first row, the row below band b - 1.
    auto slot = [&](int k) { return edges + static_cast<std::ptrdiff_t>(k) * kPanelColumns; };
    for (int b = 1; b < bands.count; ++b) {
        const int edge = bands.rows(b, height).begin;
        for (int k = 0; k < 2; ++k) {
            const int y = edge - 1 + k;
            if (y < kPanelImageRows)
                std::memcpy(slot(2 * (b - 1) + k), source + static_cast<std::ptrdiff_t>(y) * width,
                            kPanelColumns * sizeof(int16_t));
        }
    }
    bands.run([&](int b) {
        const BandRows rows = bands.rows(b, height);
        const bool above = b > 0 && rows.begin - 1 < kPanelImageRows;
        const bool below = b + 1 < bands.count && rows.end < kPanelImageRows;
        enhanceBand(source, destination, width, params, ceiling,
                    FilterBand{rows.begin, rows.end, above ? slot(2 * (b - 1)) : nullptr,
                               below ? slot(2 * b + 1) : nullptr});
    });
}

}  // namespace plv

void CNewRaster::enhance(const int16_t* source, int16_t* destination, int channel) {
    try {
        if (channel < 0 || channel >= plv::kChannelCount) {
            trace("CNewRaster::enhance - channel %d out of range\n", channel);
            return;
        }
        if (source == nullptr || destination == nullptr || !cardSizeSupported()) {
            trace("CNewRaster::enhance - no plane or unsupported card size\n");
            return;
        }
        const plv::EnhanceParams params = plv::enhanceParamsFromRow(channelParams[channel]);
        plv::RowBands bands = rowBands(cardHeight, plv::kFilterBandRows);
        // Without the memory for the rows at the bands' edges the plane
        // takes one band.
        plv::EngineBytes edges(*this);
        if (bands.split() && !edges.allocate(plv::filterEdgeBytes(bands))) bands = {};
        plv::enhanceInBands(source, destination, cardWidth, cardHeight, params, formCeiling(), bands,
                            reinterpret_cast<int16_t*>(edges.get()));
    } catch (...) {
        trace("CNewRaster::enhance - Exception: %ld\n", plv::lastErrorCode());
    }
}
