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

#if PLV_X86_FORMS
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

// A pixel whose taps the card's bounds cut, read from rows padded with
// zeros (and a row of zeros beyond the card's first and last rows): every
// tap, zero weights included, value x Kernel x Sharp in that order, as the
// border rule has it.
inline double paddedBorderResponse(const double* const rows[3], int x, const EnhanceParams& p) {
    double acc = 0.0;
    for (int k = 0; k < kKernelTaps; ++k)
        acc += rows[kKernelTapTable[k].dy + 1][x + kKernelTapTable[k].dx] * p.kernel[k] * p.sharp;
    return acc;
}

inline int16_t paddedBorderPixel(const double* const rows[3], int x, const EnhanceParams& p) {
    return finishPixel(paddedBorderResponse(rows, x, p), static_cast<int16_t>(rows[1][x]), p);
}

using BorderRowFn = void (*)(const double* const*, int16_t*, const EnhanceParams&);

// Rows 0 and 639, every pixel by the border rule.
void enhanceBorderRowPortable(const double* const rows[3], int16_t* out, const EnhanceParams& p) {
    for (int x = 0; x < kPanelColumns; ++x) out[x] = paddedBorderPixel(rows, x, p);
}

constexpr int kBlock = 16;

using InnerRowFn = void (*)(const double* const*, const RowTaps&, int16_t*, const EnhanceParams&);

// The inner pixels of a row, blocks of pixels adding their taps in list
// order. rows[] point at column 0 of the three converted rows.
void enhanceInnerRowPortable(const double* const rows[3], const RowTaps& taps, int16_t* out,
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

#if PLV_X86_FORMS

// Thirty-two pixels, four doubles to a register, eight registers of
// sums. The first tap's product starts the sum: 0 + p is p, but for the
// sign of a zero, which the pixel's own value (an integer) always takes away.
constexpr int kWideBlock = 32;

// Where every weight, the gain and the offset are finite and the weights
// are small (sum |w| x 32768 at most half the response limit), no sum can
// reach the limit nor become NaN, whatever the rounding (each of the at
// most 26 roundings adds a relative 2^-53), and (acc + own) x gain +
// offset stays far inside 32 bits: the clamps of steps 4 and 6 before the
// truncation then change nothing, and the truncated value only needs the
// +-32767 bound. The vector form then finishes a pixel in fewer steps.
bool responseStaysSmall(const RowTaps& taps, const EnhanceParams& p) {
    double magnitude = 0.0;
    for (int t = 0; t < taps.count; ++t) {
        if (!std::isfinite(taps.weight[t])) return false;
        magnitude += std::fabs(taps.weight[t]);
    }
    if (!(magnitude * 32768.0 <= kEnhanceResponseLimit / 2)) return false;
    if (!std::isfinite(p.gain) || !std::isfinite(p.offset)) return false;
    return std::fabs(p.gain) * (kEnhanceResponseLimit + 32768.0) + std::fabs(p.offset) < 1e9;
}

// Steps 4 to 6 for four pixels. min(limit, a) and max(-limit, a) keep a
// NaN, as the compares of the plain form do; the NaN becomes 0 just before
// the truncation. Where the response stays small (kLean) only the steps
// that can change a value remain; the caller's pack to 16 bits and raise
// to -32767 hold the result to +-32767 in both cases.
template <bool kLean>
PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m128i finishFourAvx2(__m256d acc, __m256d own, __m256d gain, __m256d offset) {
    if (kLean) return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(acc, own), gain), offset));
    const __m256d limit = _mm256_set1_pd(kEnhanceResponseLimit);
    const __m256d top = _mm256_set1_pd(static_cast<double>(kPlaneLimit));
    const __m256d a = _mm256_max_pd(_mm256_sub_pd(_mm256_setzero_pd(), limit), _mm256_min_pd(limit, acc));
    __m256d d = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(a, own), gain), offset);
    d = _mm256_max_pd(_mm256_sub_pd(_mm256_setzero_pd(), top), _mm256_min_pd(top, d));
    d = _mm256_and_pd(d, _mm256_cmp_pd(d, d, _CMP_ORD_Q));
    return _mm256_cvttpd_epi32(d);
}

PLV_TARGET_AVX2 PLV_KERNEL_INLINE void storeEightAvx2(int16_t* out, __m128i low, __m128i high) {
    const __m128i level = _mm_max_epi16(_mm_packs_epi32(low, high), _mm_set1_epi16(-kPlaneLimit));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), level);
}

template <bool kLean>
PLV_TARGET_AVX2 PLV_KERNEL_INLINE void enhanceBlockAvx2(const double* const rows[3], const RowTaps& taps, int x,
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
    const double* own = rows[1] + x;
    __m128i level[8];
    for (int j = 0; j < 8; ++j) level[j] = finishFourAvx2<kLean>(acc[j], _mm256_loadu_pd(own + 4 * j), gain, offset);
    for (int j = 0; j < 4; ++j) storeEightAvx2(out + x + 8 * j, level[2 * j], level[2 * j + 1]);
}

template <bool kLean>
PLV_TARGET_AVX2 void enhanceInnerRowAvx2(const double* const rows[3], const RowTaps& taps, int16_t* out,
                                         const EnhanceParams& p) {
    const __m256d gain = _mm256_set1_pd(p.gain);
    const __m256d offset = _mm256_set1_pd(p.offset);
    int x = 1;
    for (; x + kWideBlock - 1 <= kEnhanceInnerLastColumn; x += kWideBlock)
        enhanceBlockAvx2<kLean>(rows, taps, x, out, gain, offset);
    // The last block ends at the last inner column; the pixels it shares
    // with the block before come out the same.
    if (x <= kEnhanceInnerLastColumn)
        enhanceBlockAvx2<kLean>(rows, taps, kEnhanceInnerLastColumn - kWideBlock + 1, out, gain, offset);
}

// Rows 0 and 639: eight pixels a step, all thirteen taps each.
PLV_TARGET_AVX2 void enhanceBorderRowAvx2(const double* const rows[3], int16_t* out, const EnhanceParams& p) {
    const __m256d gain = _mm256_set1_pd(p.gain);
    const __m256d offset = _mm256_set1_pd(p.offset);
    const __m256d sharp = _mm256_set1_pd(p.sharp);
    for (int x = 0; x < kPanelColumns; x += 8) {
        __m256d acc[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
        for (int k = 0; k < kKernelTaps; ++k) {
            const double* s = rows[kKernelTapTable[k].dy + 1] + x + kKernelTapTable[k].dx;
            const __m256d kernel = _mm256_set1_pd(p.kernel[k]);
            for (int j = 0; j < 2; ++j)
                acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(s + 4 * j), kernel), sharp));
        }
        const __m128i low = finishFourAvx2<false>(acc[0], _mm256_loadu_pd(rows[1] + x), gain, offset);
        const __m128i high = finishFourAvx2<false>(acc[1], _mm256_loadu_pd(rows[1] + x + 4), gain, offset);
        storeEightAvx2(out + x, low, high);
    }
}

PLV_TARGET_AVX2 void convertRowAvx2(const int16_t* s, double* d) {
    for (int x = 0; x < kPanelColumns; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        const __m256i wide = _mm256_cvtepi16_epi32(v);
        _mm256_storeu_pd(d + x, _mm256_cvtepi32_pd(_mm256_castsi256_si128(wide)));
        _mm256_storeu_pd(d + x + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1)));
    }
}

#endif  // PLV_X86_FORMS

using ConvertRowFn = void (*)(const int16_t*, double*);

void convertRowPortable(const int16_t* s, double* d) {
    for (int x = 0; x < kPanelColumns; ++x) d[x] = s[x];
}

// ---------------------------------------------------------------- exact form
//
// Most rows a card runs weigh their taps with binary fractions (Kernel 1
// and -0.25 under Sharp 0.25 gives 0.25 and -0.0625), and most have gain 1.
// Then no step of the double arithmetic rounds, and the filter is an
// integer sum. With every Kernel[k] and Sharp of the form n / 2^s
// (|n| <= 2^15, s <= kExactMaxShift), every active weight w = m / 2^k,
// |m| <= 32767 and sum |m| <= 32767, gain exactly 1 and an offset
// o = n / 2^k with |o| <= 65536, for the common k <= kExactMaxShift:
//  - an inner product v x w = v m / 2^k has |v m| < 2^30: exact. A border
//    product (v x Kernel) x Sharp takes v a / 2^p (|v a| <= 2^30), then
//    v a b / 2^(p+q) (|v a b| <= 2^45): exact, and the same number, since
//    Kernel x Sharp = a b / 2^(p+q) is exact too. Zero weights add +-0.
//  - every partial sum is a multiple of 2^-k below sum |m| x 32768 / 2^k,
//    under 2^31 in units of 2^-k: exact, in any order. So acc = S / 2^k
//    with S the integer sum of m x v, and acc > 64000 exactly when
//    S > 64000 x 2^k.
//  - acc + own and then + o are multiples of 2^-k below 2^18: exact; x 1
//    changes nothing. The truncation of T / 2^k, T = S' + (own + o) 2^k
//    (S' the clamped sum, |T| < 2^30), is the integer quotient toward zero.
// A NaN or an infinity fails the tests, so the exact form never sees one.
constexpr int kExactMaxShift = 12;
constexpr double kExactFactorLimit = 32768.0;      // |n| of Kernel[k] and Sharp
constexpr int32_t kExactWeightLimit = 32767;       // |m|, and sum |m|: int16 weights, int32 sums
constexpr double kExactOffsetLimit = 65536.0;
static_assert((64000LL << kExactMaxShift) + (32768LL << kExactMaxShift) +
                      (static_cast<long long>(kExactOffsetLimit) << kExactMaxShift) <
                  (1LL << 31),
              "the clamped sum, the own value and the offset fit 32 bits");
static_assert(static_cast<long long>(kExactWeightLimit) * 32768 + (32768LL << kExactMaxShift) < (1LL << 31),
              "the sum of the products, the own value's included, fits 32 bits");

// The smallest s <= kExactMaxShift for which x 2^s is an integer of
// magnitude <= limit, or -1 (NaN and infinities included).
int binaryFractionShift(double x, double limit) {
    for (int s = 0; s <= kExactMaxShift; ++s) {
        const double n = std::ldexp(x, s);
        if (!(std::fabs(n) <= limit)) return -1;
        if (n == std::trunc(n)) return s;
    }
    return -1;
}

// The taps of the exact form as integer weights m over 2^shift. Where the
// sum of the products can never pass the clamp (sum |m| x 32768 <= 64000
// x 2^shift), the own value joins the taps with weight 2^shift, added to
// tap 0 when that is active. There is always a tap: the own value, or
// enough weight to reach the clamp.
struct ExactTaps {
    int shift = 0;
    bool clamp = false;
    int count = 0;
    int row[kKernelTaps + 1];     // 0, 1, 2: rows y - 1, y, y + 1
    int column[kKernelTaps + 1];
    int32_t weight[kKernelTaps + 1];
    int32_t limit = 0;            // 64000 x 2^shift
    int32_t offset = 0;           // offset x 2^shift
};

bool exactTaps(const EnhanceParams& p, ExactTaps* out) {
    if (!(p.gain == 1.0)) return false;
    if (binaryFractionShift(p.sharp, kExactFactorLimit) < 0) return false;
    if (!(std::fabs(p.offset) <= kExactOffsetLimit)) return false;
    int shift = binaryFractionShift(p.offset, kExactOffsetLimit * (1 << kExactMaxShift));
    if (shift < 0) return false;
    for (int k = 0; k < kKernelTaps; ++k) {
        if (binaryFractionShift(p.kernel[k], kExactFactorLimit) < 0) return false;
        if (p.kernel[k] == 0.0) continue;
        const int s = binaryFractionShift(p.kernel[k] * p.sharp, kExactWeightLimit);
        if (s < 0) return false;
        shift = s > shift ? s : shift;
    }
    ExactTaps taps;
    taps.shift = shift;
    int64_t magnitude = 0;
    for (int k = 0; k < kKernelTaps; ++k) {
        if (p.kernel[k] == 0.0) continue;
        const double m = std::ldexp(p.kernel[k] * p.sharp, shift);
        if (!(std::fabs(m) <= kExactWeightLimit)) return false;
        taps.row[taps.count] = kKernelTapTable[k].dy + 1;
        taps.column[taps.count] = kKernelTapTable[k].dx;
        taps.weight[taps.count] = static_cast<int32_t>(m);
        magnitude += taps.weight[taps.count] < 0 ? -taps.weight[taps.count] : taps.weight[taps.count];
        ++taps.count;
    }
    if (magnitude > kExactWeightLimit) return false;
    taps.limit = static_cast<int32_t>(64000 << shift);
    taps.offset = static_cast<int32_t>(std::ldexp(p.offset, shift));
    taps.clamp = magnitude * 32768 > static_cast<int64_t>(taps.limit);
    if (!taps.clamp) {
        const int32_t own = 1 << shift;
        if (taps.count > 0 && taps.row[0] == 1 && taps.column[0] == 0 &&
            taps.weight[0] + own <= kExactWeightLimit) {
            taps.weight[0] += own;
        } else {
            taps.row[taps.count] = 1;
            taps.column[taps.count] = 0;
            taps.weight[taps.count] = own;
            ++taps.count;
        }
    }
    *out = taps;
    return true;
}

// The exact form reads the card through three rows of the source copied
// with zeros around them (and a row of zeros above row 0 and below row
// 639): the zeros are the neighbours beyond the card that the border rule
// counts as 0, so every pixel of the 1024 x 640 card takes one formula.
constexpr int kExactPad = 32;
constexpr int kExactRowWidth = kExactPad + kPanelColumns + kExactPad;
constexpr int kExactBlock = 16;
static_assert(kPanelColumns % kExactBlock == 0 && kExactPad >= 5, "the pads cover every tap of a block");

// T / 2^shift toward zero, held to +-32767.
inline int16_t exactLevel(int32_t t, int shift) {
    const int32_t q = t >= 0 ? (t >> shift) : -((-t) >> shift);
    return static_cast<int16_t>(q >= kPlaneLimit ? kPlaneLimit : (q <= -kPlaneLimit ? -kPlaneLimit : q));
}

inline int32_t exactPixel(const int16_t* const rows[3], const ExactTaps& taps, int x) {
    int32_t s = 0;
    for (int t = 0; t < taps.count; ++t) s += taps.weight[t] * rows[taps.row[t]][x + taps.column[t]];
    if (taps.clamp) {
        s = s > taps.limit ? taps.limit : (s < -taps.limit ? -taps.limit : s);
        s += static_cast<int32_t>(rows[1][x]) * (1 << taps.shift);
    }
    return s + taps.offset;
}

using ExactRowFn = void (*)(const int16_t* const*, const ExactTaps&, int16_t*);

// Columns 0 to 1023 of a row; rows[] point at column 0 of the padded rows.
void exactRowPortable(const int16_t* const rows[3], const ExactTaps& taps, int16_t* out) {
    for (int x = 0; x < kPanelColumns; ++x) out[x] = exactLevel(exactPixel(rows, taps, x), taps.shift);
}

#if PLV_X86_FORMS

// Sixteen pixels a step, two taps to a multiply: the 16-bit values of two
// taps interleaved, times their two weights, summed in 32 bits. The
// interleave works within each half of the register, and the final pack
// within each half puts the pixels back in order.
template <int kPairs, bool kClamp>
PLV_TARGET_AVX2 void exactRowAvx2(const int16_t* const rows[3], const ExactTaps& taps, int16_t* out) {
    const int16_t* first[kPairs];
    const int16_t* second[kPairs];
    __m256i weight[kPairs];
    for (int p = 0; p < kPairs; ++p) {
        const int a = 2 * p, b = 2 * p + 1;
        first[p] = rows[taps.row[a]] + taps.column[a];
        // An odd count pairs the last tap with a zero weight.
        second[p] = b < taps.count ? rows[taps.row[b]] + taps.column[b] : first[p];
        const int32_t wb = b < taps.count ? taps.weight[b] : 0;
        weight[p] = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(wb) << 16) |
                                                           (static_cast<uint32_t>(taps.weight[a]) & 0xFFFFu)));
    }
    const __m256i limit = _mm256_set1_epi32(taps.limit);
    const __m256i lowest = _mm256_set1_epi32(-taps.limit);
    const __m256i ownWeight = _mm256_set1_epi32(1 << taps.shift);
    const __m256i offset = _mm256_set1_epi32(taps.offset);
    const __m256i roundUp = _mm256_set1_epi32((1 << taps.shift) - 1);
    const __m128i shift = _mm_cvtsi32_si128(taps.shift);
    const __m256i floor = _mm256_set1_epi16(-kPlaneLimit);
    for (int x = 0; x < kPanelColumns; x += kExactBlock) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int p = 0; p < kPairs; ++p) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first[p] + x));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second[p] + x));
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weight[p]));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weight[p]));
        }
        if (kClamp) {
            lo = _mm256_max_epi32(lowest, _mm256_min_epi32(limit, lo));
            hi = _mm256_max_epi32(lowest, _mm256_min_epi32(limit, hi));
            // The own value and a zero, times 2^shift and 0.
            const __m256i own = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[1] + x));
            const __m256i zero = _mm256_setzero_si256();
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(own, zero), ownWeight));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(own, zero), ownWeight));
        }
        lo = _mm256_add_epi32(lo, offset);
        hi = _mm256_add_epi32(hi, offset);
        // Toward zero: a negative sum is raised by 2^shift - 1 before the shift.
        lo = _mm256_sra_epi32(_mm256_add_epi32(lo, _mm256_and_si256(_mm256_srai_epi32(lo, 31), roundUp)), shift);
        hi = _mm256_sra_epi32(_mm256_add_epi32(hi, _mm256_and_si256(_mm256_srai_epi32(hi, 31), roundUp)), shift);
        // The pack saturates to -32768 .. 32767; -32768 is raised to -32767.
        const __m256i level = _mm256_max_epi16(_mm256_packs_epi32(lo, hi), floor);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), level);
    }
}

// One row of the card into the padded rows, 32 bytes a step (a string
// move is slower for rows of this length).
PLV_TARGET_AVX2 void copyRowAvx2(const int16_t* from, int16_t* to) {
    for (int x = 0; x < kPanelColumns; x += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x)));
}

template <bool kClamp>
ExactRowFn exactRowAvx2For(int pairs) {
    switch (pairs) {
        case 1: return exactRowAvx2<1, kClamp>;
        case 2: return exactRowAvx2<2, kClamp>;
        case 3: return exactRowAvx2<3, kClamp>;
        case 4: return exactRowAvx2<4, kClamp>;
        case 5: return exactRowAvx2<5, kClamp>;
        case 6: return exactRowAvx2<6, kClamp>;
        default: return exactRowAvx2<7, kClamp>;
    }
}
static_assert((kKernelTaps + 2) / 2 <= 7, "seven pairs hold every tap and the own value");

#endif  // PLV_X86_FORMS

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
    if (enhanceForm(ceiling) == KernelForm::Avx2) {
        row = taps.clamp ? exactRowAvx2For<true>((taps.count + 1) / 2) : exactRowAvx2For<false>((taps.count + 1) / 2);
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

KernelForm enhanceForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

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
    if (enhanceForm(ceiling) == KernelForm::Avx2) {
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
