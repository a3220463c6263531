// What the forms of the enhancement filter share: the pixel's finish, the
// border response, the row taps and the exact integer form's taps and
// arithmetic, with the portable rows. The AVX2 and AVX-512 rows are in
// x86/enhance_avx2.cpp and x86/enhance_avx512.cpp; enhance.cpp holds the
// chooser and the drivers.
#ifndef PLVRASTER_PIPELINE_ENHANCE_MODEL_H
#define PLVRASTER_PIPELINE_ENHANCE_MODEL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/kernel_form.h"
#include "engine/numeric.h"
#include "pipeline/stage_kernels.h"

namespace plv {
namespace filter {

// The finish of a pixel (clamp the response, add the own value, apply
// gain and offset, clamp, truncate): the response is held to +-64000 before the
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

inline ActiveTaps activeTaps(int stride, const EnhanceParams& p) {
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

// The finish of a pixel without branches, for whole blocks of pixels: the same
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

inline RowTaps rowTaps(const EnhanceParams& p) {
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
inline void enhanceBorderRowPortable(const double* const rows[3], int16_t* out, const EnhanceParams& p) {
    for (int x = 0; x < kPanelColumns; ++x) out[x] = paddedBorderPixel(rows, x, p);
}

constexpr int kBlock = 16;

using InnerRowFn = void (*)(const double* const*, const RowTaps&, int16_t*, const EnhanceParams&);

// The inner pixels of a row, blocks of pixels adding their taps in list
// order. rows[] point at column 0 of the three converted rows.
inline void enhanceInnerRowPortable(const double* const rows[3], const RowTaps& taps, int16_t* out,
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

using ConvertRowFn = void (*)(const int16_t*, double*);

inline void convertRowPortable(const int16_t* s, double* d) {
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
inline int binaryFractionShift(double x, double limit) {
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

inline bool exactTaps(const EnhanceParams& p, ExactTaps* out) {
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
inline void exactRowPortable(const int16_t* const rows[3], const ExactTaps& taps, int16_t* out) {
    for (int x = 0; x < kPanelColumns; ++x) out[x] = exactLevel(exactPixel(rows, taps, x), taps.shift);
}

// The AVX2 rows (x86/enhance_avx2.cpp). responseStaysSmall says when the
// lean finish of the general rows holds.
bool responseStaysSmall(const RowTaps& taps, const EnhanceParams& p);
template <bool kLean>
PLV_TARGET_AVX2 void enhanceInnerRowAvx2(const double* const rows[3], const RowTaps& taps, int16_t* out, const EnhanceParams& p);
PLV_TARGET_AVX2 void enhanceBorderRowAvx2(const double* const rows[3], int16_t* out, const EnhanceParams& p);
PLV_TARGET_AVX2 void convertRowAvx2(const int16_t* s, double* d);
template <bool kClamp>
ExactRowFn exactRowAvx2For(int pairs);
PLV_TARGET_AVX2 void copyRowAvx2(const int16_t* from, int16_t* to);

// The AVX-512 rows (x86/enhance_avx512.cpp); the border rows are the AVX2 ones.
template <bool kLean>
PLV_TARGET_AVX512 void enhanceInnerRowAvx512(const double* const rows[3], const RowTaps& taps, int16_t* out,
                                             const EnhanceParams& p);
PLV_TARGET_AVX512 void convertRowAvx512(const int16_t* s, double* d);
template <bool kClamp>
ExactRowFn exactRowAvx512For(int pairs);
PLV_TARGET_AVX512 void copyRowAvx512(const int16_t* from, int16_t* to);

}  // namespace filter
}  // namespace plv

#endif  // PLVRASTER_PIPELINE_ENHANCE_MODEL_H
