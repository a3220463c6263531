// The enhancement filter: one channel's 13-tap kernel, added to each pixel,
// then the channel's gain and offset. All of it in double precision.
#include <cstddef>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/stage_kernels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(PLVRASTER_PORTABLE)
#define PLV_ENHANCE_AVX2 1
#else
#define PLV_ENHANCE_AVX2 0
#endif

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

namespace {

// Steps 4 to 6 without branches, for whole blocks of pixels: the same
// clamps (a NaN passes them), then the result held to +-32767 before the
// truncation, which gives what truncating first and clamping after gives.
inline int16_t finishPixelBlock(double acc, double own, double gain, double offset) {
    acc = acc > kEnhanceResponseLimit ? kEnhanceResponseLimit : acc;
    acc = acc < -kEnhanceResponseLimit ? -kEnhanceResponseLimit : acc;
    double d = (acc + own) * gain + offset;
    d = d > kPlaneLimit ? static_cast<double>(kPlaneLimit) : d;
    d = d < -kPlaneLimit ? -static_cast<double>(kPlaneLimit) : d;
    d = d == d ? d : 0.0;
    return static_cast<int16_t>(static_cast<int32_t>(d));
}

constexpr int kBlock = 16;

// The inner pixels of row y from three rows converted to double once:
// each block of pixels adds its taps in list order.
#if defined(__GNUC__)
#define PLV_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define PLV_ALWAYS_INLINE inline
#endif
PLV_ALWAYS_INLINE void enhanceInnerRowBody(const double* const rows[3], const int* tapRow, const int* tapColumn,
                                           const double* weight, int tapCount, int16_t* out, const EnhanceParams& p) {
    const double* own = rows[1];
    int x = 1;
    for (; x + kBlock - 1 <= kEnhanceInnerLastColumn; x += kBlock) {
        double acc[kBlock] = {};
        for (int t = 0; t < tapCount; ++t) {
            const double* s = rows[tapRow[t]] + x + tapColumn[t];
            const double w = weight[t];
            for (int j = 0; j < kBlock; ++j) acc[j] += s[j] * w;
        }
        for (int j = 0; j < kBlock; ++j) out[x + j] = finishPixelBlock(acc[j], own[x + j], p.gain, p.offset);
    }
    for (; x <= kEnhanceInnerLastColumn; ++x) {
        double acc = 0.0;
        for (int t = 0; t < tapCount; ++t) acc += rows[tapRow[t]][x + tapColumn[t]] * weight[t];
        out[x] = finishPixelBlock(acc, own[x], p.gain, p.offset);
    }
}

using InnerRowFn = void (*)(const double* const*, const int*, const int*, const double*, int, int16_t*,
                            const EnhanceParams&);

void enhanceInnerRowPortable(const double* const rows[3], const int* tapRow, const int* tapColumn,
                             const double* weight, int tapCount, int16_t* out, const EnhanceParams& p) {
    enhanceInnerRowBody(rows, tapRow, tapColumn, weight, tapCount, out, p);
}

#if PLV_ENHANCE_AVX2
// The same code with four doubles to a register: every product and sum is
// the same IEEE operation (there is no fused multiply-add here).
__attribute__((target("avx2"))) void enhanceInnerRowAvx2(const double* const rows[3], const int* tapRow,
                                                         const int* tapColumn, const double* weight, int tapCount,
                                                         int16_t* out, const EnhanceParams& p) {
    enhanceInnerRowBody(rows, tapRow, tapColumn, weight, tapCount, out, p);
}
#endif

InnerRowFn chooseInnerRow(bool allowSimd) {
#if PLV_ENHANCE_AVX2
    __builtin_cpu_init();
    if (allowSimd && __builtin_cpu_supports("avx2")) return enhanceInnerRowAvx2;
#else
    (void)allowSimd;
#endif
    return enhanceInnerRowPortable;
}

}  // namespace

bool simdEnhanceAvailable() { return chooseInnerRow(true) != enhanceInnerRowPortable; }

void enhanceFast(const int16_t* source, int16_t* destination, int width, int height, const EnhanceParams& params,
                 bool allowSimd) {
    const InnerRowFn innerRow = chooseInnerRow(allowSimd);
    // The active taps as (row of the three, column offset, weight).
    int tapRow[kKernelTaps], tapColumn[kKernelTaps];
    double weight[kKernelTaps];
    int tapCount = 0;
    for (int k = 0; k < kKernelTaps; ++k) {
        if (params.kernel[k] == 0.0) continue;
        tapRow[tapCount] = kKernelTapTable[k].dy + 1;
        tapColumn[tapCount] = kKernelTapTable[k].dx;
        weight[tapCount] = params.kernel[k] * params.sharp;
        ++tapCount;
    }
    // Rows y - 1, y and y + 1 of the card, converted once.
    static_assert(kEnhanceInnerLastColumn + 5 < kPanelColumns, "inner taps stay inside the row");
    double ring[3][kPanelColumns];
    auto convertRow = [&](int y) {
        const int16_t* s = source + static_cast<std::ptrdiff_t>(y) * width;
        double* d = ring[y % 3];
        for (int x = 0; x < kPanelColumns; ++x) d[x] = s[x];
    };
    convertRow(0);
    convertRow(1);
    for (int y = 0; y < height; ++y) {
        if (y < 1 || y > kEnhanceInnerLastRow) {
            enhanceBorderRow(source, destination, width, y, 0, width, params);
            continue;
        }
        convertRow(y + 1);
        const double* const rows[3] = {ring[(y - 1) % 3], ring[y % 3], ring[(y + 1) % 3]};
        int16_t* out = destination + static_cast<std::ptrdiff_t>(y) * width;
        enhanceBorderRow(source, destination, width, y, 0, 1, params);
        innerRow(rows, tapRow, tapColumn, weight, tapCount, out, params);
        enhanceBorderRow(source, destination, width, y, kEnhanceInnerLastColumn + 1, width, params);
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
