// Sharpening of the black plane and its dot screen.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/engine_buffer.h"
#include "resin/resin_planes.h"
#include "resin/resin_wide_kernels.h"

namespace plv {

KernelForm resinPlaneForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

void unsharpBlendReference(int16_t* black, const int16_t* blurred, std::size_t count, double amount) {
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t d = static_cast<int32_t>(black[i]) - blurred[i];
        const int64_t v = static_cast<int64_t>(black[i]) + truncToInt(static_cast<double>(d) * amount);
        black[i] = static_cast<int16_t>(v < 0 ? 0 : (v > kInkFullScale ? kInkFullScale : v));
    }
}

namespace {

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

BlendAmount blendAmount(double amount) {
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

PLV_KERNEL_INLINE void fusedSharpenBody(const int16_t* source, int16_t* black, int width, int height, int passes,
                                       int16_t* rings, BlendAmount amount) {
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t stride = ringStride(width);
    uint16_t* columns = reinterpret_cast<uint16_t*>(rings + static_cast<std::size_t>(3 * passes) * stride);
    auto ringRow = [&](int pass, int y) {
        return rings + static_cast<std::size_t>(3 * (pass - 1) + y % 3) * stride;
    };
    auto rowOf = [&](int pass, int y) -> const int16_t* {
        return pass == 0 ? source + static_cast<std::size_t>(y) * W : ringRow(pass, y);
    };
    for (int t = 0; t < height + passes; ++t) {
        for (int p = 1; p <= passes; ++p) {
            const int y = t - p + 1;
            if (y < 0 || y >= height) continue;
            int16_t* out = ringRow(p, y);
            if (y == 0 || y == height - 1)
                std::memcpy(out, rowOf(p - 1, y), W * sizeof(int16_t));
            else
                inkBlurRow(rowOf(p - 1, y - 1), rowOf(p - 1, y), rowOf(p - 1, y + 1), out, columns, width);
        }
        const int y = t - passes;
        if (y >= 0) blendBody(black + static_cast<std::size_t>(y) * W, rowOf(passes, y), W, amount);
    }
}

PLV_RESIN_VARIANTS(bool, blurPlane, blurBody,
                   (const int16_t* source, int16_t* destination, int width, int height),
                   (source, destination, width, height))
PLV_RESIN_VARIANTS(bool, inkBlurPlane, inkBlurBody,
                   (const int16_t* source, int16_t* destination, int width, int height, uint16_t* columns),
                   (source, destination, width, height, columns))
PLV_RESIN_VARIANTS(bool, inkRange, inkRangeBody, (const int16_t* plane, std::size_t count), (plane, count))
PLV_RESIN_VARIANTS(void, blendPlane, blendBody,
                   (int16_t* black, const int16_t* blurred, std::size_t count, BlendAmount amount),
                   (black, blurred, count, amount))
PLV_RESIN_VARIANTS(void, fusedSharpen, fusedSharpenBody,
                   (const int16_t* source, int16_t* black, int width, int height, int passes, int16_t* rings,
                    BlendAmount amount),
                   (source, black, width, height, passes, rings, amount))

// A pass over a plane: in 16-bit lanes where the plane holds ink values
// (`ink`) and is large enough, `columns` then being W + 2 values of scratch.
bool blurPass(const int16_t* source, int16_t* destination, int width, int height, bool ink, uint16_t* columns,
              KernelForm ceiling) {
    if (ink && width >= 3 && height >= 3)
        return PLV_RESIN_CALL(ceiling, inkBlurPlane, (source, destination, width, height, columns));
    return PLV_RESIN_CALL(ceiling, blurPlane, (source, destination, width, height));
}

}  // namespace

bool blurBinomial3x3(const int16_t* source, int16_t* destination, int width, int height, KernelForm ceiling) {
    if (width >= 3 && height >= 3 && width <= kInkBlurStackWidth) {
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        uint16_t columns[kInkBlurStackWidth + 2];
        const bool ink = PLV_RESIN_CALL(ceiling, inkRange, (source, count));
        return blurPass(source, destination, width, height, ink, columns, ceiling);
    }
    return PLV_RESIN_CALL(ceiling, blurPlane, (source, destination, width, height));
}

void unsharpBlend(int16_t* black, const int16_t* blurred, std::size_t count, double amount, KernelForm ceiling) {
    PLV_RESIN_CALL(ceiling, blendPlane, (black, blurred, count, blendAmount(amount)));
}

void sharpenBlackPlane(int16_t* black, int16_t* scratchA, int16_t* scratchB, int width, int height, double radius,
                       double amount, KernelForm ceiling) {
    if (width <= 0 || height <= 0) return;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const BlendAmount blend = blendAmount(amount);
    if (!(radius > 0.0)) {
        // No pass: the plane is its own blur, each difference 0.
        PLV_RESIN_CALL(ceiling, blendPlane, (black, black, count, blend));
        return;
    }
    // The number of passes is the radius rounded up. Once a pass leaves
    // the plane as it was, every further pass would too, so a huge radius
    // ends there with the same result.
    const bool ink = width >= 3 && width <= kInkBlurStackWidth && height >= fusedRows(kFusedPasses) &&
                     PLV_RESIN_CALL(ceiling, inkRange, (black, count));
    // The passes still to come after `done`, up to `cap`.
    auto passesAfter = [radius](uint64_t done, int cap) {
        int n = 0;
        while (n < cap && (done + n == 0 || radius > static_cast<double>(done + n))) ++n;
        return n;
    };
    const int16_t* source = black;
    int16_t* blurred = scratchA;
    int16_t* previous = scratchB;
    uint64_t done = 0;
    if (ink) {
        // One pass at a time until the last few, which run together with
        // the blend, their rows in the scratch plane they do not read.
        while (passesAfter(done, kFusedPasses + 1) > kFusedPasses) {
            int16_t* out = source == scratchA ? scratchB : scratchA;
            uint16_t columns[kInkBlurStackWidth + 2];
            const bool changed = blurPass(source, out, width, height, true, columns, ceiling);
            ++done;
            source = out;
            if (!changed) {
                PLV_RESIN_CALL(ceiling, blendPlane, (black, source, count, blend));
                return;
            }
        }
        int16_t* rings = source == scratchA ? scratchB : scratchA;
        PLV_RESIN_CALL(ceiling, fusedSharpen,
                       (source, black, width, height, passesAfter(done, kFusedPasses), rings, blend));
        return;
    }
    bool settled = !blurBinomial3x3(black, blurred, width, height, ceiling);
    for (uint64_t n = 1; !settled && radius > static_cast<double>(n); ++n) {
        std::swap(blurred, previous);
        settled = !blurBinomial3x3(previous, blurred, width, height, ceiling);
    }
    PLV_RESIN_CALL(ceiling, blendPlane, (black, blurred, count, blend));
}

LatticePoint screenLatticePoint(int i, int j) {
    LatticePoint p;
    p.y = j - j / kScreenSlantPeriod + (i / kScreenColumnStep) % 3;
    p.x = i - i / kScreenSlantPeriod + (j / kScreenRowStep) % 4;
    return p;
}

namespace {

inline int16_t dotPixel(int32_t t) {
    return static_cast<int16_t>(t < 0 ? 0 : (t > kScreenPixelFull ? kScreenPixelFull : t));
}

// The cell of a printing mean, v on the 0..37500 scale of the dot's growth.
inline void writePrintedCell(int16_t* top, std::size_t W, int32_t v) {
    int16_t* mid = top + W;
    int16_t* bottom = mid + W;
    const int32_t s = kScreenPixelStep;
    top[0] = dotPixel(v - 5 * s);
    top[1] = dotPixel(v - 2 * s);
    top[2] = dotPixel(v - 4 * s);
    top[3] = 0;
    mid[0] = dotPixel(v - s);
    mid[1] = kScreenCentre;
    mid[2] = dotPixel(v);
    mid[3] = dotPixel(v - 6 * s);
    bottom[0] = 0;
    bottom[1] = dotPixel(v - 3 * s);
    bottom[2] = 0;
    bottom[3] = 0;
}

inline void writeBlankCell(int16_t* top, std::size_t W) {
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) top[static_cast<std::size_t>(r) * W + k] = 0;
}

// Mean darkness on the 0..37500 scale: mean x 37500 / 16384, multiplied
// in this order in double precision.
inline double screenScale(double mean) { return mean * 6.103515625e-5 * 12500.0 * 3.0; }

// Twelve values of int16 sum to at most 12 x 32767 in magnitude: the mean
// is above 256 exactly when the sum is above 12 x 256.
constexpr int32_t kScreenThresholdSum = 12 * 256;
static_assert(kScreenThreshold == 256.0, "the sum threshold follows the mean threshold");

// Cells gathered before their levels are worked out together.
constexpr int kScreenBatch = 64;

}  // namespace

void writeScreenCell(int16_t* top, std::size_t W, double mean) {
    if (mean > kScreenThreshold)
        writePrintedCell(top, W, truncToInt(screenScale(mean)));
    else
        writeBlankCell(top, W);
}

namespace {

// The sum of the twelve pixels of a cell, its rows `W` apart. Where all
// twelve hold ink values (0..16383, two top bits clear) the three rows'
// four values are added as 16-bit lanes of one 64-bit word, each lane at
// most 3 x 16383 and so without carry into the next, and the lanes then
// folded: the same integer in whatever order the bytes lie.
inline int32_t cellSum(const int16_t* top, std::size_t W) {
    constexpr uint64_t kInkTopBits = 0xC000C000C000C000ULL;
    constexpr uint64_t kLowLanes = 0x0000FFFF0000FFFFULL;
    uint64_t t, m, b;
    std::memcpy(&t, top, sizeof t);
    std::memcpy(&m, top + W, sizeof m);
    std::memcpy(&b, top + 2 * W, sizeof b);
    if (((t | m | b) & kInkTopBits) == 0) {
        uint64_t w = t + m + b;
        w = (w & kLowLanes) + ((w >> 16) & kLowLanes);
        return static_cast<int32_t>((w & 0xFFFFFFFFULL) + (w >> 32));
    }
    const int16_t* mid = top + W;
    const int16_t* bottom = mid + W;
    return (top[0] + top[1] + top[2] + top[3]) + (mid[0] + mid[1] + mid[2] + mid[3]) +
           (bottom[0] + bottom[1] + bottom[2] + bottom[3]);
}

// The fast dot screen; with `clear` the pattern is set to 0 first, a few
// rows at a time just before the cells reach them, so that the cells are
// written into rows still in the cache.
long screenPlane(const int16_t* black, int16_t* pattern, int width, int height, bool clear) {
    if (width <= 0 || height <= 0) return 0;
    const std::size_t W = static_cast<std::size_t>(width);
    int rowsCleared = 0;
    auto clearRows = [&](int64_t end) {
        if (!clear) return;
        const int e = end < height ? static_cast<int>(end) : height;
        if (e <= rowsCleared) return;
        std::memset(pattern + static_cast<std::size_t>(rowsCleared) * W, 0,
                    static_cast<std::size_t>(e - rowsCleared) * W * sizeof(int16_t));
        rowsCleared = e;
    };
    const int64_t rowBound = static_cast<int64_t>(kScreenSpanNumerator) * height / kScreenSpanDenominator;
    const int64_t columnBound = static_cast<int64_t>(kScreenSpanNumerator) * width / kScreenSpanDenominator;
    long cells = 0;
    std::size_t offsets[kScreenBatch];
    int32_t sums[kScreenBatch];
    int32_t levels[kScreenBatch];
    // The cells of a batch read the black plane only, so their levels can
    // be worked out together; they are then written in the loop order.
    auto writeBatch = [&](int n) {
        for (int k = 0; k < n; ++k) {
            // Each sum lies within 12 x 32768: the scaled mean fits an int.
            levels[k] = static_cast<int32_t>(screenScale(static_cast<double>(sums[k]) / 12.0));
        }
        for (int k = 0; k < n; ++k) {
            if (sums[k] > kScreenThresholdSum)
                writePrintedCell(pattern + offsets[k], W, levels[k]);
            else
                writeBlankCell(pattern + offsets[k], W);
        }
    };
    // The lattice point of (i, j) = (4 n + 1, 3 m + 1), worked out from n
    // and m: i / 12 = n / 3, (i / 4) % 3 = n % 3, j / 12 = m / 4 and
    // (j / 3) % 4 = m % 4. So the cells of a lattice row come in threes
    // 11 pixels apart, the second and third 4 and 8 pixels right of the
    // first and 1 and 2 rows lower; X grows along the row.
    // The cells of lattice row m cover rows rowY - 1 .. rowY + 3, and
    // rowY grows by at least 2 from one lattice row to the next: the rows
    // cleared for a lattice row hold no cell of an earlier one.
    for (int64_t m = 0; 3 * m + 1 < rowBound; ++m) {
        const int64_t rowY = 3 * m + 1 - m / 4;
        const int64_t shift = m % 4;
        clearRows(rowY + 4);
        int n = 0;
        for (int64_t q = 0; 12 * q + 1 < columnBound; ++q) {
            const int64_t groupX = 11 * q + 1 + shift;
            for (int r = 0; r < 3 && 12 * q + 4 * r + 1 < columnBound; ++r) {
                const int64_t x = groupX + 4 * r;
                const int64_t y = rowY + r;
                if (x + 2 >= width) goto rowDone;  // so is every later cell of the row
                if (y + 1 >= height) continue;
                ++cells;
                const std::size_t offset = (static_cast<std::size_t>(y) - 1) * W + static_cast<std::size_t>(x - 1);
                offsets[n] = offset;
                sums[n] = cellSum(black + offset, W);
                if (++n == kScreenBatch) {
                    writeBatch(n);
                    n = 0;
                }
            }
        }
    rowDone:
        writeBatch(n);
    }
    clearRows(height);
    return cells;
}

}  // namespace

long dotScreenPlane(const int16_t* black, int16_t* pattern, int width, int height) {
    return screenPlane(black, pattern, width, height, false);
}

long dotScreenClearedPlane(const int16_t* black, int16_t* pattern, int width, int height) {
    return screenPlane(black, pattern, width, height, true);
}

}  // namespace plv

void CNewRaster::blur3x3(const int16_t* source, int16_t* destination) {
    plv::blurBinomial3x3(source, destination, cardWidth, cardHeight, formCeiling());
}

void CNewRaster::pixelBlendUnsharp(int16_t* black, double radius, double amount) {
    plv::EnginePlane16 p(*this);
    plv::EnginePlane16 q(*this);
    if (!p || !q) throw false;
    plv::sharpenBlackPlane(black, p.get(), q.get(), cardWidth, cardHeight, radius, amount, formCeiling());
}

void CNewRaster::dotScreen(const int16_t* black, int16_t* pattern) {
    plv::dotScreenPlane(black, pattern, cardWidth, cardHeight);
}
