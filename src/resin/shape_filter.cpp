// The shape filter and the edge spread: dark shapes whose outline borders
// on dark surroundings are not text and leave the resin mask; the edges of
// the shapes that stay, where they face light ground, grow by two pixels.
#include <algorithm>
#include <cstring>

#include "engine/CNewRaster.h"
#include "resin/mask_bits.h"
#include "resin/mask_kernels.h"
#include "resin/resin_bands.h"

namespace plv {

namespace {

constexpr uint8_t kFrameWhite = 255;
constexpr std::size_t kFirstStackCapacity = 1024;
// The fill looks at the neighbours from the right, clockwise: directions
// 2, 3, ..., 7, 0, 1.
constexpr int kEraseFirstDirection = 2;

}  // namespace

PixelStack::PixelStack(CNewRaster& engine) : engine_(engine) {}

PixelStack::~PixelStack() {
    void* items = items_;
    engine_.FreeMemory(&items);
}

void PixelStack::push(int32_t row, int32_t column) {
    if (size_ == capacity_) {
        const std::size_t grown = capacity_ == 0 ? kFirstStackCapacity : capacity_ * 2;
        PixelPos* larger = reinterpret_cast<PixelPos*>(engine_.allocateBytes(grown * sizeof(PixelPos)));
        if (larger == nullptr) throw false;
        if (size_ > 0) std::memcpy(larger, items_, size_ * sizeof(PixelPos));
        void* old = items_;
        engine_.FreeMemory(&old);
        items_ = larger;
        capacity_ = grown;
    }
    items_[size_++] = PixelPos{row, column};
}

bool maskShapeKept(int32_t visits, int32_t edgeSum) {
    if (visits <= 0) return false;  // nothing was measured: no light ground seen
    const float average = static_cast<float>(edgeSum) / static_cast<float>(visits);
    return average > kEdgeBrightnessKeep;
}

void maskEraseShape(uint8_t* shape, int paddedWidth, int row, int column, PixelStack& stack) {
    const std::size_t W2 = static_cast<std::size_t>(paddedWidth);
    auto at = [&](int r, int c) -> uint8_t& { return shape[static_cast<std::size_t>(r) * W2 + static_cast<std::size_t>(c)]; };
    // Every pixel is cleared as it is pushed, so none is pushed twice and
    // the stack never holds more than the shape's pixels. The frame of
    // zeros keeps the fill inside the plane.
    at(row, column) = 0;
    stack.push(row, column);
    while (!stack.empty()) {
        const PixelPos p = stack.pop();
        for (int k = 0; k < kDirections; ++k) {
            const int d = (kEraseFirstDirection + k) % kDirections;
            const int r = p.row + kDirectionRow[d];
            const int c = p.column + kDirectionColumn[d];
            if (at(r, c) == 1) {
                stack.push(r, c);
                at(r, c) = 0;
            }
        }
    }
}

void maskPadRows(const uint8_t* grey, const uint8_t* candidates, int width, int height, int firstRow, int endRow,
                 uint8_t* greyPadded, uint8_t* shape, uint8_t* contour) {
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t W2 = W + 2;
    const std::size_t H2 = static_cast<std::size_t>(height) + 2;
    // The frame rows go with the first and the last band.
    const std::size_t from = firstRow <= 0 ? 0 : static_cast<std::size_t>(firstRow) + 1;
    const std::size_t to = endRow >= height ? H2 : static_cast<std::size_t>(endRow) + 1;
    std::memset(contour + from * W2, 0, (to - from) * W2);
    for (std::size_t y = from; y < to; ++y) {
        uint8_t* g = greyPadded + y * W2;
        uint8_t* s = shape + y * W2;
        if (y == 0 || y == H2 - 1) {
            std::memset(g, kFrameWhite, W2);
            std::memset(s, 0, W2);
            continue;
        }
        g[0] = kFrameWhite;
        g[W2 - 1] = kFrameWhite;
        s[0] = 0;
        s[W2 - 1] = 0;
        std::memcpy(g + 1, grey + (y - 1) * W, W);
        std::memcpy(s + 1, candidates + (y - 1) * W, W);
    }
}

void maskPadPlanes(const uint8_t* grey, const uint8_t* candidates, int width, int height, uint8_t* greyPadded,
                   uint8_t* shape, uint8_t* contour) {
    maskPadRows(grey, candidates, width, height, 0, height, greyPadded, shape, contour);
}

void maskCopyInterior(const uint8_t* padded, int width, int height, uint8_t* card) {
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t W2 = W + 2;
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
        std::memcpy(card + y * W, padded + (y + 1) * W2 + 1, W);
}

void maskMarkedColumns(const uint8_t* plane, int paddedHeight, int paddedWidth, uint8_t* columns) {
    const std::size_t W2 = static_cast<std::size_t>(paddedWidth);
    std::memset(columns, 0, W2);
    for (std::size_t y = 0; y < static_cast<std::size_t>(paddedHeight); ++y) {
        const uint8_t* row = plane + y * W2;
        for (std::size_t x = 0; x < W2; ++x) columns[x] |= row[x];
    }
}

namespace {

// Calls visit(x) for every non-zero byte row[x], from <= x < to, eight
// bytes at a time.
template <typename Visit>
void forEachMarked(const uint8_t* row, int from, int to, Visit visit) {
    forEachNonZeroByte(
        from, to, [row](int x) { return loadWord(row + x); }, [row](int x) { return row[x]; }, visit);
}

// Walks from the pixel when it starts a walk (a shape pixel with none
// below it and no contour mark, tested in this order so that the frame
// row never reads below the plane) and erases an outer contour's shape
// when its edges are dark.
inline void startWalk(CNewRaster& engine, const ContourPlanes& planes, uint8_t* shape, int y, int x) {
    const std::size_t W2 = static_cast<std::size_t>(planes.width);
    const std::size_t i = static_cast<std::size_t>(y) * W2 + static_cast<std::size_t>(x);
    if (shape[i] != 1 || shape[i + W2] != 0 || planes.contour[i] != 0) return;
    const TraceResult walk = maskTraceShape(planes, y, x);
    // A negative turn sum walked round a hole: it only leaves marks.
    if (walk.turnSum >= 0) engine.eraseShape(y, x, shape, planes.width, walk.visits, walk.edgeSum);
}

}  // namespace

std::size_t maskShapeScanScratchBytes(int paddedWidth) {
    return (static_cast<std::size_t>(paddedWidth) + 1) * sizeof(int32_t);
}

void maskShapeScan(CNewRaster& engine, uint8_t* shape, const uint8_t* greyPadded, uint8_t* contour,
                   int paddedHeight, int paddedWidth, void* scratch) {
    const std::size_t W2 = static_cast<std::size_t>(paddedWidth);
    const ContourPlanes planes{shape, greyPadded, contour, paddedHeight, paddedWidth};
    // A walk can start only where a shape pixel has none below it, and
    // erasing never makes such a pixel: it clears whole 8-connected
    // shapes, so a pixel that loses the one below it goes with it. The
    // pixels that have none below at the start are listed column by
    // column, bottom up, and tested again when the scan reaches them.
    int32_t* first = static_cast<int32_t*>(scratch);  // where each column's list starts
    std::fill(first, first + W2 + 1, 0);
    const int lastRow = paddedHeight - 2;  // the frame row below has no shape pixels
    // The shape plane holds 0 and 1 before the scan: a pixel starts a
    // walk where its byte less the one below it is 1, that is, where
    // (pixel AND NOT below) is not zero.
    auto forEachStart = [&](int y, auto visit) {
        const uint8_t* row = shape + static_cast<std::size_t>(y) * W2;
        const uint8_t* below = row + W2;
        forEachNonZeroByte(
            1, paddedWidth - 1, [&](int x) { return loadWord(row + x) & ~loadWord(below + x); },
            [&](int x) { return row[x] == 1 && below[x] == 0 ? 1 : 0; }, visit);
    };
    WorkerPool& pool = engine.workers();
    const int bands = resinBands(pool, lastRow);
    MaskBuffer listed(engine, 0);
    int32_t* rows = nullptr;
    if (bands == 1) {
        for (int y = 1; y <= lastRow; ++y) forEachStart(y, [&](int x) { ++first[x + 1]; });
        for (std::size_t x = 1; x <= W2; ++x) first[x] += first[x - 1];
        const std::size_t starts = static_cast<std::size_t>(first[W2]);
        if (starts == 0) return;
        listed.allocate(starts * sizeof(int32_t), OnNoMemory::Throw);
        rows = reinterpret_cast<int32_t*>(listed.get());
        // Filled bottom up, each column's next free place moving up its
        // list: afterwards first[x] is where column x + 1 starts.
        for (int y = lastRow; y >= 1; --y) forEachStart(y, [&](int x) { rows[first[x]++] = y; });
    } else {
        // The same lists from row bands side by side: each band counts its
        // starts of every column, each column's list takes the bands'
        // parts bottom band first, and each band fills its own parts
        // bottom up (band b holds the rows begin + 1 .. end).
        const std::size_t stride = W2 + 1;
        MaskBuffer countBytes(engine, static_cast<std::size_t>(bands) * stride * sizeof(int32_t));
        int32_t* counts = reinterpret_cast<int32_t*>(countBytes.get());
        forEachRowBand(pool, bands, lastRow, [&](int band, int begin, int end) {
            int32_t* own = counts + static_cast<std::size_t>(band) * stride;
            std::fill(own, own + stride, 0);
            for (int y = begin + 1; y <= end; ++y) forEachStart(y, [&](int x) { ++own[x]; });
        });
        int32_t total = 0;
        for (std::size_t x = 0; x < W2; ++x) {
            for (int band = bands - 1; band >= 0; --band) {
                int32_t& place = counts[static_cast<std::size_t>(band) * stride + x];
                const int32_t n = place;
                place = total;
                total += n;
            }
            first[x] = total;  // where column x + 1 starts, as the filling above leaves it
        }
        if (total == 0) return;
        listed.allocate(static_cast<std::size_t>(total) * sizeof(int32_t), OnNoMemory::Throw);
        rows = reinterpret_cast<int32_t*>(listed.get());
        forEachRowBand(pool, bands, lastRow, [&](int band, int begin, int end) {
            int32_t* place = counts + static_cast<std::size_t>(band) * stride;
            for (int y = end; y >= begin + 1; --y) forEachStart(y, [&](int x) { rows[place[x]++] = y; });
        });
    }
    int32_t from = 0;
    for (int x = 1; x <= paddedWidth - 2; ++x) {
        const int32_t to = first[x];
        for (int32_t k = from; k < to; ++k) startWalk(engine, planes, shape, rows[k], x);
        from = to;
    }
}

void maskShapeScanReference(CNewRaster& engine, uint8_t* shape, const uint8_t* greyPadded, uint8_t* contour,
                            int paddedHeight, int paddedWidth) {
    const ContourPlanes planes{shape, greyPadded, contour, paddedHeight, paddedWidth};
    for (int x = 1; x <= paddedWidth - 2; ++x)
        for (int y = paddedHeight - 1; y >= 1; --y) startWalk(engine, planes, shape, y, x);
}

namespace {

// True when the 3 x 3 block around pixel i holds a grey above 40.
inline bool facesLightGround(const uint8_t* grey, std::size_t i, std::size_t W2) {
    for (const uint8_t* row = grey + i - W2; row <= grey + i + W2; row += W2)
        if (row[-1] > kSpreadBrightness || row[0] > kSpreadBrightness || row[1] > kSpreadBrightness) return true;
    return false;
}

}  // namespace

namespace {

// Whether a contour pixel of an erased shape in the padded rows
// [first, end) faces light ground: then what spreads depends on what the
// scan spread before it.
bool spreadNeedsOrder(const uint8_t* shape, const uint8_t* greyPadded, const uint8_t* contour, int paddedWidth,
                      int first, int end) {
    const std::size_t W2 = static_cast<std::size_t>(paddedWidth);
    bool ordered = false;
    for (int y = first; y < end && !ordered; ++y) {
        const std::size_t start = static_cast<std::size_t>(y) * W2;
        forEachMarked(contour + start, 1, paddedWidth - 1, [&](int x) {
            const std::size_t i = start + static_cast<std::size_t>(x);
            if (contour[i] == 1 && shape[i] == 0 && facesLightGround(greyPadded, i, W2)) ordered = true;
        });
    }
    return ordered;
}

// The columns [from, to) that padded row y's spreading pixels reach, each
// set to 1 in `row` (whose other bytes are left as they are).
struct SpreadSpan {
    int from;
    int to;
};

SpreadSpan rowSpread(const uint8_t* shape, const uint8_t* greyPadded, const uint8_t* contour, int paddedWidth, int y,
                     uint8_t* row) {
    const std::size_t W2 = static_cast<std::size_t>(paddedWidth);
    const std::size_t start = static_cast<std::size_t>(y) * W2;
    SpreadSpan span{paddedWidth, 0};
    forEachMarked(contour + start, 1, paddedWidth - 1, [&](int x) {
        const std::size_t i = start + static_cast<std::size_t>(x);
        if (contour[i] != 1 || shape[i] != 1 || !facesLightGround(greyPadded, i, W2)) return;
        const int left = std::max(x - kSpreadReach, 0);
        const int right = std::min(x + kSpreadReach, paddedWidth - 1);
        for (int c = left; c <= right; ++c) row[c] = 1;
        span.from = std::min(span.from, left);
        span.to = right + 1;
    });
    return span;
}

}  // namespace

void maskEdgeSpread(uint8_t* shape, const uint8_t* greyPadded, const uint8_t* contour, int paddedHeight,
                    int paddedWidth, uint8_t* row) {
    const std::size_t W2 = static_cast<std::size_t>(paddedWidth);
    // The spread can switch on only the contour pixels of erased shapes.
    // Where one of those faces light ground, whether it spreads depends on
    // what the scan spread before it: the scan in its order decides.
    if (spreadNeedsOrder(shape, greyPadded, contour, paddedWidth, 1, paddedHeight - 1)) {
        maskEdgeSpreadReference(shape, greyPadded, contour, paddedHeight, paddedWidth, row);
        return;
    }
    // Otherwise exactly the contour pixels of the kept shapes that face
    // light ground spread, in any order: each row's spreading pixels are
    // widened by two and laid over the five rows around it. A spread that
    // reaches a later row's contour pixel of an erased shape changes
    // nothing, since that pixel faces no light ground.
    std::memset(row, 0, W2);
    for (int y = 1; y <= paddedHeight - 2; ++y) {
        const SpreadSpan span = rowSpread(shape, greyPadded, contour, paddedWidth, y, row);
        if (span.to <= span.from) continue;
        const int top = std::max(y - kSpreadReach, 0);
        const int bottom = std::min(y + kSpreadReach, paddedHeight - 1);
        const std::size_t width = static_cast<std::size_t>(span.to - span.from);
        for (int r = top; r <= bottom; ++r) {
            uint8_t* target = shape + static_cast<std::size_t>(r) * W2 + static_cast<std::size_t>(span.from);
            const uint8_t* spread = row + span.from;
            for (std::size_t x = 0; x < width; ++x) target[x] |= spread[x];
        }
        std::memset(row + span.from, 0, width);
    }
}

bool maskSpreadNeedsOrder(const uint8_t* shape, const uint8_t* greyPadded, const uint8_t* contour, int paddedWidth,
                          int firstRow, int endRow) {
    return spreadNeedsOrder(shape, greyPadded, contour, paddedWidth, firstRow, endRow);
}

void maskSpreadRows(const uint8_t* shape, const uint8_t* greyPadded, const uint8_t* contour, int paddedWidth,
                    int firstRow, int endRow, uint8_t* widened, int32_t* spans) {
    const std::size_t W2 = static_cast<std::size_t>(paddedWidth);
    for (int y = firstRow; y < endRow; ++y) {
        uint8_t* row = widened + static_cast<std::size_t>(y) * W2;
        std::memset(row, 0, W2);
        const SpreadSpan span = rowSpread(shape, greyPadded, contour, paddedWidth, y, row);
        spans[2 * y] = span.from;
        spans[2 * y + 1] = span.to;
    }
}

void maskSpreadOver(uint8_t* shape, int paddedHeight, int paddedWidth, int firstRow, int endRow,
                    const uint8_t* widened, const int32_t* spans) {
    const std::size_t W2 = static_cast<std::size_t>(paddedWidth);
    for (int r = firstRow; r < endRow; ++r) {
        uint8_t* target = shape + static_cast<std::size_t>(r) * W2;
        const int top = std::max(r - kSpreadReach, 1);
        const int bottom = std::min(r + kSpreadReach, paddedHeight - 2);
        for (int y = top; y <= bottom; ++y) {
            const int from = spans[2 * y];
            const int to = spans[2 * y + 1];
            const uint8_t* spread = widened + static_cast<std::size_t>(y) * W2;
            for (int x = from; x < to; ++x) target[x] |= spread[x];
        }
    }
}

void maskEdgeSpreadReference(uint8_t* shape, const uint8_t* greyPadded, const uint8_t* contour, int paddedHeight,
                             int paddedWidth, uint8_t* columns) {
    const std::size_t W2 = static_cast<std::size_t>(paddedWidth);
    // Only contour pixels spread, and the spread sets no contour marks.
    maskMarkedColumns(contour, paddedHeight, paddedWidth, columns);
    for (int x = 1; x <= paddedWidth - 2; ++x) {
        if (columns[x] == 0) continue;
        for (int y = paddedHeight - 1; y >= 1; --y) {
            const std::size_t i = static_cast<std::size_t>(y) * W2 + static_cast<std::size_t>(x);
            // Spread pixels set earlier in this scan count as shape pixels.
            if (contour[i] != 1 || shape[i] != 1) continue;
            // Contour marks never lie on the frame: the 3 x 3 block stays
            // inside the plane.
            int brightest = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    brightest = std::max<int>(brightest, greyPadded[i + dy * paddedWidth + dx]);
            if (brightest <= kSpreadBrightness) continue;
            const int top = std::max(y - kSpreadReach, 0);
            const int bottom = std::min(y + kSpreadReach, paddedHeight - 1);
            const int left = std::max(x - kSpreadReach, 0);
            const int right = std::min(x + kSpreadReach, paddedWidth - 1);
            for (int r = top; r <= bottom; ++r)
                std::memset(shape + static_cast<std::size_t>(r) * W2 + static_cast<std::size_t>(left), 1,
                            static_cast<std::size_t>(right - left + 1));
        }
    }
}

}  // namespace plv

plv::ShapeFilterPlanes::ShapeFilterPlanes(CNewRaster& engine)
    : width(engine.cardWidth),
      height(engine.cardHeight),
      greyPadded(engine, paddedBytes(width, height)),
      shape(engine, paddedBytes(width, height)),
      contour(engine, paddedBytes(width, height)),
      columns(engine, std::max(maskShapeScanScratchBytes(width + 2), static_cast<std::size_t>(width + 2))) {}

std::size_t plv::ShapeFilterPlanes::paddedBytes(int width, int height) {
    return static_cast<std::size_t>(width + 2) * static_cast<std::size_t>(height + 2);
}

void CNewRaster::refineResinMask(const uint8_t* grey, uint8_t* coreMask, uint8_t* spreadMask) {
    if (cardWidth <= 0 || cardHeight <= 0) return;
    plv::ShapeFilterPlanes planes(*this);
    plv::padShapePlanes(*this, planes, grey, coreMask);
    plv::filterShapes(*this, planes, coreMask, spreadMask);
}

void plv::padShapePlanes(CNewRaster& engine, ShapeFilterPlanes& planes, const uint8_t* grey,
                         const uint8_t* candidates) {
    const int W = planes.width;
    const int H = planes.height;
    WorkerPool& pool = engine.workers();
    forEachRowBand(pool, resinBands(pool, H), H, [&](int, int begin, int end) {
        maskPadRows(grey, candidates, W, H, begin, end, planes.greyPadded.get(), planes.shape.get(),
                    planes.contour.get());
    });
}

void plv::filterShapes(CNewRaster& engine, ShapeFilterPlanes& planes, uint8_t* coreMask, uint8_t* spreadMask) {
    const int W = planes.width;
    const int H = planes.height;
    const int W2 = W + 2;
    const int H2 = H + 2;
    const std::size_t padded = ShapeFilterPlanes::paddedBytes(W, H);
    uint8_t* shape = planes.shape.get();
    const uint8_t* greyPadded = planes.greyPadded.get();
    uint8_t* contour = planes.contour.get();
    uint8_t* columns = planes.columns.get();
    // The scan in its order, the copies and the spread in row bands side
    // by side (card rows; padded row y + 1 holds card row y).
    WorkerPool& pool = engine.workers();
    const int bands = resinBands(pool, H);
    const std::size_t card = static_cast<std::size_t>(W);
    const std::size_t pad = static_cast<std::size_t>(W2);
    maskShapeScan(engine, shape, greyPadded, contour, H2, W2, columns);
    if (bands == 1) {
        maskCopyInterior(shape, W, H, coreMask);
        maskEdgeSpread(shape, greyPadded, contour, H2, W2, columns);
        maskCopyInterior(shape, W, H, spreadMask);
        return;
    }
    // In bands, two passes after the scan (every pass wakes the workers
    // again): the core mask and each row's spreading pixels, widened, with
    // whether some row needs the scan's order; then each row takes the
    // spread of the rows around it and goes to the spread mask.
    MaskBuffer widened(engine, padded);
    MaskBuffer spanBytes(engine, 2 * static_cast<std::size_t>(H2) * sizeof(int32_t));
    auto* spans = reinterpret_cast<int32_t*>(spanBytes.get());
    bool bandOrdered[kMaxThreads] = {};
    forEachRowBand(pool, bands, H, [&](int band, int begin, int end) {
        maskCopyInterior(shape + static_cast<std::size_t>(begin) * pad, W, end - begin,
                         coreMask + static_cast<std::size_t>(begin) * card);
        bandOrdered[band] = maskSpreadNeedsOrder(shape, greyPadded, contour, W2, begin + 1, end + 1);
        if (!bandOrdered[band])
            maskSpreadRows(shape, greyPadded, contour, W2, begin + 1, end + 1, widened.get(), spans);
    });
    bool ordered = false;
    for (int b = 0; b < bands; ++b) ordered = ordered || bandOrdered[b];
    if (ordered) maskEdgeSpread(shape, greyPadded, contour, H2, W2, columns);
    forEachRowBand(pool, bands, H, [&](int, int begin, int end) {
        if (!ordered) maskSpreadOver(shape, H2, W2, begin + 1, end + 1, widened.get(), spans);
        maskCopyInterior(shape + static_cast<std::size_t>(begin) * pad, W, end - begin,
                         spreadMask + static_cast<std::size_t>(begin) * card);
    });
}

void CNewRaster::eraseShape(int row, int column, uint8_t* shape, int W2, int32_t visits, int32_t edgeSum) {
    if (plv::maskShapeKept(visits, edgeSum)) return;
    plv::PixelStack stack(*this);
    plv::maskEraseShape(shape, W2, row, column, stack);
}
