// The contour walk: the order in which it visits a shape's outline, how
// much it turns, and the edge brightness it measures next to each pixel.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/CNewRaster.h"
#include "resin/mask_kernels.h"

namespace {

using Pixel = std::pair<int, int>;  // card row, card column

// A shape alone on a white card, in the shape filter's padded planes.
struct PaddedCard {
    int width, height;  // card size
    int W2, H2;
    std::vector<uint8_t> shape, grey, contour;

    PaddedCard(int w, int h, const std::vector<Pixel>& pixels)
        : width(w), height(h), W2(w + 2), H2(h + 2), shape(W2 * H2, 0), grey(W2 * H2, 255), contour(W2 * H2, 0) {
        for (const Pixel& p : pixels) set(p, 1, 0);
    }
    std::size_t index(int cardRow, int cardColumn) const { return (cardRow + 1) * W2 + (cardColumn + 1); }
    void set(Pixel p, uint8_t inShape, uint8_t level) {
        shape[index(p.first, p.second)] = inShape;
        grey[index(p.first, p.second)] = level;
    }
};

struct Recorder : plv::VisitObserver {
    std::vector<Pixel> order;
    void visited(int row, int column) override { order.emplace_back(row - 1, column - 1); }
};

struct Walk {
    TraceResult result;
    std::vector<Pixel> order;
};

Walk walkFrom(PaddedCard& card, Pixel start) {
    Recorder recorder;
    plv::ContourPlanes planes{card.shape.data(), card.grey.data(), card.contour.data(), card.H2, card.W2};
    planes.observer = &recorder;
    Walk walk;
    walk.result = plv::maskTraceShape(planes, start.first + 1, start.second + 1);
    walk.order = recorder.order;
    return walk;
}

std::vector<Pixel> block(int top, int left, int rows, int columns) {
    std::vector<Pixel> pixels;
    for (int r = top; r < top + rows; ++r)
        for (int c = left; c < left + columns; ++c) pixels.emplace_back(r, c);
    return pixels;
}

TEST(ContourDirections, StepsNextAndOpposite) {
    const int rows[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    const int columns[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    for (int d = 0; d < 8; ++d) {
        const plv::PixelPos p = plv::stepNeighbour(d, plv::PixelPos{10, 20});
        EXPECT_EQ(p.row, 10 + rows[d]) << d;
        EXPECT_EQ(p.column, 20 + columns[d]) << d;
        EXPECT_EQ(plv::nextDirection(d), (d + 1) % 8);
        EXPECT_EQ(plv::oppositeDirection(d), (d + 4) % 8);
    }
    // The first search direction of every walk.
    EXPECT_EQ(plv::nextDirection(plv::oppositeDirection(0)), 5);
}

struct WalkCase {
    const char* name;
    int width, height;
    std::vector<Pixel> shape;
    Pixel start;
    std::vector<Pixel> visits;
    int turnSum;
};

TEST(ContourWalk, VisitOrderAndTurnSumOfSmallShapes) {
    const std::vector<WalkCase> cases = {
        {"one pixel", 5, 5, {{2, 2}}, {2, 2}, {{2, 2}}, 0},
        {"3x3 block in the corner",
         6,
         6,
         block(0, 0, 3, 3),
         {2, 0},
         {{1, 0}, {0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}},
         6},
        {"horizontal line of 5",
         8,
         3,
         block(0, 0, 1, 5),
         {0, 0},
         {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 0}},
         6},
        {"vertical line of 3", 3, 5, block(0, 0, 3, 1), {2, 0}, {{1, 0}, {0, 0}, {1, 0}, {2, 0}}, 4},
        {"diagonal of 3", 5, 5, {{0, 0}, {1, 1}, {2, 2}}, {0, 0}, {{1, 1}, {2, 2}, {1, 1}, {0, 0}}, 7},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        PaddedCard card(c.width, c.height, c.shape);
        const Walk walk = walkFrom(card, c.start);
        EXPECT_EQ(walk.order, c.visits);
        EXPECT_EQ(walk.result.visits, static_cast<int32_t>(c.visits.size()));
        EXPECT_EQ(walk.result.turnSum, c.turnSum);
        // Every visit sees the white card (or the white frame) next to it.
        EXPECT_EQ(walk.result.edgeSum, 255 * walk.result.visits);
        for (const Pixel& p : c.visits) EXPECT_EQ(card.contour[card.index(p.first, p.second)], 1);
    }
}

TEST(ContourWalk, BlockWithHoleHasOuterAndInnerWalks) {
    std::vector<Pixel> pixels;
    for (const Pixel& p : block(0, 0, 5, 5))
        if (p != Pixel{2, 2}) pixels.push_back(p);
    PaddedCard card(7, 7, pixels);
    const Walk outer = walkFrom(card, {4, 0});
    EXPECT_EQ(outer.result.visits, 16);
    EXPECT_EQ(outer.result.turnSum, 6);
    // The hole's walk starts directly above it and turns the other way.
    const Walk inner = walkFrom(card, {1, 2});
    const std::vector<Pixel> expected = {{2, 1}, {3, 2}, {2, 3}, {1, 2}};
    EXPECT_EQ(inner.order, expected);
    EXPECT_EQ(inner.result.turnSum, -9);
}

TEST(ContourWalk, FullCardShapeWalksTheCardEdge) {
    for (const auto& size : {std::pair<int, int>{7, 5}, std::pair<int, int>{40, 16}}) {
        const int W = size.first;
        const int H = size.second;
        PaddedCard card(W, H, block(0, 0, H, W));
        const Walk walk = walkFrom(card, {H - 1, 0});
        EXPECT_EQ(walk.result.visits, 2 * (W + H) - 4);
        EXPECT_EQ(walk.result.turnSum, 6);
        // Only the frame is light: the outside of the card counts as white.
        EXPECT_EQ(walk.result.edgeSum, 255 * walk.result.visits);
    }
}

TEST(ContourVisit, EdgeBrightnessIsTheBrightestNonShapeSample) {
    // A lone pixel at card (4, 4) of a 9 x 9 card on grey 10.
    auto fresh = [] {
        PaddedCard card(9, 9, {{4, 4}});
        std::fill(card.grey.begin(), card.grey.end(), 10);
        return card;
    };
    auto visit = [](PaddedCard& card, int cardRow, int cardColumn) {
        CNewRaster engine;
        int32_t visits = 3;
        int32_t edgeSum = 100;
        engine.visitContourPixel(cardRow + 1, cardColumn + 1, card.grey.data(), card.shape.data(), card.H2, card.W2,
                                 card.contour.data(), &visits, &edgeSum);
        EXPECT_EQ(visits, 4);
        EXPECT_EQ(card.contour[card.index(cardRow, cardColumn)], 1);
        return edgeSum - 100;
    };
    struct Sample {
        Pixel where;
        bool inShape;
        int expected;
    };
    const Sample samples[] = {
        {{3, 5}, false, 200},  // a diagonal neighbour
        {{4, 6}, false, 200},  // two to the right
        {{2, 4}, false, 200},  // two above
        {{4, 7}, false, 10},   // three away: not looked at
        {{2, 2}, false, 10},   // two away diagonally: not looked at
        {{4, 6}, true, 10},    // a shape pixel: not ground
    };
    for (const Sample& s : samples) {
        PaddedCard card = fresh();
        card.set(s.where, s.inShape ? 1 : 0, 200);
        EXPECT_EQ(visit(card, 4, 4), s.expected) << s.where.first << "," << s.where.second;
    }
    // At the card's corner the two-away samples reach the frame (white) on
    // the outside and stop at the padded plane's edge.
    PaddedCard corner(9, 9, {{0, 0}});
    std::fill(corner.grey.begin(), corner.grey.end(), 10);
    for (int i = 0; i < corner.W2; ++i) corner.grey[i] = 77;  // top frame row
    EXPECT_EQ(visit(corner, 0, 0), 77);
}

TEST(ContourWalk, EngineMethodMatchesKernel) {
    PaddedCard a(6, 6, block(1, 1, 2, 3));
    PaddedCard b = a;
    CNewRaster engine;
    const TraceResult viaEngine =
        engine.traceShape(3, 2, a.shape.data(), a.grey.data(), a.H2, a.W2, a.contour.data());
    const Walk viaKernel = walkFrom(b, {2, 1});
    EXPECT_EQ(viaEngine.turnSum, viaKernel.result.turnSum);
    EXPECT_EQ(viaEngine.visits, viaKernel.result.visits);
    EXPECT_EQ(viaEngine.edgeSum, viaKernel.result.edgeSum);
    EXPECT_EQ(a.contour, b.contour);
}

}  // namespace
