// The shape filter and edge spread: which candidate shapes stay in the
// core mask and how far the spread mask grows around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "resin/mask_kernels.h"

namespace {

// A small card: a grey plane and the candidate mask handed to the filter.
struct Card {
    int W, H;
    std::vector<uint8_t> grey, candidates;
    Card(int w, int h, uint8_t ground = 255) : W(w), H(h), grey(w * h, ground), candidates(w * h, 0) {}

    void fill(int top, int left, int rows, int columns, uint8_t level, bool candidate) {
        for (int r = top; r < top + rows; ++r)
            for (int c = left; c < left + columns; ++c) {
                grey[r * W + c] = level;
                candidates[r * W + c] = candidate ? 1 : 0;
            }
    }
    void dark(int top, int left, int rows = 1, int columns = 1) { fill(top, left, rows, columns, 0, true); }
};

struct Masks {
    std::vector<uint8_t> core, spread;
};

Masks refine(const Card& card, CNewRaster& engine) {
    engine.SetCardSize(card.W, card.H);
    Masks m{card.candidates, std::vector<uint8_t>(card.grey.size(), 0xAA)};
    engine.refineResinMask(card.grey.data(), m.core.data(), m.spread.data());
    return m;
}

Masks refine(const Card& card) {
    CNewRaster engine;
    return refine(card, engine);
}

// A mask that holds the given block (clipped to the card) and nothing else.
std::vector<uint8_t> blockMask(int W, int H, int top, int left, int bottom, int right) {
    std::vector<uint8_t> mask(W * H, 0);
    for (int r = std::max(top, 0); r <= std::min(bottom, H - 1); ++r)
        for (int c = std::max(left, 0); c <= std::min(right, W - 1); ++c) mask[r * W + c] = 1;
    return mask;
}

std::vector<uint8_t> unite(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] |= b[i];
    return a;
}

std::string picture(const std::vector<uint8_t>& mask, int W) {
    std::string text;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        text += mask[i] ? '#' : '.';
        if ((i + 1) % W == 0) text += '\n';
    }
    return text;
}

#define EXPECT_MASK(actual, expected, W) EXPECT_EQ(picture(actual, W), picture(expected, W))

TEST(ShapeFilter, LonePixelOnWhiteStaysAndSpreadsToFiveByFive) {
    Card card(9, 9);
    card.dark(4, 4);
    const Masks m = refine(card);
    EXPECT_MASK(m.core, blockMask(9, 9, 4, 4, 4, 4), 9);
    EXPECT_MASK(m.spread, blockMask(9, 9, 2, 2, 6, 6), 9);
}

TEST(ShapeFilter, EdgeBrightnessAboveSixtyKeeps) {
    struct Case {
        int32_t visits, edgeSum;
        bool kept;
    };
    const Case cases[] = {{1, 60, false}, {1, 61, true}, {3, 180, false}, {3, 181, true}, {7, 420, false},
                          {7, 421, true}, {16, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(plv::maskShapeKept(c.visits, c.edgeSum), c.kept) << c.edgeSum << "/" << c.visits;
    // On a card: a lone candidate in a field of 60 goes; in 61 it stays.
    for (uint8_t ground : {60, 61}) {
        Card card(9, 9, ground);
        card.dark(4, 4);
        const Masks m = refine(card);
        const bool kept = ground == 61;
        EXPECT_MASK(m.core, kept ? blockMask(9, 9, 4, 4, 4, 4) : std::vector<uint8_t>(81, 0), 9);
        // An erased shape keeps its contour mark but is no longer a shape
        // pixel, so nothing spreads from it.
        EXPECT_MASK(m.spread, kept ? blockMask(9, 9, 2, 2, 6, 6) : std::vector<uint8_t>(81, 0), 9);
    }
}

TEST(ShapeFilter, BlockFramedByGrey40IsKeptButNotSpread) {
    // A 6 x 5 block of black inside a one-pixel ring of grey 40 on white:
    // the samples two away see white, the 3 x 3 blocks see 40 at most.
    Card card(14, 13);
    card.fill(3, 3, 7, 8, 40, false);
    card.dark(4, 4, 5, 6);
    const Masks m = refine(card);
    EXPECT_MASK(m.core, blockMask(14, 13, 4, 4, 8, 9), 14);
    EXPECT_MASK(m.spread, m.core, 14);
}

TEST(ShapeFilter, SpreadWorksInPlaceInScanOrder) {
    // A kept pixel on white next to an erased pixel on grey 50, two columns
    // apart. When the kept one comes first in the scan its spread switches
    // the erased one back on, which then spreads in its turn; the other way
    // round the scan has passed the erased pixel already.
    struct Case {
        const char* name;
        int keptColumn, erasedColumn;
        int greyFrom, greyTo;  // columns of grey 50
        bool chain;
    };
    const Case cases[] = {
        {"kept on the left", 5, 7, 6, 13, true},
        {"kept on the right", 7, 5, 0, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int W = 14;
        const int H = 9;
        Card card(W, H);
        card.fill(0, c.greyFrom, H, c.greyTo - c.greyFrom + 1, 50, false);
        card.dark(4, c.keptColumn);
        card.dark(4, c.erasedColumn);
        const Masks m = refine(card);
        EXPECT_MASK(m.core, blockMask(W, H, 4, c.keptColumn, 4, c.keptColumn), W);
        std::vector<uint8_t> spread = blockMask(W, H, 2, c.keptColumn - 2, 6, c.keptColumn + 2);
        if (c.chain) spread = unite(spread, blockMask(W, H, 2, c.erasedColumn - 2, 6, c.erasedColumn + 2));
        EXPECT_MASK(m.spread, spread, W);
    }
}

TEST(ShapeFilter, ShapeAtTheCardEdgeSeesWhiteOutside) {
    // On grey 30 a lone pixel would go; at the corner the frame is white.
    Card card(8, 8, 30);
    card.dark(0, 0);
    const Masks m = refine(card);
    EXPECT_MASK(m.core, blockMask(8, 8, 0, 0, 0, 0), 8);
    EXPECT_MASK(m.spread, blockMask(8, 8, 0, 0, 2, 2), 8);
}

TEST(ShapeFilter, HoleWalkLeavesTheRingAndSpreadsOnlyIntoALightHole) {
    // A ring three pixels thick (rows and columns 3..11) around a 3 x 3
    // hole: the hole's walk turns the other way and never erases; the
    // contour around the hole spreads only when the hole is light.
    for (uint8_t hole : {30, 255}) {
        SCOPED_TRACE(hole);
        const int W = 15;
        Card card(W, W);
        card.dark(3, 3, 9, 9);
        card.fill(6, 6, 3, 3, hole, false);
        const Masks m = refine(card);
        std::vector<uint8_t> ring = blockMask(W, W, 3, 3, 11, 11);
        std::vector<uint8_t> spread = blockMask(W, W, 1, 1, 13, 13);
        for (int r = 6; r <= 8; ++r)
            for (int c = 6; c <= 8; ++c) {
                ring[r * W + c] = 0;
                if (hole != 255) spread[r * W + c] = 0;
            }
        EXPECT_MASK(m.core, ring, W);
        EXPECT_MASK(m.spread, spread, W);
    }
}

// A shape of nearly the whole card on a two-pixel margin of grey 50: it
// borders only on dark ground and is erased, and its fill must not depend
// on the depth of the call stack.
Card marginedCard(int W, int H) {
    Card card(W, H, 50);
    card.dark(2, 2, H - 4, W - 4);
    return card;
}

// A small linear congruential generator: the same random planes on every
// run.
auto lcg(uint32_t seed) {
    return [state = seed]() mutable {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
}

// Padded planes for the edge spread: random shapes with a frame of zeros,
// contour marks off the frame, a grey plane with a white frame.
struct SpreadPlanes {
    int H2, W2;
    std::vector<uint8_t> shape, grey, contour;
};

SpreadPlanes randomSpreadPlanes(int H2, int W2, uint32_t seed, bool erasedMarksFaceDark) {
    SpreadPlanes p{H2, W2, std::vector<uint8_t>(H2 * W2, 0), std::vector<uint8_t>(H2 * W2, 255),
                   std::vector<uint8_t>(H2 * W2, 0)};
    auto next = lcg(seed);
    for (int y = 1; y < H2 - 1; ++y)
        for (int x = 1; x < W2 - 1; ++x) {
            const int i = y * W2 + x;
            // Dark blobs on mixed ground: greys around 40 decide the spread.
            p.shape[i] = ((x / 4 + y / 3) % 5 == 0 || next() % 9 == 0) ? 1 : 0;
            p.grey[i] = static_cast<uint8_t>(next() % 3 == 0 ? 20 + next() % 30 : next() % 256);
            p.contour[i] = next() % 3 == 0 ? 1 : 0;
        }
    if (erasedMarksFaceDark) {
        // Contour marks without a shape pixel only where all around is
        // dark: then the scan order cannot matter.
        for (int y = 1; y < H2 - 1; ++y)
            for (int x = 1; x < W2 - 1; ++x) {
                const int i = y * W2 + x;
                if (p.contour[i] != 1 || p.shape[i] != 0) continue;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) p.grey[i + dy * W2 + dx] = std::min<uint8_t>(p.grey[i + dy * W2 + dx], 40);
            }
    }
    return p;
}

TEST(ShapeFilter, RowByRowSpreadMatchesTheScanOnRandomPlanes) {
    struct Case {
        const char* name;
        int H2, W2;
        uint32_t seed;
        bool erasedMarksFaceDark;
    };
    const Case cases[] = {
        {"order cannot matter", 41, 57, 7, true},
        {"order cannot matter, narrow", 60, 5, 8, true},
        {"erased marks facing light: the scan decides", 33, 45, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpreadPlanes fast = randomSpreadPlanes(c.H2, c.W2, c.seed, c.erasedMarksFaceDark);
        SpreadPlanes plain = fast;
        std::vector<uint8_t> scratch(c.W2);
        plv::maskEdgeSpread(fast.shape.data(), fast.grey.data(), fast.contour.data(), c.H2, c.W2, scratch.data());
        plv::maskEdgeSpreadReference(plain.shape.data(), plain.grey.data(), plain.contour.data(), c.H2, c.W2,
                                     scratch.data());
        EXPECT_EQ(picture(fast.shape, c.W2), picture(plain.shape, c.W2));
        EXPECT_NE(plain.shape, randomSpreadPlanes(c.H2, c.W2, c.seed, c.erasedMarksFaceDark).shape);
    }
}

// The shape scan that lists the pixels that can start a walk against the
// scan that tests every pixel: random blobs (rings, diagonal chains,
// shapes at the card edge) on ground whose greys put edge averages on both
// sides of 60, so that some shapes are erased before the scan reaches
// pixels below or right of them.
TEST(ShapeFilter, ListedScanMatchesThePlainScanOnRandomPlanes) {
    struct Case {
        const char* name;
        int W, H;
        uint32_t seed;
        int density;  // per cent of candidate pixels
    };
    const Case cases[] = {
        {"sparse blobs", 70, 50, 3, 25},
        {"dense blobs", 64, 45, 4, 55},
        {"one column", 1, 40, 5, 50},
        {"one row", 50, 1, 6, 50},
    };
    int erased = 0;
    int kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto next = lcg(c.seed);
        Card card(c.W, c.H);
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                const int i = y * c.W + x;
                const bool blob = (x / 3 + y / 4) % 4 == 0 || static_cast<int>(next() % 100) < c.density / 2;
                card.candidates[i] = blob && static_cast<int>(next() % 100) < 50 + c.density / 2 ? 1 : 0;
                card.grey[i] = card.candidates[i] ? 0 : static_cast<uint8_t>(next() % 40 ? 20 + next() % 40 : 100 + next() % 156);
            }
        const int W2 = c.W + 2;
        const int H2 = c.H + 2;
        std::vector<uint8_t> grey(W2 * H2), shape(W2 * H2), contour(W2 * H2);
        plv::maskPadPlanes(card.grey.data(), card.candidates.data(), c.W, c.H, grey.data(), shape.data(), contour.data());
        std::vector<uint8_t> plainShape = shape, plainContour = contour;
        CNewRaster engine;
        std::vector<uint8_t> scratch(plv::maskShapeScanScratchBytes(W2), 0xCD);
        plv::maskShapeScan(engine, shape.data(), grey.data(), contour.data(), H2, W2, scratch.data());
        plv::maskShapeScanReference(engine, plainShape.data(), grey.data(), plainContour.data(), H2, W2);
        EXPECT_EQ(picture(shape, W2), picture(plainShape, W2));
        EXPECT_EQ(picture(contour, W2), picture(plainContour, W2));
        for (std::size_t i = 0; i < card.candidates.size(); ++i) {
            const std::size_t p = (i / c.W + 1) * W2 + i % c.W + 1;
            if (card.candidates[i]) (plainShape[p] ? kept : erased)++;
        }
    }
    EXPECT_GT(erased, 100);
    EXPECT_GT(kept, 100);
}

TEST(ShapeFilter, CardSizedShapeIsErasedWithoutDeepCalls) {
    const Card card = marginedCard(1024, 640);
    const Masks m = refine(card);
    EXPECT_EQ(m.core, std::vector<uint8_t>(card.grey.size(), 0));
    EXPECT_EQ(m.spread, std::vector<uint8_t>(card.grey.size(), 0));
}

TEST(ShapeFilter, EraseFillClearsTheWholeConnectedShape) {
    // A serpentine one pixel wide, the worst case for a fill that recursed,
    // and a second shape touching it only diagonally, and a third apart.
    const int W2 = 40;
    const int H2 = 30;
    std::vector<uint8_t> shape(W2 * H2, 0);
    int count = 0;
    for (int r = 1; r < H2 - 1; r += 2) {
        for (int c = 1; c < W2 - 1; ++c) shape[r * W2 + c] = 1, ++count;
        if (r + 1 < H2 - 1) shape[(r + 1) * W2 + ((r / 2) % 2 ? 1 : W2 - 2)] = 1;
    }
    CNewRaster engine;
    std::vector<uint8_t> apart = shape;
    plv::PixelStack stack(engine);
    plv::maskEraseShape(shape.data(), W2, 1, 1, stack);
    EXPECT_EQ(shape, std::vector<uint8_t>(W2 * H2, 0));
    EXPECT_GT(count, 500);
    // The engine method keeps a shape with light edges and erases a dark one.
    std::vector<uint8_t> copy = apart;
    engine.eraseShape(1, 1, copy.data(), W2, 10, 610);
    EXPECT_EQ(copy, apart);
    engine.eraseShape(1, 1, copy.data(), W2, 10, 600);
    EXPECT_EQ(copy, std::vector<uint8_t>(W2 * H2, 0));
}

TEST(ShapeFilter, AllocationFailureAnywhereThrows) {
    // Three padded planes and a column scratch, then the erase stack's
    // first block and its first growth (the shape has far more pixels than
    // the first block).
    const Card card = marginedCard(80, 60);
    for (long n = 0; n <= 5; ++n) {
        CNewRaster engine;
        engine.failAllocationAfter(n);
        Masks m{card.candidates, std::vector<uint8_t>(card.grey.size())};
        engine.SetCardSize(card.W, card.H);
        EXPECT_THROW(engine.refineResinMask(card.grey.data(), m.core.data(), m.spread.data()), bool) << n;
    }
    CNewRaster engine;
    engine.failAllocationAfter(64);
    const Masks m = refine(card, engine);
    EXPECT_EQ(m.core, std::vector<uint8_t>(card.grey.size(), 0));
}

}  // namespace
