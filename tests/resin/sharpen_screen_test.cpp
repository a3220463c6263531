// Sharpening of the black plane (binomial blur and unsharp mask) and the
// dot screen that renders it.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "resin/resin_planes.h"
#include "support/fixtures.h"
#include "support/random_planes.h"

namespace {

using Plane = std::vector<int16_t>;

// Low byte first, whatever the machine.
uint64_t planeFingerprint(const Plane& plane) {
    std::vector<uint8_t> bytes;
    bytes.reserve(plane.size() * 2);
    for (int16_t v : plane) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
    return plvtest::fingerprint(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------- blur

TEST(Blur3x3, WeighsTheBlockAndCopiesTheBorder) {
    // 4 x 3: only (1,1) and (2,1) are inside.
    const Plane src = {10, 20, 30, 40,  //
                       50, 60, 70, 80,  //
                       90, 100, 110, 120};
    Plane dst(src.size(), -1);
    plv::blurBinomial3x3(src.data(), dst.data(), 4, 3);
    // (4*60 + 2*(50+70+20+100) + (10+30+90+110)) / 16 = 960 / 16
    // (4*70 + 2*(60+80+30+110) + (20+40+100+120)) / 16 = 1120 / 16
    const Plane expected = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    EXPECT_EQ(dst, expected);

    const Plane ragged = {0, 0, 0, 0, 7, 0, 0, 0, 0};
    Plane out(9);
    plv::blurBinomial3x3(ragged.data(), out.data(), 3, 3);
    EXPECT_EQ(out[4], 1);  // 28 / 16, truncated
}

TEST(Blur3x3, QuotientTruncatesTowardZero) {
    const Plane src = {0, 0, 0, 0, -7, 0, 0, 0, 0};
    Plane dst(9);
    plv::blurBinomial3x3(src.data(), dst.data(), 3, 3);
    EXPECT_EQ(dst[4], -1);  // -28 / 16 is -1.75: toward zero, not -2

    // The engine method works on the card size.
    CNewRaster engine;
    engine.SetCardSize(3, 3);
    Plane viaEngine(9);
    engine.blur3x3(src.data(), viaEngine.data());
    EXPECT_EQ(viaEngine, dst);
}

// ---------------------------------------------------------------- unsharp

// An engine whose card is a small plane: the sharpening works on any size.
class Unsharp : public ::testing::Test {
protected:
    static constexpr int kW = 9;
    static constexpr int kH = 7;
    Unsharp() { engine.SetCardSize(kW, kH); }

    static Plane dotPlane(int16_t value) {
        Plane p(kW * kH, 0);
        p[3 * kW + 4] = value;
        return p;
    }

    // `passes` blur passes and the blend, written out step by step.
    static Plane reference(const Plane& black, int passes, double amount) {
        Plane blurred = black;
        for (int n = 0; n < passes; ++n) {
            Plane next(blurred.size());
            plv::blurBinomial3x3(blurred.data(), next.data(), kW, kH);
            blurred = next;
        }
        Plane out = black;
        plv::unsharpBlend(out.data(), blurred.data(), out.size(), amount);
        return out;
    }

    CNewRaster engine;
};

TEST_F(Unsharp, SingleDotWithRadiusOneAndAmountOne) {
    Plane black = dotPlane(plv::kFullBlack);
    engine.pixelBlendUnsharp(black.data(), 1.0, 1.0);
    // Blur 4080 at the centre: 16320 + 12240 = 28560, held to 16383; the
    // neighbours (blur 2040 and 1020) fall below 0 and are held at 0.
    EXPECT_EQ(black[3 * kW + 4], 16383);
    for (std::size_t i = 0; i < black.size(); ++i)
        if (i != 3 * kW + 4) {
            EXPECT_EQ(black[i], 0) << i;
        }
}

TEST_F(Unsharp, PassCountIsTheRadiusRoundedUp) {
    Plane black = dotPlane(9000);
    black[2 * kW + 2] = 3000;
    black[4 * kW + 6] = 12000;
    const struct {
        double radius;
        int passes;
    } cases[] = {{4.0, 4}, {2.3, 3}, {0.5, 1}, {1.0, 1}, {3.0000001, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radius);
        Plane plane = black;
        engine.pixelBlendUnsharp(plane.data(), c.radius, 0.5);
        EXPECT_EQ(plane, reference(black, c.passes, 0.5));
        EXPECT_NE(plane, reference(black, c.passes - 1, 0.5));
    }
}

TEST_F(Unsharp, NoPassOrNoAmountLeavesThePlane) {
    const Plane black = dotPlane(9000);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double radius;
        double amount;
    } cases[] = {{0.0, 3.0}, {-2.0, 3.0}, {nan, 3.0}, {4.0, 0.0}, {4.0, nan}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.radius << " " << c.amount);
        Plane plane = black;
        engine.pixelBlendUnsharp(plane.data(), c.radius, c.amount);
        EXPECT_EQ(plane, black);
    }
}

// The difference times the amount is truncated toward zero, then the sum
// held to 0..16383: a huge or infinite amount saturates.
TEST_F(Unsharp, AmountTruncatesAndTheResultIsHeld) {
    const Plane black = dotPlane(1000);
    Plane plane = black;
    engine.pixelBlendUnsharp(plane.data(), 1.0, 0.9);
    // Centre: d = 1000 - 250 = 750, 675 added; edge neighbours d = -125,
    // -112.5 truncated to -112: 0 - 112 held at 0.
    EXPECT_EQ(plane[3 * kW + 4], 1675);
    const double inf = std::numeric_limits<double>::infinity();
    plane = black;
    engine.pixelBlendUnsharp(plane.data(), 1.0, inf);
    EXPECT_EQ(plane[3 * kW + 4], 16383);
    EXPECT_EQ(plane[0], 0);  // d = 0: no change, also with an infinite amount
}

// A radius from a hostile parameter file must not keep the blur running:
// once a pass leaves the plane as it was, the result is final.
TEST_F(Unsharp, HugeRadiusEndsWithTheSettledBlur) {
    Plane black(kW * kH);
    for (std::size_t i = 0; i < black.size(); ++i) black[i] = static_cast<int16_t>((i * 7919) % 16384);
    int settled = 0;
    Plane blurred = black;
    for (;;) {
        Plane next(blurred.size());
        plv::blurBinomial3x3(blurred.data(), next.data(), kW, kH);
        ++settled;
        if (next == blurred) break;
        blurred = next;
    }
    const Plane expected = reference(black, settled, 2.0);
    for (double radius : {static_cast<double>(settled) + 10.0, 1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(radius);
        Plane plane = black;
        engine.pixelBlendUnsharp(plane.data(), radius, 2.0);
        EXPECT_EQ(plane, expected);
    }
}

TEST_F(Unsharp, MissingBlurPlaneIsThrownToTheCaller) {
    for (long n = 0; n < 2; ++n) {
        Plane plane = dotPlane(9000);
        engine.failAllocationAfter(n);
        EXPECT_THROW(engine.pixelBlendUnsharp(plane.data(), 4.0, 3.0), bool);
        EXPECT_EQ(plane, dotPlane(9000));
    }
    engine.failAllocationAfter(-1);
}

// ---------------------------------------------------------------- dot screen

// A 4 x 3 plane holds exactly one cell, around the lattice point (1, 1).
Plane oneCell(int16_t value) {
    const Plane black(12, value);
    Plane pattern(12, -5);  // nothing the cell leaves out may survive
    EXPECT_EQ(plv::dotScreenPlane(black.data(), pattern.data(), 4, 3), 1);
    return pattern;
}

TEST(DotScreen, CellOfFullBlack) {
    // v = 16320 x 37500 / 16384 = 37353
    const Plane expected = {6103,  12500, 12353, 0,  //
                            12500, 16000, 12500, 0,  //
                            0,     12500, 0,     0};
    EXPECT_EQ(oneCell(plv::kFullBlack), expected);
}

TEST(DotScreen, CellStartsPrintingAboveAMeanOf256) {
    EXPECT_EQ(oneCell(256), Plane(12, 0));
    const Plane at257 = {0, 0, 0, 0, 0, 16000, 588, 0, 0, 0, 0, 0};
    EXPECT_EQ(oneCell(257), at257);
    // The dot grows in order: right, left, above, below, upper right,
    // upper left, in steps of 6250 of v. A mean of 9558 gives v = 21876:
    // right and left full, above 21876 - 12500, below 21876 - 18750.
    const Plane partial = {0,     9376,  0,     0,  //
                           12500, 16000, 12500, 0,  //
                           0,     3126,  0,     0};
    EXPECT_EQ(oneCell(9558), partial);
}

TEST(DotScreen, MeanIsTakenOverTheTwelvePixels) {
    Plane black(12, 0);
    black[0] = 3084;  // mean 257
    Plane pattern(12, 0);
    plv::dotScreenPlane(black.data(), pattern.data(), 4, 3);
    EXPECT_EQ(pattern[5], 16000);
    EXPECT_EQ(pattern[6], 588);
}

TEST(DotScreen, FirstLatticePoints) {
    const int js[] = {1, 4, 7, 10, 13};
    const int is[] = {1, 5, 9, 13, 17, 21, 25};
    const int table[5][7][2] = {
        {{1, 1}, {5, 2}, {9, 3}, {12, 1}, {16, 2}, {20, 3}, {23, 1}},
        {{2, 4}, {6, 5}, {10, 6}, {13, 4}, {17, 5}, {21, 6}, {24, 4}},
        {{3, 7}, {7, 8}, {11, 9}, {14, 7}, {18, 8}, {22, 9}, {25, 7}},
        {{4, 10}, {8, 11}, {12, 12}, {15, 10}, {19, 11}, {23, 12}, {26, 10}},
        {{1, 12}, {5, 13}, {9, 14}, {12, 12}, {16, 13}, {20, 14}, {23, 12}},
    };
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c) {
            const plv::LatticePoint p = plv::screenLatticePoint(is[c], js[r]);
            EXPECT_EQ(p.x, table[r][c][0]) << "j " << js[r] << " i " << is[c];
            EXPECT_EQ(p.y, table[r][c][1]) << "j " << js[r] << " i " << is[c];
        }
}

// The whole card: the cell count, every cell centre printed, and the
// pixels of the outer margin that no cell reaches left at 0.
TEST(DotScreen, DefaultCardOfFullBlack) {
    const int W = 1024;
    const int H = 640;
    CNewRaster engine;
    const Plane black(static_cast<std::size_t>(W) * H, plv::kFullBlack);
    Plane pattern(black.size(), 0);
    EXPECT_EQ(plv::dotScreenPlane(black.data(), pattern.data(), W, H), 64462);
    Plane viaEngine(black.size(), 0);
    engine.dotScreen(black.data(), viaEngine.data());
    EXPECT_EQ(viaEngine, pattern);

    // Every lattice point that lies on the card is a printed centre; a
    // later cell's zeros never fall on an earlier centre.
    for (int j = 1; j < 12 * H / 11; j += 3)
        for (int i = 1; i < 12 * W / 11; i += 4) {
            const plv::LatticePoint p = plv::screenLatticePoint(i, j);
            if (p.y + 1 >= H || p.x + 2 >= W) continue;
            ASSERT_EQ(pattern[static_cast<std::size_t>(p.y) * W + p.x], 16000) << p.x << "," << p.y;
        }
    // The last column and the last row lie in no cell's printed part.
    for (int y = 0; y < H; ++y) EXPECT_EQ(pattern[static_cast<std::size_t>(y) * W + W - 1], 0);
    // Where cells overlap the later one wins: the whole plane, pinned.
    EXPECT_EQ(planeFingerprint(pattern), 0x1dbdd245c3eefa67ULL);
}

// ---------------------------------------------------------------- fast forms

namespace fast {

using plvtest::PlaneKind;

// The blur, the blend and the sharpening have 512-bit copies as well.
const std::vector<plv::KernelForm> kForms = plvtest::kernelForms(plv::sharpenForm);

struct Size {
    int width;
    int height;
};
// Small planes, the degenerate ones and widths around the blocks in
// which the fast forms work (4097: too wide for the 16-bit pass's row of
// column sums on the stack).
constexpr Size kSizes[] = {{1, 1}, {2, 3}, {3, 2}, {4, 3}, {5, 5}, {17, 9}, {255, 4}, {257, 5}, {259, 6}, {514, 3},
                           {64, 40}, {4097, 3}};

TEST(FastBlur, SameAsThePlainPassOnRandomPlanes) {
    std::mt19937 rng(11);
    for (const Size s : kSizes)
        for (const PlaneKind kind : plvtest::kAllPlaneKinds)
            for (const plv::KernelForm wide : kForms) {
                SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " kind "
                                                << static_cast<int>(kind) << " wide " << wide);
                const Plane source = plvtest::randomPlane(rng, s.width, s.height, kind);
                Plane expected(source.size(), 7), actual(source.size(), -7);
                plv::blurBinomial3x3Reference(source.data(), expected.data(), s.width, s.height);
                const bool changed = plv::blurBinomial3x3(source.data(), actual.data(), s.width, s.height, wide);
                ASSERT_EQ(actual, expected);
                EXPECT_EQ(changed, actual != source);
            }
}

// The passes until the blur leaves a plane as it was, or 0 beyond `cap`.
int passesToSettle(Plane plane, int width, int height, int cap) {
    for (int n = 1; n <= cap; ++n) {
        Plane next(plane.size());
        plv::blurBinomial3x3Reference(plane.data(), next.data(), width, height);
        if (next == plane) return n;
        plane = next;
    }
    return 0;
}

// The fast sharpening against the plain one on one plane, for every pair
// of settings and every form.
void expectSameSharpening(const Plane& black, Size s, std::initializer_list<double> radii,
                          std::initializer_list<double> amounts) {
    Plane a(black.size()), b(black.size());
    for (const double radius : radii)
        for (const double amount : amounts)
            for (const plv::KernelForm wide : kForms) {
                SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " radius " << radius << " amount "
                                                << amount << " wide " << wide);
                Plane expected = black;
                plv::sharpenBlackPlaneReference(expected.data(), a.data(), b.data(), s.width, s.height, radius,
                                                amount);
                Plane actual = black;
                plv::sharpenBlackPlane(actual.data(), b.data(), a.data(), s.width, s.height, radius, amount, wide);
                ASSERT_EQ(actual, expected);
            }
}

TEST(FastSharpen, SameAsThePlainFormForEveryRadiusAndAmount) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 rng(12);
    // From 14 rows the passes of ink planes run together, their rows in a
    // scratch plane; widths of 3 and 16 end exactly at the vector lengths.
    for (const Size s : {Size{9, 7}, Size{33, 12}, Size{260, 5}, Size{3, 14}, Size{16, 14}, Size{37, 23}})
        for (const PlaneKind kind : plvtest::kAllPlaneKinds) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind));
            const Plane black = plvtest::randomPlane(rng, s.width, s.height, kind);
            expectSameSharpening(black, s, {-1.0, 0.0, 0.5, 1.0, 2.3, 4.0, 9.0},
                                 {0.0, 1.0, 3.0, -7.0, 0.9, -2.5, 1e-300, 16384.0, 1e6, 1e300, -1e300, inf, -inf, nan});
            // A radius far beyond the passes that change anything ends
            // with the settled blur in both forms.
            const int settle = passesToSettle(black, s.width, s.height, 400);
            if (settle == 0) continue;
            expectSameSharpening(black, s, {static_cast<double>(settle) + 0.5, 1e12, inf}, {3.0});
        }
}

// From 512 columns the rows the passes keep lie apart by more than a row:
// widths around that, fewer settings.
TEST(FastSharpen, SameAsThePlainFormOnWidePlanes) {
    std::mt19937 rng(15);
    for (const Size s : {Size{511, 14}, Size{512, 14}, Size{600, 17}})
        for (const PlaneKind kind : plvtest::kAllPlaneKinds) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind));
            expectSameSharpening(plvtest::randomPlane(rng, s.width, s.height, kind), s, {1.0, 2.5, 4.0, 6.0},
                                 {3.0, 0.9});
        }
}

// The blend alone, on planes that no blur made: any difference, any
// amount, also with the plane as its own blur.
TEST(FastSharpen, BlendSameAsThePlainFormOnAnyPlanes) {
    // Whole numbers up to 16384 either way, and beyond.
    const double amounts[] = {0.0, 0.5, 1.0, 3.0, -3.0, 16384.0, -16384.0, 16385.0, -0.3, 2.75, 65535.0, 1e5, 1e300, -1e300,
                              std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::denorm_min()};
    std::mt19937 rng(13);
    for (const PlaneKind kind : plvtest::kAllPlaneKinds) {
        const Plane black = plvtest::randomPlane(rng, 67, 3, kind);
        const Plane blurred = plvtest::randomPlane(rng, 67, 3, PlaneKind::kAnyValue);
        for (const double amount : amounts)
            for (const plv::KernelForm wide : kForms) {
                SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " amount " << amount);
                Plane expected = black;
                plv::unsharpBlendReference(expected.data(), blurred.data(), expected.size(), amount);
                Plane actual = black;
                plv::unsharpBlend(actual.data(), blurred.data(), actual.size(), amount, wide);
                ASSERT_EQ(actual, expected);
                Plane self = black;
                plv::unsharpBlend(self.data(), self.data(), self.size(), amount, wide);
                Plane selfExpected = black;
                plv::unsharpBlendReference(selfExpected.data(), selfExpected.data(), selfExpected.size(), amount);
                ASSERT_EQ(self, selfExpected);
            }
    }
}

// The pattern starts from values of its own: cells overwrite pixels in
// the same order, and what no cell covers is left alone.
TEST(FastDotScreen, SameAsThePlainScreenOnRandomPlanes) {
    std::mt19937 rng(14);
    for (const Size s : {Size{1, 1}, Size{4, 3}, Size{5, 4}, Size{13, 13}, Size{40, 37}, Size{300, 11}, Size{11, 12},
                         Size{23, 29}, Size{64, 50}})
        for (const PlaneKind kind : plvtest::kAllPlaneKinds) {
            SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " kind " << static_cast<int>(kind));
            const Plane black = plvtest::randomPlane(rng, s.width, s.height, kind);
            const Plane start = plvtest::randomPlane(rng, s.width, s.height, PlaneKind::kAnyValue);
            Plane expected = start, actual = start;
            const long cells = plv::dotScreenPlaneReference(black.data(), expected.data(), s.width, s.height);
            EXPECT_EQ(plv::dotScreenPlane(black.data(), actual.data(), s.width, s.height), cells);
            ASSERT_EQ(actual, expected);
            // Cleared inside: as if the plane had been all 0.
            Plane cleared(black.size(), 0);
            plv::dotScreenPlaneReference(black.data(), cleared.data(), s.width, s.height);
            Plane clearedInside = start;
            EXPECT_EQ(plv::dotScreenClearedPlane(black.data(), clearedInside.data(), s.width, s.height), cells);
            ASSERT_EQ(clearedInside, cleared);
        }
    // The whole default card, once.
    const Plane black = plvtest::randomPlane(rng, 1024, 640, PlaneKind::kInk);
    Plane expected(black.size(), 0), actual(black.size(), 0);
    EXPECT_EQ(plv::dotScreenPlane(black.data(), actual.data(), 1024, 640),
              plv::dotScreenPlaneReference(black.data(), expected.data(), 1024, 640));
    EXPECT_EQ(actual, expected);
    Plane clearedInside = plvtest::randomPlane(rng, 1024, 640, PlaneKind::kAnyValue);
    plv::dotScreenClearedPlane(black.data(), clearedInside.data(), 1024, 640);
    EXPECT_EQ(clearedInside, expected);
}

}  // namespace fast

}  // namespace
