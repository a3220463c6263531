// The plain forms of the resin plane steps: each written the simple way,
// one pixel at a time in scan order. The engine runs the fast forms; the
// tests hold those to these, bit for bit, on random planes and settings.
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/numeric.h"
#include "resin/mask_kernels.h"
#include "resin/resin_planes.h"

namespace plv {

// Here count is in pixels: grey input supplies one byte for each, colour input three.
void greyFromImageReference(const uint8_t* image, bool greyInput, uint8_t* grey, std::size_t count) {
    if (greyInput) {
        std::memcpy(grey, image, count);
        return;
    }
    // The same single-precision luma as the resin mask analysis.
    maskGreyPlaneReference(image, count, grey);
}

// Works in place, left to right, and only along rows. Where pure 0 meets pure 255, the black pixel
// takes the edge value and the white one stays, so 255 0 0 255 becomes 255 e e 255. Later pairs
// see earlier changes: an edge value of 255 would make the next black pixel an edge as well.
void erodeEdgesReference(uint8_t* grey, int width, int height, const uint8_t* codeMask, EdgeValues edges) {
    const std::size_t W = static_cast<std::size_t>(width);
    // With no code mask, each edge pixel gets otherEdge.
    auto edgeAt = [&](std::size_t p) { return codeMask != nullptr && codeMask[p] ? edges.codeEdge : edges.otherEdge; };
    for (int y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * W;
        for (int x = 0; x + 1 < width; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            if (grey[i] == 0 && grey[i + 1] == 255)
                grey[i] = edgeAt(i);
            else if (grey[i] == 255 && grey[i + 1] == 0)
                grey[i + 1] = edgeAt(i + 1);
        }
    }
}

// Pixels below full black become 0. A full one starts from a value chosen by its vertical
// neighbours, then loses two steps if the pixel to its right is full, or one step if only the
// second to the right is. Positions off the plane count as not full, so the first and last rows
// start from kInkFullScale.
void solidBlackPlaneReference(const int16_t* black, int16_t* solid, int width, int height) {
    const std::size_t W = static_cast<std::size_t>(width);
    auto full = [&](int x, int y) {
        return x >= 0 && x < width && y >= 0 && y < height && black[static_cast<std::size_t>(y) * W + x] == kFullBlack;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int value = 0;
            if (full(x, y)) {
                value = full(x, y + 1) && full(x, y - 1) ? kSolidInsideColumn : kInkFullScale;
                if (full(x + 1, y))
                    value -= 2 * kSolidNeighbourStep;
                else if (full(x + 2, y))
                    value -= kSolidNeighbourStep;
            }
            solid[static_cast<std::size_t>(y) * W + x] = static_cast<int16_t>(value);
        }
    }
}

namespace {

// Lowest black value in the square window around (x, y), counting only pixels outside the spread
// mask, or kNoGround if there are none. The window is not clipped, so the caller must keep it
// inside the plane.
int32_t groundMinimum(const int16_t* black, const uint8_t* spreadMask, std::size_t W, int x, int y) {
    int32_t m = kNoGround;
    for (int dy = -kFringeRadius; dy <= kFringeRadius; ++dy) {
        const std::size_t row = static_cast<std::size_t>(y + dy) * W;
        for (int dx = -kFringeRadius; dx <= kFringeRadius; ++dx) {
            const std::size_t p = row + static_cast<std::size_t>(x + dx);
            if (spreadMask[p] == 0 && black[p] < m) m = black[p];
        }
    }
    return m;
}

}  // namespace

// The code mask wins over the spread mask, and the core mask matters only inside the spread mask.
// The result is true once any pixel falls in a mask or is cleared as rest, even if its black was
// already 0.
bool separateResinReference(const SeparationPlanes& planes, int width, int height, bool keepRest,
                            Whitening whiten) {
    const std::size_t W = static_cast<std::size_t>(width);
    bool separated = false;
    int16_t* black = planes.black;
    for (int y = 0; y < height; ++y) {
        // Strict comparisons: row kFringeRadius itself counts as border although its window would
        // still fit. Columns follow the same rule.
        const bool innerRow = y > kFringeRadius && y < height - 1 - kFringeRadius;
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
            if (planes.codeMask[i]) {
                planes.code[i] = black[i];
                planes.text[i] = 0;
                black[i] = 0;
                separated = true;
                whitenPixel(whiten, i);
            } else if (planes.spreadMask[i]) {
                planes.text[i] = black[i];
                planes.code[i] = 0;
                if (planes.coreMask[i]) {
                    black[i] = 0;
                } else if (innerRow && x > kFringeRadius && x < width - 1 - kFringeRadius) {
                    // The scan has already zeroed earlier code pixels, and earlier rest pixels
                    // when keepRest is false. Those zeros enter this minimum, so the result
                    // depends on scan order. The fringe keeps its black only over ground that is
                    // nowhere 0.
                    const int32_t m = groundMinimum(black, planes.spreadMask, W, x, y);
                    if (m == kNoGround || m == 0) black[i] = 0;
                } else {
                    black[i] = 0;
                }
                separated = true;
                whitenPixel(whiten, i);
            } else {
                planes.code[i] = 0;
                planes.text[i] = 0;
                if (!keepRest) {
                    black[i] = 0;
                    separated = true;
                }
            }
        }
    }
    return separated;
}

// Code pixels keep the larger value, core pixels take the text outright, and the remaining spread
// pixels mix text with what resin already holds. Pixels in no mask stay unchanged.
void mergeResinReference(int16_t* resin, const int16_t* enhancedCode, const int16_t* enhancedText,
                         const uint8_t* codeMask, const uint8_t* coreMask, const uint8_t* spreadMask,
                         std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (codeMask[i]) {
            if (enhancedCode[i] > resin[i]) resin[i] = enhancedCode[i];
        } else if (coreMask[i]) {
            resin[i] = enhancedText[i];
        } else if (spreadMask[i]) {
            const float blend =
                kFringeTextWeight * static_cast<float>(enhancedText[i]) + kFringeScreenWeight * static_cast<float>(resin[i]);
            resin[i] = static_cast<int16_t>(truncToInt(blend));
        }
    }
}

// Weights 1 2 1, 2 4 2, 1 2 1 over 16; border pixels are copied. A lone 100 among zeros becomes
// 25, its side neighbours 12 and its corner neighbours 6. The planes must not overlap, since each
// row still needs the unblurred row above.
void blurBinomial3x3Reference(const int16_t* source, int16_t* destination, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const std::size_t W = static_cast<std::size_t>(width);
    std::memcpy(destination, source, W * sizeof(int16_t));
    if (height > 1) {
        const std::size_t last = (static_cast<std::size_t>(height) - 1) * W;
        std::memcpy(destination + last, source + last, W * sizeof(int16_t));
    }
    for (int y = 1; y + 1 < height; ++y) {
        const int16_t* above = source + (static_cast<std::size_t>(y) - 1) * W;
        const int16_t* row = above + W;
        const int16_t* below = row + W;
        int16_t* out = destination + static_cast<std::size_t>(y) * W;
        out[0] = row[0];
        for (int x = 1; x + 1 < width; ++x) {
            const int32_t sum = 4 * row[x] + 2 * (row[x - 1] + row[x + 1] + above[x] + below[x]) +
                                (above[x - 1] + above[x + 1] + below[x - 1] + below[x + 1]);
            // Division rounds toward zero, unlike a right shift: a sum of -17 gives -1, not -2.
            out[x] = static_cast<int16_t>(sum / 16);
        }
        if (width > 1) out[width - 1] = row[width - 1];
    }
}

// The pass count is the radius rounded up: 1.0 gives one pass, 2.5 gives three. A radius of 0 or
// below, or NaN, skips the blur. The black plane stays untouched until the final blend.
void sharpenBlackPlaneReference(int16_t* black, int16_t* scratchA, int16_t* scratchB, int width, int height,
                                double radius, double amount) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t bytes = count * sizeof(int16_t);
    int16_t* blurred = scratchA;
    int16_t* previous = scratchB;
    if (radius > 0.0) {
        blurBinomial3x3Reference(black, blurred, width, height);
        // A pass that changes nothing would repeat itself for ever, so stopping there gives the
        // same result and cuts large radii short.
        bool settled = std::memcmp(blurred, black, bytes) == 0;
        for (uint64_t n = 1; !settled && radius > static_cast<double>(n); ++n) {
            // After the swap the newest result is again in blurred, which may be either scratch
            // plane.
            std::swap(blurred, previous);
            blurBinomial3x3Reference(previous, blurred, width, height);
            settled = std::memcmp(blurred, previous, bytes) == 0;
        }
    } else {
        std::memcpy(blurred, black, bytes);
    }
    unsharpBlendReference(black, blurred, count, amount);
}

// Returns the number of cells written; pattern pixels outside them keep their old content.
long dotScreenPlaneReference(const int16_t* black, int16_t* pattern, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const std::size_t W = static_cast<std::size_t>(width);
    const int64_t rowBound = static_cast<int64_t>(kScreenSpanNumerator) * height / kScreenSpanDenominator;
    const int64_t columnBound = static_cast<int64_t>(kScreenSpanNumerator) * width / kScreenSpanDenominator;
    long cells = 0;
    for (int64_t j = 1; j < rowBound; j += kScreenRowStep) {
        for (int64_t i = 1; i < columnBound; i += kScreenColumnStep) {
            const LatticePoint p = screenLatticePoint(static_cast<int>(i), static_cast<int>(j));
            // A cell spans columns p.x - 1 to p.x + 2 and rows p.y - 1 to p.y + 1. One that would
            // cross the right or bottom edge is dropped whole and not counted.
            if (p.y + 1 >= height || p.x + 2 >= width) continue;
            ++cells;
            int16_t* top = pattern + (static_cast<std::size_t>(p.y) - 1) * W + (p.x - 1);
            // Same offset in the black plane, so the mean comes from the twelve pixels the cell
            // covers.
            const int16_t* bTop = black + (top - pattern);
            int32_t sum = 0;
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k) sum += bTop[r * W + k];
            writeScreenCell(top, W, static_cast<double>(sum) / 12.0);
        }
    }
    return cells;
}

}  // namespace plv
