// The enhancement filter: one channel's 13-tap kernel, added to each pixel,
// then the channel's gain and offset. All of it in double precision.
#include <cstddef>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/stage_kernels.h"

namespace plv {

const KernelTap kKernelTapTable[kKernelTaps] = {
    {0, 0}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}, {0, 2}, {0, 3},
    {0, 4}, {0, 5}, {1, -1}, {-1, -1}, {1, 1}, {-1, 1},
};

EnhanceParams enhanceParamsFromRow(const ChannelParams& row) {
    EnhanceParams p{};
    p.gain = row.Scale * row.UserScale;
    p.offset = row.Scale * row.UserBias * 16383.0 + row.Bias * 64.0;
    p.sharp = row.Sharp;
    for (int k = 0; k < kKernelTaps; ++k) p.kernel[k] = row.Kernel[k];
    return p;
}

namespace {

// Steps 4 to 6 of a pixel: the response is held to +-64000 before the
// pixel's own value is added, the result to +-32767. A NaN (from NaN or
// infinite weights) passes the clamps and truncates to 0.
inline int16_t finishPixel(double acc, int16_t own, const EnhanceParams& p) {
    if (acc > kEnhanceResponseLimit) {
        acc = kEnhanceResponseLimit;
    } else if (acc < -kEnhanceResponseLimit) {
        acc = -kEnhanceResponseLimit;
    }
    acc = (acc + own) * p.gain + p.offset;
    int32_t v = truncToInt(acc);
    if (v >= kPlaneLimit) {
        v = kPlaneLimit;
    } else if (v <= -kPlaneLimit) {
        v = -kPlaneLimit;
    }
    return static_cast<int16_t>(v);
}

// A pixel at the card's edge (or beyond the 1024 x 640 card): every tap,
// zero weights included, with neighbours outside the card counting as 0.
inline double borderResponse(const int16_t* source, int stride, int x, int y, const EnhanceParams& p) {
    double acc = 0.0;
    for (int k = 0; k < kKernelTaps; ++k) {
        const int ny = y + kKernelTapTable[k].dy;
        const int nx = x + kKernelTapTable[k].dx;
        double value = 0.0;
        if (ny >= 0 && ny < kPanelImageRows && nx >= 0 && nx < kPanelColumns)
            value = source[static_cast<std::ptrdiff_t>(ny) * stride + nx];
        acc += value * p.kernel[k] * p.sharp;
    }
    return acc;
}

inline bool isInner(int x, int y) {
    return y >= 1 && y <= kEnhanceInnerLastRow && x >= 1 && x <= kEnhanceInnerLastColumn;
}

struct ActiveTaps {
    int count = 0;
    std::ptrdiff_t offset[kKernelTaps];
    double weight[kKernelTaps];
};

ActiveTaps activeTaps(int stride, const EnhanceParams& p) {
    ActiveTaps taps;
    for (int k = 0; k < kKernelTaps; ++k) {
        if (p.kernel[k] != 0.0) {
            taps.offset[taps.count] =
                static_cast<std::ptrdiff_t>(kKernelTapTable[k].dy) * stride + kKernelTapTable[k].dx;
            taps.weight[taps.count] = p.kernel[k] * p.sharp;
            ++taps.count;
        }
    }
    return taps;
}

void enhanceBorderRow(const int16_t* source, int16_t* destination, int stride, int y, int x0, int x1,
                      const EnhanceParams& p) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = x0; x < x1; ++x)
        destination[row + x] = finishPixel(borderResponse(source, stride, x, y, p), source[row + x], p);
}

}  // namespace

void enhanceReference(const int16_t* source, int16_t* destination, int width, int height,
                      const EnhanceParams& params) {
    const ActiveTaps taps = activeTaps(width, params);
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const std::ptrdiff_t i = row + x;
            double acc;
            if (isInner(x, y)) {
                acc = 0.0;
                for (int t = 0; t < taps.count; ++t) acc += source[i + taps.offset[t]] * taps.weight[t];
            } else {
                acc = borderResponse(source, width, x, y, params);
            }
            destination[i] = finishPixel(acc, source[i], params);
        }
    }
}

void enhanceFast(const int16_t* source, int16_t* destination, int width, int height,
                 const EnhanceParams& params) {
    const ActiveTaps taps = activeTaps(width, params);
    constexpr int kInner = kEnhanceInnerLastColumn;  // inner columns 1..1018
    double acc[kInner];
    for (int y = 0; y < height; ++y) {
        if (y < 1 || y > kEnhanceInnerLastRow) {
            enhanceBorderRow(source, destination, width, y, 0, width, params);
            continue;
        }
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
        enhanceBorderRow(source, destination, width, y, 0, 1, params);
        // Tap by tap across the row: each pixel still adds its taps in list
        // order, so the sums are those of the pixel-by-pixel loop.
        const int16_t* base = source + row + 1;
        for (int x = 0; x < kInner; ++x) acc[x] = 0.0;
        for (int t = 0; t < taps.count; ++t) {
            const int16_t* s = base + taps.offset[t];
            const double w = taps.weight[t];
            for (int x = 0; x < kInner; ++x) acc[x] += s[x] * w;
        }
        for (int x = 0; x < kInner; ++x) destination[row + 1 + x] = finishPixel(acc[x], base[x], params);
        enhanceBorderRow(source, destination, width, y, kInner + 1, width, params);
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
                         plv::enhanceParamsFromRow(channelParams[channel]));
    } catch (...) {
        trace("CNewRaster::enhance - Exception: %ld\n", plv::lastErrorCode());
    }
}
