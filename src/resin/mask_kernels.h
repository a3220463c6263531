// The resin mask analysis as plain functions over planes: the local black
// threshold map, the contour walk, the shape filter and the edge spread.
// The engine methods of the same meaning (localBlackThreshold, traceShape,
// refineResinMask, findResinMasks, ...) allocate the planes and call these.
#ifndef PLVRASTER_RESIN_MASK_KERNELS_H
#define PLVRASTER_RESIN_MASK_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"

namespace plv {

// ---------------------------------------------------------------- buffers

// A working byte buffer of the mask analysis: an allocation failure throws
// (false) and unwinds the analysis; a buffer of no bytes is not allocated.
class MaskBuffer : public EngineBytes {
public:
    MaskBuffer(CNewRaster& engine, std::size_t bytes) : EngineBytes(engine) {
        if (bytes > 0) allocate(bytes, OnNoMemory::Throw);
    }
};

// A pixel of a padded plane: row, then column.
struct PixelPos {
    int32_t row;
    int32_t column;
};

// The erase stack: a last-in first-out array of pixels that grows on the
// engine's heap as far as the shape needs (a card-sized shape fits).
class PixelStack {
public:
    explicit PixelStack(CNewRaster& engine);
    ~PixelStack();
    PixelStack(const PixelStack&) = delete;
    PixelStack& operator=(const PixelStack&) = delete;
    void push(int32_t row, int32_t column);
    PixelPos pop() { return items_[--size_]; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }

private:
    CNewRaster& engine_;
    PixelPos* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// ---------------------------------------------------------------- grey

// Single-precision luma of three-byte pixels: (R x 0.299 + G x 0.587) +
// B x 0.114, every product and sum rounded to float, truncated.
uint8_t maskGreyOfPixel(const uint8_t* rgb);
// The plane, from tables of the products (the same bytes as the plain
// form, one pixel after another).
void maskGreyPlane(const uint8_t* rgb, std::size_t pixels, uint8_t* grey);
// The plain form: maskGreyOfPixel one pixel after another.
void maskGreyPlaneReference(const uint8_t* rgb, std::size_t pixels, uint8_t* grey);

// The resin masks of a card from its grey plane (what findResinMasks does
// once it has one), for the resin rasterizer, which needs that plane too.
void resinMasksFromGrey(CNewRaster& engine, const uint8_t* grey, uint8_t* coreMask, uint8_t* spreadMask);

// The shape filter (refineResinMask) in two halves, its padded planes held
// between them: the padding reads the card's grey plane and the candidates,
// the filtering only the padded planes, so the grey plane is free for
// other work as soon as the first half is done.
struct ShapeFilterPlanes {
    explicit ShapeFilterPlanes(CNewRaster& engine);  // the card's size; throws on no memory
    static std::size_t paddedBytes(int width, int height);
    int width;
    int height;
    MaskBuffer greyPadded;
    MaskBuffer shape;
    MaskBuffer contour;
    MaskBuffer columns;
};
void padShapePlanes(CNewRaster& engine, ShapeFilterPlanes& planes, const uint8_t* grey, const uint8_t* candidates);
void filterShapes(CNewRaster& engine, ShapeFilterPlanes& planes, uint8_t* coreMask, uint8_t* spreadMask);
// resinMasksFromGrey up to the padding (the threshold map and the
// candidates in the core mask): filterShapes then makes the masks.
void resinCandidates(CNewRaster& engine, const uint8_t* grey, uint8_t* coreMask, ShapeFilterPlanes& planes);

// ---------------------------------------------------------------- threshold map

// Side of the window that judges a dark pixel, and the centre's offset in it.
constexpr int kThresholdWindow = 16;
constexpr int kThresholdCentre = 8;
// A centre at or above this grey level is never judged.
constexpr int kThresholdDarkLevels = 16;
// The tones from there up to this level (exclusive) weigh against the
// darkest level of a window.
constexpr int kThresholdJudgedLevels = 64;
// Map values: flat black on light ground, photograph-like dark, border floor.
constexpr uint8_t kThresholdBlack = 16;
constexpr uint8_t kThresholdNone = 0;
constexpr uint8_t kThresholdBorder = 2;

// Counts the grey levels of the size x size block at (top, left).
void maskBlockHistogram(const uint8_t* grey, int width, int top, int left, int size, uint32_t* histogram);
// The decision for one 16 x 16 window whose centre is darker than 16.
uint8_t maskWindowThreshold(const uint32_t* histogram);
// 15 x the entropy in bits of the levels 0..39 of a window, in single
// precision.
float maskDarkEntropy(const uint32_t* histogram);
// Fills the border strips from the interior (max(copied, 2)); a card too
// small for one window gets the border value everywhere.
void maskFillThresholdBorders(uint8_t* map, int width, int height);
// The whole map: a fresh count per window (the plain form) and a running
// count (the fast form); both give the same bytes.
// The fast form keeps one count per column of the 16 rows under the
// window (scratch: maskThresholdScratchBytes(width) bytes).
void maskThresholdMapReference(const uint8_t* grey, int width, int height, uint8_t* map);
std::size_t maskThresholdScratchBytes(int width);
// Its forms: portable; SSE2, which counts in vectors; AVX2, which adds
// the row sieve that rules out windows of rows with many dark centres at
// once. Every form gives the same bytes.
KernelForm thresholdForm(KernelForm ceiling);
void maskThresholdMap(const uint8_t* grey, int width, int height, uint8_t* map, void* scratch,
                      KernelForm ceiling = loadedFormCeiling());
// The interior cells of the window rows [firstRow, endRow) only (a window
// row is the top row of its windows, 0 .. height - 16), with scratch of
// maskThresholdScratchBytes(width) bytes: runs of rows made in any order,
// each with its own scratch, make the interior of the whole map.
void maskThresholdRows(const uint8_t* grey, int width, int height, int firstRow, int endRow, uint8_t* map,
                       void* scratch, KernelForm ceiling = loadedFormCeiling());

// ---------------------------------------------------------------- contour walk

// Directions clockwise on screen from 0 = up; rows grow downwards.
constexpr int kDirections = 8;
extern const int kDirectionRow[kDirections];
extern const int kDirectionColumn[kDirections];

PixelPos stepNeighbour(int direction, PixelPos pixel);
int nextDirection(int direction);
int oppositeDirection(int direction);

// Told of every contour visit in walk order (a tool for looking at walks).
class VisitObserver {
public:
    virtual ~VisitObserver() = default;
    virtual void visited(int row, int column) = 0;
};

// What a contour walk reads and marks: the shape filter's padded planes
// (the card plus a one-pixel frame on every side).
struct ContourPlanes {
    const uint8_t* shape;  // 1 = shape pixel, frame 0
    const uint8_t* grey;   // frame 255: the outside of the card is white
    uint8_t* contour;      // 1 = visited by a walk
    int height;            // H + 2
    int width;             // W + 2
    VisitObserver* observer = nullptr;
};

void maskVisitContourPixel(const ContourPlanes& planes, int row, int column, int32_t* visits, int32_t* edgeSum);
TraceResult maskTraceShape(const ContourPlanes& planes, int row, int column);

// ---------------------------------------------------------------- shape filter

// Shapes whose contour sees an average edge brightness of this or less
// are dark surroundings and leave the resin mask.
constexpr float kEdgeBrightnessKeep = 60.0f;
// A contour pixel spreads when its 3 x 3 block holds a grey above this.
constexpr int kSpreadBrightness = 40;
// Half side of the spread block (5 x 5).
constexpr int kSpreadReach = 2;

// True when the average edge brightness keeps the shape.
bool maskShapeKept(int32_t visits, int32_t edgeSum);
// Clears the 8-connected shape of the start pixel from the shape plane.
void maskEraseShape(uint8_t* shape, int paddedWidth, int row, int column, PixelStack& stack);
// Builds the padded planes from the card's grey plane and candidate mask.
void maskPadPlanes(const uint8_t* grey, const uint8_t* candidates, int width, int height, uint8_t* greyPadded,
                   uint8_t* shape, uint8_t* contour);
// The same for the card rows [firstRow, endRow) alone, with the frame rows
// when they are the first or the last: bands side by side.
void maskPadRows(const uint8_t* grey, const uint8_t* candidates, int width, int height, int firstRow, int endRow,
                 uint8_t* greyPadded, uint8_t* shape, uint8_t* contour);
// Copies the interior of a padded plane into a card plane.
void maskCopyInterior(const uint8_t* padded, int width, int height, uint8_t* card);
// Marks (non-zero) the columns of a padded plane that hold any non-zero
// byte; `columns` has one byte per padded column.
void maskMarkedColumns(const uint8_t* plane, int paddedHeight, int paddedWidth, uint8_t* columns);
// The shape scan: columns left to right, each from the bottom row up;
// walks every unmarked shape from its lowest pixel of its leftmost column
// and hands outer contours to the engine's eraseShape. The plain scan
// tests every pixel; the fast one only the pixels that can start a walk,
// listed first (scratch: maskShapeScanScratchBytes(paddedWidth) bytes).
std::size_t maskShapeScanScratchBytes(int paddedWidth);
void maskShapeScan(CNewRaster& engine, uint8_t* shape, const uint8_t* greyPadded, uint8_t* contour,
                   int paddedHeight, int paddedWidth, void* scratch);
void maskShapeScanReference(CNewRaster& engine, uint8_t* shape, const uint8_t* greyPadded, uint8_t* contour,
                            int paddedHeight, int paddedWidth);
// The in-place edge spread over the shape plane, in the shape scan's
// order: the plain scan, and the same result row by row where the order
// cannot matter (`row`: scratch of one byte per padded column, as is
// `columns`).
void maskEdgeSpreadReference(uint8_t* shape, const uint8_t* greyPadded, const uint8_t* contour, int paddedHeight,
                             int paddedWidth, uint8_t* columns);
// The spread in row bands (padded rows [firstRow, endRow) of the interior).
// maskSpreadNeedsOrder: whether some band's rows need the scan's order
// (then maskEdgeSpread decides); otherwise maskSpreadRows writes each
// row's spreading pixels, widened, into its row of `widened` (a padded
// plane) and their columns [from, to) into spans[2y], spans[2y + 1], and,
// once every band has done that, maskSpreadOver lays the spread of the
// rows around each row of a band over it: the interior of the shape plane
// of maskEdgeSpread.
bool maskSpreadNeedsOrder(const uint8_t* shape, const uint8_t* greyPadded, const uint8_t* contour, int paddedWidth,
                          int firstRow, int endRow);
void maskSpreadRows(const uint8_t* shape, const uint8_t* greyPadded, const uint8_t* contour, int paddedWidth,
                    int firstRow, int endRow, uint8_t* widened, int32_t* spans);
void maskSpreadOver(uint8_t* shape, int paddedHeight, int paddedWidth, int firstRow, int endRow,
                    const uint8_t* widened, const int32_t* spans);
void maskEdgeSpread(uint8_t* shape, const uint8_t* greyPadded, const uint8_t* contour, int paddedHeight,
                    int paddedWidth, uint8_t* row);

}  // namespace plv

#endif  // PLVRASTER_RESIN_MASK_KERNELS_H
