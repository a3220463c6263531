// The enhancement filter: one channel's 13-tap kernel, added to each pixel,
// then the channel's gain and offset. All of it in double precision.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/CNewRaster.h"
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

void enhanceExact(const int16_t* source, int16_t* destination, int width, int height, const ExactTaps& taps,
                  KernelForm ceiling) {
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
    auto copyRow = [&](int y) {
        copy(source + static_cast<std::ptrdiff_t>(y) * width, padded(y));
    };
    copyRow(0);
    for (int y = 0; y < height; ++y) {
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
    ExactTaps exact;
    if (exactTaps(params, &exact)) {
        enhanceExact(source, destination, width, height, exact, ceiling);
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
    auto convert = [&](int y) { convertRow(source + static_cast<std::ptrdiff_t>(y) * width, ring[y % 3] + kRingPad); };
    // A pixel beyond the 1024 x 640 card: the taps that land inside it.
    auto outsidePixel = [&](int x, int y) -> int16_t {
        const double r = borderResponseOf(x, y, params, [&](int ny, int nx) { return ringRow(ny)[nx]; });
        return finishPixel(r, source[static_cast<std::ptrdiff_t>(y) * width + x], params);
    };
    convert(0);
    for (int y = 0; y < height; ++y) {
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
        plv::enhanceFast(source, destination, cardWidth, cardHeight,
                         plv::enhanceParamsFromRow(channelParams[channel]), formCeiling());
    } catch (...) {
        trace("CNewRaster::enhance - Exception: %ld\n", plv::lastErrorCode());
    }
}
