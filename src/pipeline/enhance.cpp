// The enhancement filter: one channel's 13-tap kernel, added to each pixel,
// then the channel's gain and offset. All of it in double precision.
#include <cstddef>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/stage_kernels.h"
#include "pipeline/stage_simd.h"

#if PLV_STAGE_AVX2
#include <immintrin.h>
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
// `value(ny, nx)` reads a neighbour inside the card.
template <class Neighbour>
inline double borderResponseOf(int x, int y, const EnhanceParams& p, const Neighbour& value) {
    double acc = 0.0;
    for (int k = 0; k < kKernelTaps; ++k) {
        const int ny = y + kKernelTapTable[k].dy;
        const int nx = x + kKernelTapTable[k].dx;
        const double v = ny >= 0 && ny < kPanelImageRows && nx >= 0 && nx < kPanelColumns ? value(ny, nx) : 0.0;
        acc += v * p.kernel[k] * p.sharp;
    }
    return acc;
}

inline double borderResponse(const int16_t* source, int stride, int x, int y, const EnhanceParams& p) {
    return borderResponseOf(x, y, p, [&](int ny, int nx) -> double {
        return source[static_cast<std::ptrdiff_t>(ny) * stride + nx];
    });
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

// The fast filter reads the card through three rows converted to double
// once (rows y - 1, y and y + 1), each with zeros on both sides, so that
// it never reads the source again after a row is converted: the
// destination may be the source itself.
constexpr int kRingPad = 8;
constexpr int kRingWidth = kRingPad + kPanelColumns + kRingPad;
static_assert(kRingPad >= 6, "the pad covers every tap beyond the row");

// The active taps as (row of the three, column offset, weight), in list order.
struct RowTaps {
    int count = 0;
    int row[kKernelTaps];
    int column[kKernelTaps];
    double weight[kKernelTaps];
};

RowTaps rowTaps(const EnhanceParams& p) {
    RowTaps taps;
    for (int k = 0; k < kKernelTaps; ++k) {
        if (p.kernel[k] == 0.0) continue;
        taps.row[taps.count] = kKernelTapTable[k].dy + 1;
        taps.column[taps.count] = kKernelTapTable[k].dx;
        taps.weight[taps.count] = p.kernel[k] * p.sharp;
        ++taps.count;
    }
    return taps;
}

constexpr int kBlock = 16;

// The inner pixels of a row, blocks of pixels adding their taps in list
// order. rows[] point at column 0 of the three converted rows.
PLV_STAGE_INLINE void enhanceInnerRowBody(const double* const rows[3], const RowTaps& taps, int16_t* out,
                                          const EnhanceParams& p) {
    const double* own = rows[1];
    int x = 1;
    for (; x + kBlock - 1 <= kEnhanceInnerLastColumn; x += kBlock) {
        double acc[kBlock] = {};
        for (int t = 0; t < taps.count; ++t) {
            const double* s = rows[taps.row[t]] + x + taps.column[t];
            const double w = taps.weight[t];
            for (int j = 0; j < kBlock; ++j) acc[j] += s[j] * w;
        }
        for (int j = 0; j < kBlock; ++j) out[x + j] = finishPixelBlock(acc[j], own[x + j], p.gain, p.offset);
    }
    for (; x <= kEnhanceInnerLastColumn; ++x) {
        double acc = 0.0;
        for (int t = 0; t < taps.count; ++t) acc += rows[taps.row[t]][x + taps.column[t]] * taps.weight[t];
        out[x] = finishPixelBlock(acc, own[x], p.gain, p.offset);
    }
}

using InnerRowFn = void (*)(const double* const*, const RowTaps&, int16_t*, const EnhanceParams&);

void enhanceInnerRowPortable(const double* const rows[3], const RowTaps& taps, int16_t* out,
                             const EnhanceParams& p) {
    enhanceInnerRowBody(rows, taps, out, p);
}

#if PLV_STAGE_AVX2

// Thirty-two pixels, four doubles to a register, eight registers of
// sums. The first tap's product starts the sum: 0 + p is p, but for the
// sign of a zero, which the pixel's own value (an integer) always takes away.
constexpr int kWideBlock = 32;

PLV_TARGET_AVX2 PLV_STAGE_INLINE void enhanceBlockAvx2(const double* const rows[3], const RowTaps& taps, int x,
                                                       int16_t* out, __m256d gain, __m256d offset) {
    __m256d acc[8];
    if (taps.count == 0) {
        for (int j = 0; j < 8; ++j) acc[j] = _mm256_setzero_pd();
    } else {
        const double* s = rows[taps.row[0]] + x + taps.column[0];
        const __m256d w = _mm256_set1_pd(taps.weight[0]);
        for (int j = 0; j < 8; ++j) acc[j] = _mm256_mul_pd(_mm256_loadu_pd(s + 4 * j), w);
    }
    for (int t = 1; t < taps.count; ++t) {
        const double* s = rows[taps.row[t]] + x + taps.column[t];
        const __m256d w = _mm256_set1_pd(taps.weight[t]);
        for (int j = 0; j < 8; ++j) acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(_mm256_loadu_pd(s + 4 * j), w));
    }
    // min(limit, a) and max(-limit, a) keep a NaN, as the compares of the
    // plain form do; the NaN becomes 0 just before the truncation.
    const __m256d limit = _mm256_set1_pd(kEnhanceResponseLimit);
    const __m256d top = _mm256_set1_pd(static_cast<double>(kPlaneLimit));
    const double* own = rows[1] + x;
    __m128i level[8];
    for (int j = 0; j < 8; ++j) {
        __m256d a = _mm256_max_pd(_mm256_sub_pd(_mm256_setzero_pd(), limit), _mm256_min_pd(limit, acc[j]));
        __m256d d = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(a, _mm256_loadu_pd(own + 4 * j)), gain), offset);
        d = _mm256_max_pd(_mm256_sub_pd(_mm256_setzero_pd(), top), _mm256_min_pd(top, d));
        d = _mm256_and_pd(d, _mm256_cmp_pd(d, d, _CMP_ORD_Q));
        level[j] = _mm256_cvttpd_epi32(d);
    }
    for (int j = 0; j < 4; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8 * j), _mm_packs_epi32(level[2 * j], level[2 * j + 1]));
}

PLV_TARGET_AVX2 void enhanceInnerRowAvx2(const double* const rows[3], const RowTaps& taps, int16_t* out,
                                         const EnhanceParams& p) {
    const __m256d gain = _mm256_set1_pd(p.gain);
    const __m256d offset = _mm256_set1_pd(p.offset);
    int x = 1;
    for (; x + kWideBlock - 1 <= kEnhanceInnerLastColumn; x += kWideBlock) enhanceBlockAvx2(rows, taps, x, out, gain, offset);
    // The last block ends at the last inner column; the pixels it shares
    // with the block before come out the same.
    if (x <= kEnhanceInnerLastColumn) enhanceBlockAvx2(rows, taps, kEnhanceInnerLastColumn - kWideBlock + 1, out, gain, offset);
}

PLV_TARGET_AVX2 void convertRowAvx2(const int16_t* s, double* d) {
    for (int x = 0; x < kPanelColumns; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        const __m256i wide = _mm256_cvtepi16_epi32(v);
        _mm256_storeu_pd(d + x, _mm256_cvtepi32_pd(_mm256_castsi256_si128(wide)));
        _mm256_storeu_pd(d + x + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1)));
    }
}

#endif  // PLV_STAGE_AVX2

using ConvertRowFn = void (*)(const int16_t*, double*);

void convertRowPortable(const int16_t* s, double* d) {
    for (int x = 0; x < kPanelColumns; ++x) d[x] = s[x];
}

}  // namespace

bool simdEnhanceAvailable() { return useAvx2(true); }

void enhanceFast(const int16_t* source, int16_t* destination, int width, int height, const EnhanceParams& params,
                 bool allowSimd) {
    InnerRowFn innerRow = enhanceInnerRowPortable;
    ConvertRowFn convertRow = convertRowPortable;
#if PLV_STAGE_AVX2
    if (useAvx2(allowSimd)) {
        innerRow = enhanceInnerRowAvx2;
        convertRow = convertRowAvx2;
    }
#else
    (void)allowSimd;
#endif
    const RowTaps taps = rowTaps(params);
    static_assert(kEnhanceInnerLastColumn + 5 < kPanelColumns, "inner taps stay inside the row");
    alignas(32) double ring[3][kRingWidth] = {};
    auto ringRow = [&](int y) -> const double* { return ring[y % 3] + kRingPad; };
    auto convert = [&](int y) { convertRow(source + static_cast<std::ptrdiff_t>(y) * width, ring[y % 3] + kRingPad); };
    // A pixel whose taps the card's bounds cut: every neighbour from the rows.
    auto borderPixel = [&](int x, int y) -> int16_t {
        const double r = borderResponseOf(x, y, params, [&](int ny, int nx) { return ringRow(ny)[nx]; });
        const int16_t own = x < kPanelColumns && y < kPanelImageRows
                                ? static_cast<int16_t>(ringRow(y)[x])
                                : source[static_cast<std::ptrdiff_t>(y) * width + x];
        return finishPixel(r, own, params);
    };
    convert(0);
    convert(1);
    for (int y = 0; y < height; ++y) {
        int16_t* out = destination + static_cast<std::ptrdiff_t>(y) * width;
        if (y >= 1 && y <= kEnhanceInnerLastRow) {
            if (y + 1 < kPanelImageRows) convert(y + 1);
            const double* const rows[3] = {ringRow(y - 1), ringRow(y), ringRow(y + 1)};
            out[0] = borderPixel(0, y);
            innerRow(rows, taps, out, params);
            for (int x = kEnhanceInnerLastColumn + 1; x < width; ++x) out[x] = borderPixel(x, y);
        } else {
            // Row 639 needs no new row; rows beyond the card read row 639 at most.
            for (int x = 0; x < width; ++x) out[x] = borderPixel(x, y);
        }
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
