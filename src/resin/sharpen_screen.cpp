// Sharpening of the black plane and its dot screen.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/engine_buffer.h"
#include "resin/resin_bands.h"
#include "resin/resin_planes.h"
#include "resin/resin_wide_kernels.h"
#include "resin/sharpen_bodies.h"

namespace plv {

KernelForm resinPlaneForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

KernelForm sharpenForm(KernelForm ceiling) { return avx512OrAvx2OrPortable(ceiling); }

void unsharpBlendReference(int16_t* black, const int16_t* blurred, std::size_t count, double amount) {
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t d = static_cast<int32_t>(black[i]) - blurred[i];
        const int64_t v = static_cast<int64_t>(black[i]) + truncToInt(static_cast<double>(d) * amount);
        black[i] = static_cast<int16_t>(v < 0 ? 0 : (v > kInkFullScale ? kInkFullScale : v));
    }
}

namespace sharpening {

PLV_SHARPEN_STEPS(PLV_RESIN_PORTABLE_FORM)

// A pass over a plane: in 16-bit lanes where the plane holds ink values
// (`ink`) and is large enough, `columns` then being W + 2 values of scratch.
bool blurPass(const int16_t* source, int16_t* destination, int width, int height, bool ink, uint16_t* columns,
              KernelForm ceiling) {
    if (ink && width >= 3 && height >= 3)
        return PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), inkBlurPlane, (source, destination, width, height, columns));
    return PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), blurPlane, (source, destination, width, height));
}

}  // namespace sharpening

using namespace sharpening;

bool blurBinomial3x3(const int16_t* source, int16_t* destination, int width, int height, KernelForm ceiling) {
    if (width >= 3 && height >= 3 && width <= kInkBlurStackWidth) {
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        uint16_t columns[kInkBlurStackWidth + 2];
        const bool ink = PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), inkRange, (source, count));
        return blurPass(source, destination, width, height, ink, columns, ceiling);
    }
    return PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), blurPlane, (source, destination, width, height));
}

void unsharpBlend(int16_t* black, const int16_t* blurred, std::size_t count, double amount, KernelForm ceiling) {
    PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), blendPlane, (black, blurred, count, blendAmount(amount)));
}

void sharpenBlackPlane(int16_t* black, int16_t* scratchA, int16_t* scratchB, int width, int height, double radius,
                       double amount, KernelForm ceiling) {
    if (width <= 0 || height <= 0) return;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const BlendAmount blend = blendAmount(amount);
    if (!(radius > 0.0)) {
        // No pass: the plane is its own blur, each difference 0.
        PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), blendPlane, (black, black, count, blend));
        return;
    }
    // The number of passes is the radius rounded up. Once a pass leaves
    // the plane as it was, every further pass would too, so a huge radius
    // ends there with the same result.
    const bool ink = width >= 3 && width <= kInkBlurStackWidth && height >= fusedRows(kFusedPasses) &&
                     PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), inkRange, (black, count));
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
                PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), blendPlane, (black, source, count, blend));
                return;
            }
        }
        int16_t* rings = source == scratchA ? scratchB : scratchA;
        PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), fusedSharpen,
                       (source, black, width, height, passesAfter(done, kFusedPasses), rings, blend, 0, height,
                        nullptr));
        return;
    }
    bool settled = !blurBinomial3x3(black, blurred, width, height, ceiling);
    for (uint64_t n = 1; !settled && radius > static_cast<double>(n); ++n) {
        std::swap(blurred, previous);
        settled = !blurBinomial3x3(previous, blurred, width, height, ceiling);
    }
    PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), blendPlane, (black, blurred, count, blend));
}

int sweptSharpenPasses(int width, int height, double radius) {
    if (!(radius > 0.0) || width < 3 || width > kInkBlurStackWidth || height < fusedRows(kFusedPasses)) return 0;
    // As sharpenBlackPlane counts them: the radius rounded up, at least one.
    int n = 1;
    while (n <= kFusedPasses && radius > static_cast<double>(n)) ++n;
    return n <= kFusedPasses ? n : 0;
}

bool inkValues(const int16_t* plane, std::size_t count, KernelForm ceiling) {
    return PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), inkRange, (plane, count));
}

std::size_t sharpenRingValues(int width) {
    return static_cast<std::size_t>(fusedRows(kFusedPasses)) * ringStride(width);
}

void sharpenBlackRows(int16_t* black, const int16_t* halo, int16_t* rings, int width, int height, int firstRow,
                      int endRow, int passes, double amount, KernelForm ceiling) {
    PLV_RESIN_CALL_WIDEST(sharpenForm(ceiling), fusedSharpen,
                   (black, black, width, height, passes, rings, blendAmount(amount), firstRow, endRow, halo));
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

// The rows of a cell that lie within [firstRow, endRow), each written as
// the whole cell would write it: the cells that reach over a band's edge.
void writeCellRows(int16_t* top, std::size_t W, int topRow, int firstRow, int endRow, bool printed, int32_t v) {
    int16_t cell[3 * 4];
    if (printed)
        writePrintedCell(cell, 4, v);
    else
        writeBlankCell(cell, 4);
    for (int r = 0; r < 3; ++r)
        if (topRow + r >= firstRow && topRow + r < endRow)
            std::memcpy(top + static_cast<std::size_t>(r) * W, cell + 4 * r, sizeof(int16_t) * 4);
}

// The fast dot screen of the pattern rows [firstRow, endRow); with `clear`
// those rows are set to 0 first, a few at a time just before the cells
// reach them, so that the cells are written into rows still in the cache.
// The cells that reach into the rows are written in the loop order, those
// that reach over their edges only within them: every pixel ends as the
// whole plane leaves it. Returns the cells whose top row lies within.
// `Cut`: the rows are a band of the plane (the whole plane runs without
// the band's tests).
template <bool Cut>
long screenPlane(const int16_t* black, int16_t* pattern, int width, int height, bool clear, int firstRow,
                 int endRow) {
    if (width <= 0 || height <= 0) return 0;
    const std::size_t W = static_cast<std::size_t>(width);
    int rowsCleared = firstRow;
    auto clearRows = [&](int64_t end) {
        if (!clear) return;
        const int e = end < endRow ? static_cast<int>(end) : endRow;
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
    int cutTops[kScreenBatch];  // the top row of a cell over an edge, else -1
    // The cells of a batch read the black plane only, so their levels can
    // be worked out together; they are then written in the loop order.
    auto writeBatch = [&](int n) {
        for (int k = 0; k < n; ++k) {
            // Each sum lies within 12 x 32768: the scaled mean fits an int.
            levels[k] = static_cast<int32_t>(screenScale(static_cast<double>(sums[k]) / 12.0));
        }
        for (int k = 0; k < n; ++k) {
            if (Cut && cutTops[k] >= 0)
                writeCellRows(pattern + offsets[k], W, cutTops[k], firstRow, endRow, sums[k] > kScreenThresholdSum,
                              levels[k]);
            else if (sums[k] > kScreenThresholdSum)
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
        // The lattice row's cells lie in rows rowY - 1 .. rowY + 3.
        if (Cut && rowY + 3 < firstRow) continue;
        if (Cut && rowY - 1 >= endRow) break;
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
                if (Cut) {
                    if (y + 1 < firstRow || y - 1 >= endRow) continue;
                    cutTops[n] = y - 1 < firstRow || y + 1 >= endRow ? static_cast<int>(y - 1) : -1;
                    if (y - 1 >= firstRow) ++cells;
                } else {
                    ++cells;
                }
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
    clearRows(endRow);
    return cells;
}

}  // namespace

long dotScreenPlane(const int16_t* black, int16_t* pattern, int width, int height) {
    return screenPlane<false>(black, pattern, width, height, false, 0, height);
}

long dotScreenClearedPlane(const int16_t* black, int16_t* pattern, int width, int height) {
    return screenPlane<false>(black, pattern, width, height, true, 0, height);
}

long dotScreenClearedRows(const int16_t* black, int16_t* pattern, int width, int height, int firstRow, int endRow) {
    if (firstRow <= 0 && endRow >= height) return screenPlane<false>(black, pattern, width, height, true, 0, height);
    return screenPlane<true>(black, pattern, width, height, true, firstRow, endRow);
}

}  // namespace plv

void CNewRaster::blur3x3(const int16_t* source, int16_t* destination) {
    plv::blurBinomial3x3(source, destination, cardWidth, cardHeight, formCeiling());
}

void CNewRaster::pixelBlendUnsharp(int16_t* black, double radius, double amount) {
    plv::sharpenInBands(*this, black, radius, amount, false);
}

void plv::sharpenInBands(CNewRaster& engine, int16_t* black, double radius, double amount, bool inkKnown) {
    EnginePlane16 p(engine);
    EnginePlane16 q(engine);
    if (!p || !q) throw false;
    const int W = engine.cardWidth;
    const int H = engine.cardHeight;
    const std::size_t rowValues = static_cast<std::size_t>(W);
    const KernelForm ceiling = engine.formCeiling();
    WorkerPool& pool = engine.workers();
    const int bands = resinBands(pool, H);
    const int passes = sweptSharpenPasses(W, H, radius);
    if (bands > 1 && passes > 0) {
        // Whether the plane holds ink values only, a band at a time.
        bool allInk = inkKnown;
        if (!allInk) {
            bool ink[kMaxThreads];
            forEachRowBand(pool, bands, H, [&](int band, int begin, int end) {
                ink[band] = inkValues(black + static_cast<std::size_t>(begin) * rowValues,
                                      static_cast<std::size_t>(end - begin) * rowValues, ceiling);
            });
            allInk = true;
            for (int b = 0; b < bands; ++b) allInk = allInk && ink[b];
        }
        if (allInk) {
            // The rows within reach of each cut, as they are before any
            // band blends its own, in the first scratch plane; each band's
            // rings in the second.
            for (int b = 1; b < bands; ++b) {
                const int cut = bandRows(b, bands, H).begin;
                const int from = cut - passes > 0 ? cut - passes : 0;
                const int to = cut + passes < H ? cut + passes : H;
                const std::size_t at = static_cast<std::size_t>(from) * rowValues;
                std::memcpy(p.get() + at, black + at, static_cast<std::size_t>(to - from) * rowValues * sizeof(int16_t));
            }
            const std::size_t ringValues = sharpenRingValues(W);
            forEachRowBand(pool, bands, H, [&](int band, int begin, int end) {
                sharpenBlackRows(black, p.get(), q.get() + static_cast<std::size_t>(band) * ringValues, W, H, begin,
                                 end, passes, amount, ceiling);
            });
            return;
        }
    }
    sharpenBlackPlane(black, p.get(), q.get(), W, H, radius, amount, ceiling);
}

void CNewRaster::dotScreen(const int16_t* black, int16_t* pattern) {
    plv::dotScreenPlane(black, pattern, cardWidth, cardHeight);
}
