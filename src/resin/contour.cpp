// The contour walk: once around a shape of the shape plane, marking the
// pixels it steps on, measuring how light the ground next to each one is
// and adding up how much the walk turns.
#include "engine/CNewRaster.h"
#include "resin/mask_kernels.h"

namespace plv {

// Clockwise from up: up, up-right, right, down-right, down, down-left,
// left, up-left.
const int kDirectionRow[kDirections] = {-1, -1, 0, 1, 1, 1, 0, -1};
const int kDirectionColumn[kDirections] = {0, 1, 1, 1, 0, -1, -1, -1};

namespace {

// A walk whose probes go all the way round without finding a neighbour
// stands on a shape of one pixel.
constexpr int kLoneMisses = 9;
// A step after this many misses goes straight on.
constexpr int kStraightMisses = 3;
// The search starts from just clockwise of down: the scan enters a shape
// at its lowest pixel, so below it there is no shape.
constexpr int kUp = 0;

}  // namespace

PixelPos stepNeighbour(int direction, PixelPos pixel) {
    return PixelPos{pixel.row + kDirectionRow[direction], pixel.column + kDirectionColumn[direction]};
}

int nextDirection(int direction) { return direction == kDirections - 1 ? 0 : direction + 1; }

int oppositeDirection(int direction) { return direction + 4 <= kDirections - 1 ? direction + 4 : direction - 4; }

void maskVisitContourPixel(const ContourPlanes& planes, int row, int column, int32_t* visits, int32_t* edgeSum) {
    const std::size_t W2 = static_cast<std::size_t>(planes.width);
    int edge = 0;
    auto sample = [&](int r, int c) {
        const std::size_t i = static_cast<std::size_t>(r) * W2 + static_cast<std::size_t>(c);
        if (planes.shape[i] == 0 && planes.grey[i] > edge) edge = planes.grey[i];
    };
    // The eight neighbours lie inside the padded plane: a shape pixel never
    // sits on the frame.
    for (int d = 0; d < kDirections; ++d) sample(row + kDirectionRow[d], column + kDirectionColumn[d]);
    // Two away along the axes, where the padded plane reaches.
    if (row - 2 >= 0) sample(row - 2, column);
    if (row + 2 < planes.height) sample(row + 2, column);
    if (column + 2 < planes.width) sample(row, column + 2);
    if (column - 2 >= 0) sample(row, column - 2);
    planes.contour[static_cast<std::size_t>(row) * W2 + static_cast<std::size_t>(column)] = 1;
    if (planes.observer != nullptr) planes.observer->visited(row, column);
    // 32-bit counters that wrap rather than overflow on absurd card sizes.
    *visits = static_cast<int32_t>(static_cast<uint32_t>(*visits) + 1u);
    *edgeSum = static_cast<int32_t>(static_cast<uint32_t>(*edgeSum) + static_cast<uint32_t>(edge));
}

TraceResult maskTraceShape(const ContourPlanes& planes, int row, int column) {
    const std::size_t W2 = static_cast<std::size_t>(planes.width);
    TraceResult result{0, 0, 0};
    PixelPos current{row, column};
    int direction = nextDirection(oppositeDirection(kUp));
    int misses = 0;
    bool haveFirst = false;
    PixelPos first{0, 0};
    int firstDirection = 0;
    bool lone = false;
    for (;;) {
        const PixelPos candidate = stepNeighbour(direction, current);
        if (haveFirst && candidate.row == first.row && candidate.column == first.column &&
            direction == firstDirection)
            break;  // back at the first step: the walk is closed
        if (misses >= kLoneMisses) {
            lone = true;
            break;
        }
        const std::size_t i = static_cast<std::size_t>(candidate.row) * W2 + static_cast<std::size_t>(candidate.column);
        if (planes.shape[i] == 0) {
            direction = nextDirection(direction);
            ++misses;
            continue;
        }
        if (!haveFirst) {
            haveFirst = true;
            first = candidate;
            firstDirection = direction;
        }
        maskVisitContourPixel(planes, candidate.row, candidate.column, &result.visits, &result.edgeSum);
        // The turn of this step in eighths of a full turn, clockwise positive.
        result.turnSum += misses - kStraightMisses;
        current = candidate;
        misses = 0;
        direction = nextDirection(oppositeDirection(direction));
    }
    if (lone) maskVisitContourPixel(planes, row, column, &result.visits, &result.edgeSum);
    return result;
}

}  // namespace plv

TraceResult CNewRaster::traceShape(int row, int column, const uint8_t* shape, const uint8_t* greyPadded, int H2,
                                   int W2, uint8_t* contour) {
    const plv::ContourPlanes planes{shape, greyPadded, contour, H2, W2};
    return plv::maskTraceShape(planes, row, column);
}

void CNewRaster::visitContourPixel(int row, int column, const uint8_t* greyPadded, const uint8_t* shape, int H2,
                                   int W2, uint8_t* contour, int32_t* visits, int32_t* edgeSum) {
    const plv::ContourPlanes planes{shape, greyPadded, contour, H2, W2};
    plv::maskVisitContourPixel(planes, row, column, visits, edgeSum);
}
