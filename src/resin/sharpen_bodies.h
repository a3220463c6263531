// The bodies of the sharpening steps, written once: the stage file
// wraps each in its portable form, x86/sharpen_screen_avx2.cpp in its
// 256-bit one (PLV_SHARPEN_STEPS lists them, with their parameters).
#ifndef PLVRASTER_RESIN_SHARPEN_BODIES_H
#define PLVRASTER_RESIN_SHARPEN_BODIES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/numeric.h"
#include "resin/resin_planes.h"
#include "resin/resin_wide_kernels.h"

namespace plv {
namespace sharpening {

// Columns of a row blurred together: the vertical sums of a block and its
// two neighbours stay in a small array on the stack.
constexpr int kBlurBlock = 256;

// The 3 x 3 binomial sum is the 1 2 1 sum across the rows of the 1 2 1
// sums down the columns: the same integer, so the same quotient.
PLV_KERNEL_INLINE bool blurBody(const int16_t* source, int16_t* destination, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    const std::size_t W = static_cast<std::size_t>(width);
    std::memcpy(destination, source, W * sizeof(int16_t));
    if (height > 1) {
        const std::size_t last = (static_cast<std::size_t>(height) - 1) * W;
        std::memcpy(destination + last, source + last, W * sizeof(int16_t));
    }
    int changed = 0;
    for (int y = 1; y + 1 < height; ++y) {
        const int16_t* above = source + (static_cast<std::size_t>(y) - 1) * W;
        const int16_t* row = above + W;
        const int16_t* below = row + W;
        int16_t* out = destination + static_cast<std::size_t>(y) * W;
        out[0] = row[0];
        if (width > 1) out[width - 1] = row[width - 1];
        for (int x0 = 1; x0 + 1 < width; x0 += kBlurBlock) {
            const int n = width - 1 - x0 < kBlurBlock ? width - 1 - x0 : kBlurBlock;
            int32_t column[kBlurBlock + 2];
            const int16_t* a = above + x0 - 1;
            const int16_t* c = row + x0 - 1;
            const int16_t* b = below + x0 - 1;
            for (int k = 0; k < n + 2; ++k) column[k] = a[k] + 2 * c[k] + b[k];
            const int16_t* centre = row + x0;
            int16_t* o = out + x0;
            for (int k = 0; k < n; ++k) {
                const int32_t sum = column[k] + 2 * column[k + 1] + column[k + 2];
                // The weights add up to 16; the quotient lies within the
                // neighbours' range, so it fits the plane again.
                const int16_t v = static_cast<int16_t>(sum / 16);
                changed |= v ^ centre[k];
                o[k] = v;
            }
        }
    }
    return changed != 0;
}

// Beyond this the blend's sum is held at 0 or 16383 whatever the exact
// product: the black value is at most 32768 away from either end.
constexpr double kBlendProductLimit = 100000.0;

// For a finite amount: the product is finite or infinite, never NaN, and
// holding it to the limit changes no result.
PLV_KERNEL_INLINE void unsharpBody(int16_t* black, const int16_t* blurred, std::size_t count, double amount) {
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t d = static_cast<int32_t>(black[i]) - blurred[i];
        double product = static_cast<double>(d) * amount;
        product = product < -kBlendProductLimit ? -kBlendProductLimit : product;
        product = product > kBlendProductLimit ? kBlendProductLimit : product;
        const int32_t v = black[i] + static_cast<int32_t>(product);
        black[i] = static_cast<int16_t>(v < 0 ? 0 : (v > kInkFullScale ? kInkFullScale : v));
    }
}

// For a whole-number amount of at most kWholeAmountLimit the product is an
// integer that double precision holds exactly: the same value in 32-bit
// integers.
constexpr double kWholeAmountLimit = 16384.0;

PLV_KERNEL_INLINE void unsharpWholeBody(int16_t* black, const int16_t* blurred, std::size_t count, int32_t amount) {
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t d = static_cast<int32_t>(black[i]) - blurred[i];
        const int32_t v = black[i] + d * amount;
        black[i] = static_cast<int16_t>(v < 0 ? 0 : (v > kInkFullScale ? kInkFullScale : v));
    }
}

// How the blend multiplies, chosen once for the amount: each pixel's
// result depends on its own two values only, so a plane may be blended a
// row at a time.
struct BlendAmount {
    enum Kind { kNotFinite, kWhole, kFraction } kind;
    int32_t whole;
    double amount;
};

inline BlendAmount blendAmount(double amount) {
    if (!std::isfinite(amount)) return {BlendAmount::kNotFinite, 0, amount};
    if (amount == std::trunc(amount) && std::fabs(amount) <= kWholeAmountLimit)
        return {BlendAmount::kWhole, static_cast<int32_t>(amount), amount};
    return {BlendAmount::kFraction, 0, amount};
}

PLV_KERNEL_INLINE void blendBody(int16_t* black, const int16_t* blurred, std::size_t count, BlendAmount amount) {
    switch (amount.kind) {
        case BlendAmount::kNotFinite: unsharpBlendReference(black, blurred, count, amount.amount); break;
        case BlendAmount::kWhole: unsharpWholeBody(black, blurred, count, amount.whole); break;
        case BlendAmount::kFraction: unsharpBody(black, blurred, count, amount.amount); break;
    }
}

// ---- The blur of ink planes in 16-bit lanes
//
// Where every value lies in 0..kInkFullScale, the column sum a + 2c + b is
// at most 65532 and fits an unsigned 16-bit lane. The row sum
// S = V0 + 2 V1 + V2 does not, but its quotient by 16 follows from two
// floor means: with m = floor((V0 + V2) / 2) and n = floor((m + V1) / 2),
// S = 4 n + e where e = 2 ((m + V1) mod 2) + ((V0 + V2) mod 2) <= 3, and
// since 4 n mod 16 is at most 12, floor(S / 16) = floor(n / 4). S is not
// negative, so the floor is the quotient toward zero. Sixteen pixels a
// step instead of eight; the blurred values stay in the range.
// The widest plane whose column sums a single pass keeps on the stack.
constexpr int kInkBlurStackWidth = 4096;
static_assert(4 * kInkFullScale <= 0xFFFF, "the column sums fit 16 bits");

PLV_KERNEL_INLINE bool inkRangeBody(const int16_t* plane, std::size_t count) {
    // Negative values have the top bit set, values above 16383 bit 14 or 15.
    uint16_t any = 0;
    for (std::size_t i = 0; i < count; ++i) any = static_cast<uint16_t>(any | static_cast<uint16_t>(plane[i]));
    return any <= static_cast<uint16_t>(kInkFullScale);
}

PLV_KERNEL_INLINE uint16_t floorMean(uint16_t x, uint16_t y) {
    return static_cast<uint16_t>((x & y) + ((x ^ y) >> 1));
}

// One inner row; `columns` holds W + 2 values of scratch. Every column
// is worked out, the two outermost from scratch values beside the row's
// column sums, and then copied over: no pixels are left for a loop of
// their own when the width is a multiple of the vector length.
PLV_KERNEL_INLINE void inkBlurRow(const int16_t* __restrict above, const int16_t* __restrict row,
                                 const int16_t* __restrict below, int16_t* __restrict out,
                                 uint16_t* __restrict columns, int width) {
    columns[0] = 0;
    columns[width + 1] = 0;
    uint16_t* sums = columns + 1;
    for (int k = 0; k < width; ++k)
        sums[k] = static_cast<uint16_t>(static_cast<uint16_t>(above[k]) + 2 * static_cast<uint16_t>(row[k]) +
                                        static_cast<uint16_t>(below[k]));
    for (int x = 0; x < width; ++x)
        out[x] = static_cast<int16_t>(floorMean(floorMean(columns[x], columns[x + 2]), columns[x + 1]) >> 2);
    out[0] = row[0];
    out[width - 1] = row[width - 1];
}

// Nonzero when the two rows differ.
PLV_KERNEL_INLINE unsigned rowsDiffer(const int16_t* a, const int16_t* b, int width) {
    uint16_t differ = 0;
    for (int x = 0; x < width; ++x) differ = static_cast<uint16_t>(differ | (a[x] ^ b[x]));
    return differ;
}

// One pass over an ink plane (width and height at least 3).
PLV_KERNEL_INLINE bool inkBlurBody(const int16_t* source, int16_t* destination, int width, int height,
                                  uint16_t* columns) {
    const std::size_t W = static_cast<std::size_t>(width);
    std::memcpy(destination, source, W * sizeof(int16_t));
    const std::size_t last = (static_cast<std::size_t>(height) - 1) * W;
    std::memcpy(destination + last, source + last, W * sizeof(int16_t));
    unsigned changed = 0;
    for (int y = 1; y + 1 < height; ++y) {
        const int16_t* row = source + static_cast<std::size_t>(y) * W;
        int16_t* out = destination + static_cast<std::size_t>(y) * W;
        inkBlurRow(row - W, row, row + W, out, columns, width);
        changed |= rowsDiffer(out, row, width);
    }
    return changed != 0;
}

// Blur passes done together over an ink plane, ending in the blend.
//
// Pass p keeps the last three rows it made in a ring of its own; at step t
// it makes row t - p + 1, from rows t - p .. t - p + 2 of the pass before,
// which that pass has just made. After the last pass, row t - passes of
// the black plane takes its blend: the first pass is done with that row,
// so the blend may overwrite it even where the first pass reads the black
// plane. All the passes run, even once one of them changes nothing: every
// later pass then gives that same plane again, so the blurred plane is the
// one the passes one at a time would end with.
constexpr int kFusedPasses = 4;

// Rows of scratch for the fused passes: three a pass and the column sums
// (W + 2 values).
constexpr int fusedRows(int passes) { return 3 * passes + 2; }

// Ring rows of a wide plane lie a cache line further apart than its rows:
// rows 2 KiB apart would put the loads of a row at the same place within
// a 4 KiB page as the stores just made into another, which the processor
// takes for a dependence. Twelve such gaps fit the two spare rows from
// this width on.
constexpr int kRingGap = 32;
constexpr int kRingGapWidth = 512;
inline std::size_t ringStride(int width) {
    static_assert(3 * kFusedPasses * kRingGap + 2 <= kRingGapWidth, "the gaps fit the spare rows");
    return static_cast<std::size_t>(width) + (width >= kRingGapWidth ? kRingGap : 0);
}

// The blend of the rows [firstRow, endRow) alone, for bands side by side:
// the passes then run over the rows that those rows' blurs reach, from
// firstRow - passes to endRow + passes, and the rows outside the band are
// read from `halo` (a plane of the same layout holding them as they were),
// which the neighbour bands' blends do not touch. The whole plane is
// firstRow 0 and endRow height, with no halo read.
PLV_KERNEL_INLINE void fusedSharpenBody(const int16_t* source, int16_t* black, int width, int height, int passes,
                                       int16_t* rings, BlendAmount amount, int firstRow, int endRow,
                                       const int16_t* halo) {
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t stride = ringStride(width);
    uint16_t* columns = reinterpret_cast<uint16_t*>(rings + static_cast<std::size_t>(3 * passes) * stride);
    auto ringRow = [&](int pass, int y) {
        return rings + static_cast<std::size_t>(3 * (pass - 1) + y % 3) * stride;
    };
    auto rowOf = [&](int pass, int y) -> const int16_t* {
        if (pass > 0) return ringRow(pass, y);
        return (y >= firstRow && y < endRow ? source : halo) + static_cast<std::size_t>(y) * W;
    };
    // The rows that pass p can make from the rows read: all of them at the
    // card's edges, p fewer at each cut.
    const int first = firstRow - passes > 0 ? firstRow - passes : 0;
    const int end = endRow + passes < height ? endRow + passes : height;
    for (int t = first; t < endRow + passes; ++t) {
        for (int p = 1; p <= passes; ++p) {
            const int y = t - p + 1;
            const int low = first == 0 ? 0 : first + p;
            const int high = end == height ? height : end - p;
            if (y < low || y >= high) continue;
            int16_t* out = ringRow(p, y);
            if (y == 0 || y == height - 1)
                std::memcpy(out, rowOf(p - 1, y), W * sizeof(int16_t));
            else
                inkBlurRow(rowOf(p - 1, y - 1), rowOf(p - 1, y), rowOf(p - 1, y + 1), out, columns, width);
        }
        const int y = t - passes;
        if (y >= firstRow && y < endRow) blendBody(black + static_cast<std::size_t>(y) * W, rowOf(passes, y), W, amount);
    }
}

#define PLV_SHARPEN_STEPS(FORM) \
    FORM(bool, blurPlane, blurBody, \
         (const int16_t* source, int16_t* destination, int width, int height), \
         (source, destination, width, height)) \
    FORM(bool, inkBlurPlane, inkBlurBody, \
         (const int16_t* source, int16_t* destination, int width, int height, uint16_t* columns), \
         (source, destination, width, height, columns)) \
    FORM(bool, inkRange, inkRangeBody, (const int16_t* plane, std::size_t count), (plane, count)) \
    FORM(void, blendPlane, blendBody, \
         (int16_t* black, const int16_t* blurred, std::size_t count, BlendAmount amount), \
         (black, blurred, count, amount)) \
    FORM(void, fusedSharpen, fusedSharpenBody, \
         (const int16_t* source, int16_t* black, int width, int height, int passes, int16_t* rings, \
         BlendAmount amount, int firstRow, int endRow, const int16_t* halo), \
         (source, black, width, height, passes, rings, amount, firstRow, endRow, halo))

PLV_SHARPEN_STEPS(PLV_RESIN_DECLARE_WIDEST_FORMS)

}  // namespace sharpening
}  // namespace plv

#endif  // PLVRASTER_RESIN_SHARPEN_BODIES_H
