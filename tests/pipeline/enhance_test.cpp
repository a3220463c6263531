// The enhancement filter: gain and offset, the response clamp, the border
// rule, the order of the products, and the fast form against the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/stage_kernels.h"
#include "support/fixtures.h"
#include "support/random_planes.h"

namespace {

constexpr int W = 1024;
constexpr int H = 640;

class EnhanceTest : public ::testing::Test {
protected:
    EnhanceTest() : source(W * H, 0), destination(W * H, 0) { plvtest::setNeutralRows(engine); }
    ChannelParams& row() { return engine.channelParams[plv::kChY]; }
    int16_t& src(int x, int y) { return source[static_cast<std::size_t>(y) * W + x]; }
    int16_t dst(int x, int y) const { return destination[static_cast<std::size_t>(y) * W + x]; }
    void run() { engine.enhance(source.data(), destination.data(), plv::kChY); }

    CNewRaster engine;
    std::vector<int16_t> source;
    std::vector<int16_t> destination;
};

TEST_F(EnhanceTest, NeutralRowCopiesThePlane) {
    std::mt19937 rng(1);
    for (auto& v : source) v = static_cast<int16_t>(static_cast<int>(rng() % 65535) - 32767);
    run();
    EXPECT_EQ(destination, source);
}

// Without kernel taps every pixel is source x gain + offset, truncated
// toward zero and held to +-32767.
TEST_F(EnhanceTest, GainAndOffsetWithoutTaps) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double scale, userScale, bias, userBias;
        int16_t value;
        int16_t expected;
    };
    const Case cases[] = {
        {2, 1, 0, 0, 16383, 32766},
        {2, 1, 0, 0, 16384, 32767},
        {2, 1, 0, 0, -16383, -32766},
        {2, 1, 0, 0, -20000, -32767},
        {1, 1, 0, 0, -32768, -32767},
        {1, 1, 1.5, 0, 100, 196},        // + Bias x 64
        {1, 1, 0, 0.5, 0, 8191},         // + Scale x UserBias x 16383, truncated
        {1, 1, 0, -0.5, 0, -8191},       // truncated toward zero
        {0.5, 3, 0, 0, 7, 10},           // gain Scale x UserScale = 1.5: 10.5
        {2, 1, 0, 0.25, 1000, 10191},    // 2000 + 8191.5
        {nan, 1, 0, 0, 500, 0},
        {1, inf, 0, 0, 500, 32767},
        {1, inf, 0, 0, 0, 0},            // 0 x inf is NaN
        {inf, 1, 0, 0, 500, 0},          // the offset inf x 0 is NaN
    };
    for (const Case& c : cases) {
        row().Scale = c.scale;
        row().UserScale = c.userScale;
        row().Bias = c.bias;
        row().UserBias = c.userBias;
        src(300, 200) = c.value;
        run();
        EXPECT_EQ(dst(300, 200), c.expected) << "scale " << c.scale << " x " << c.userScale << " bias " << c.bias
                                             << " userBias " << c.userBias << " value " << c.value;
    }
}

// The kernel's response is held to +-64000 before the pixel's own value
// is added.
TEST_F(EnhanceTest, ResponseIsClampedBeforeTheOwnValue) {
    row().Sharp = 1.0;
    row().Kernel[0] = 10.0;
    src(100, 100) = 16000;
    src(200, 100) = -16000;
    run();
    EXPECT_EQ(dst(100, 100), 32767);  // 64000 + 16000
    EXPECT_EQ(dst(200, 100), -32767);
    row().Scale = 0.25;
    run();
    EXPECT_EQ(dst(100, 100), 20000);  // (64000 + 16000) / 4, not 176000 / 4
    EXPECT_EQ(dst(200, 100), -20000);
}

TEST_F(EnhanceTest, EachTapReadsItsNeighbour) {
    row().Sharp = 2.0;
    for (int k = 0; k < plv::kKernelTaps; ++k) {
        for (double& w : row().Kernel) w = 0.0;
        row().Kernel[k] = 1.0;
        std::fill(source.begin(), source.end(), 0);
        const int x = 500 - plv::kKernelTapTable[k].dx;
        const int y = 300 - plv::kKernelTapTable[k].dy;
        src(500, 300) = 100;
        run();
        // The pixel whose tap k lands on (500, 300) sees 100 x 2.
        EXPECT_EQ(dst(x, y), 200 + (k == 0 ? 100 : 0)) << "tap " << k;
    }
}

// A uniform plane under a kernel whose taps sum to zero stays unchanged
// inside; at the borders the taps beyond the card count as 0.
TEST_F(EnhanceTest, TapsBeyondTheCardCountAsZero) {
    std::fill(source.begin(), source.end(), 1000);
    row().Sharp = 1.0;
    row().Kernel[0] = 4.0;
    row().Kernel[1] = -1.0;  // left
    row().Kernel[2] = -1.0;  // up
    row().Kernel[3] = -1.0;  // down
    row().Kernel[8] = -1.0;  // five to the right
    run();
    EXPECT_EQ(dst(500, 300), 1000);
    EXPECT_EQ(dst(1, 1), 1000);
    EXPECT_EQ(dst(1018, 638), 1000);  // the last inner pixel: x + 5 = 1023
    EXPECT_EQ(dst(0, 300), 2000);     // no left neighbour
    EXPECT_EQ(dst(500, 0), 2000);     // no row above
    EXPECT_EQ(dst(500, 639), 2000);   // no row below
    EXPECT_EQ(dst(1019, 300), 2000);  // x + 5 = 1024
    EXPECT_EQ(dst(1023, 300), 2000);
    EXPECT_EQ(dst(0, 0), 3000);
    EXPECT_EQ(dst(1023, 639), 3000);
}

// Inner pixels weigh a tap with Kernel x Sharp formed once; border pixels
// multiply value x Kernel x Sharp in that order. 100 x 0.07 lies just
// below 7, (100 x 0.1) x 0.7 is 7 exactly.
TEST_F(EnhanceTest, BorderPixelsMultiplyInTheirOwnOrder) {
    row().Sharp = 0.7;
    row().Kernel[4] = 0.1;
    src(6, 5) = 100;
    src(6, 0) = 100;
    run();
    EXPECT_EQ(dst(5, 5), 6);
    EXPECT_EQ(dst(5, 0), 7);
}

// On a larger card the pixels beyond the first 1024 columns and 640 rows
// take the border rule: every tap outside those bounds, their own tap 0
// included, counts as 0.
TEST(EnhanceLargeCard, PixelsBeyondTheCardTakeTheBorderRule) {
    const int w = 1030, h = 645;
    CNewRaster engine;
    plvtest::setNeutralRows(engine);
    engine.SetCardSize(w, h);
    ChannelParams& row = engine.channelParams[plv::kChM];
    row.Sharp = 1.0;
    row.Kernel[0] = 1.0;
    row.Kernel[1] = 0.5;
    std::vector<int16_t> source(static_cast<std::size_t>(w) * h, 1000), destination(source.size(), 0);
    engine.enhance(source.data(), destination.data(), plv::kChM);
    auto at = [&](int x, int y) { return destination[static_cast<std::size_t>(y) * w + x]; };
    EXPECT_EQ(at(500, 300), 2500);
    EXPECT_EQ(at(1023, 300), 2500);  // own tap and left neighbour inside
    EXPECT_EQ(at(1024, 300), 1500);  // only the left neighbour (1023) inside
    EXPECT_EQ(at(1029, 300), 1000);
    EXPECT_EQ(at(500, 640), 1000);
    EXPECT_EQ(at(1029, 644), 1000);
}

TEST(EnhanceRefusal, BadChannelOrCardLeavesTheDestination) {
    CNewRaster engine;
    plvtest::setNeutralRows(engine);
    plvtest::MessageLog log(engine);
    std::vector<int16_t> source(W * H, 5), destination(W * H, -1);
    engine.enhance(source.data(), destination.data(), 17);
    engine.enhance(source.data(), destination.data(), -1);
    engine.SetCardSize(1000, 640);
    engine.enhance(source.data(), destination.data(), 0);
    EXPECT_EQ(destination, std::vector<int16_t>(W * H, -1));
    EXPECT_EQ(log.messages().size(), 3u);
}

// The forms of the fast filter this machine runs: portable, and the
// vector form where the processor has it.
std::vector<plv::KernelForm> enhanceForms() {
    return plvtest::kernelForms(plv::enhanceForm);
}

plv::EnhanceParams defaultTaps(double sharp) {
    plv::EnhanceParams p{};
    p.gain = 1.0;
    p.sharp = sharp;
    p.kernel[0] = 1.0;
    for (int k = 1; k <= 4; ++k) p.kernel[k] = -0.25;
    return p;
}

// Runs every form, out of place and in place, against the plain filter.
void expectEveryFormMatches(const std::vector<int16_t>& source, int w, int h, const plv::EnhanceParams& p,
                            const std::string& what) {
    std::vector<int16_t> plain(source.size()), fast(source.size());
    plv::enhanceReference(source.data(), plain.data(), w, h, p);
    for (plv::KernelForm simd : enhanceForms()) {
        std::fill(fast.begin(), fast.end(), 0);
        plv::enhanceFast(source.data(), fast.data(), w, h, p, simd);
        ASSERT_EQ(plain, fast) << what << ", simd " << simd;
        fast = source;
        plv::enhanceFast(fast.data(), fast.data(), w, h, p, simd);
        ASSERT_EQ(plain, fast) << what << ", in place, simd " << simd;
    }
}

// The fast filter against the plain one, on random planes and rows.
TEST(EnhanceFast, MatchesThePlainFilterBitForBit) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> weight(-2.0, 2.0);
    const double specials[] = {0.0, 1e308, -1e308, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{W, H}, Size{1031, 643}}) {
        std::vector<int16_t> source(static_cast<std::size_t>(size.w) * size.h);
        for (int round = 0; round < 6; ++round) {
            for (auto& v : source) {
                const unsigned r = rng();
                v = static_cast<int16_t>(r % 7 == 0 ? (r & 1 ? 32767 : -32768) : static_cast<int>(r % 40000) - 8000);
            }
            ChannelParams row{};
            row.Scale = 0.5 + (rng() % 100) / 50.0;
            row.UserScale = 1.0;
            row.Bias = weight(rng) * 10;
            row.UserBias = weight(rng) / 20;
            row.Sharp = round == 5 ? specials[rng() % 5] : weight(rng);
            for (double& k : row.Kernel) k = (rng() % 3 == 0) ? 0.0 : weight(rng);
            if (round == 4) row.Kernel[rng() % plv::kKernelTaps] = specials[1 + rng() % 4];
            const plv::EnhanceParams p = plv::enhanceParamsFromRow(row);
            // In place too: the filter keeps the rows it still needs.
            expectEveryFormMatches(source, size.w, size.h, p,
                                   "round " + std::to_string(round) + " card " + std::to_string(size.w) + "x" +
                                       std::to_string(size.h));
            if (HasFatalFailure()) return;
        }
    }
}

// Which rows the integer form takes: binary fractions within its limits,
// gain 1; everything else stays with the double arithmetic.
TEST(EnhanceExactForm, TakenOnlyWhereTheDoubleArithmeticIsExact) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        plv::EnhanceParams p;
        bool exact;
    };
    auto with = [](plv::EnhanceParams p, auto change) {
        change(p);
        return p;
    };
    const plv::EnhanceParams colour = defaultTaps(0.25);
    const plv::EnhanceParams none{1.0, 0.0, 0.0, {}};
    const Case cases[] = {
        {"default colour row", colour, true},
        {"resin black row", defaultTaps(0.5), true},
        {"no taps", none, true},
        {"no taps, Sharp NaN", with(none, [&](auto& p) { p.sharp = nan; }), false},
        {"offset 1.5 x 64", with(colour, [](auto& p) { p.offset = 96.0; }), true},
        {"offset 2^-12", with(colour, [](auto& p) { p.offset = 1.0 / 4096; }), true},
        {"offset 2^-13", with(colour, [](auto& p) { p.offset = 1.0 / 8192; }), false},
        {"offset 65536", with(colour, [](auto& p) { p.offset = 65536.0; }), true},
        {"offset 65537", with(colour, [](auto& p) { p.offset = 65537.0; }), false},
        {"offset 0.1", with(colour, [](auto& p) { p.offset = 0.1; }), false},
        {"gain 1.02", with(colour, [](auto& p) { p.gain = 1.02; }), false},
        {"gain 2", with(colour, [](auto& p) { p.gain = 2.0; }), false},
        {"Sharp 0.3", defaultTaps(0.3), false},
        {"Sharp inf", defaultTaps(inf), false},
        {"Kernel 0.1 x Sharp 10 (1 after rounding)",
         with(none, [](auto& p) { p.kernel[2] = 0.1; p.sharp = 10.0; }), false},
        {"weight 2^-12", with(none, [](auto& p) { p.kernel[5] = 1.0 / 64; p.sharp = 1.0 / 64; }), true},
        {"weight 2^-13", with(none, [](auto& p) { p.kernel[5] = 1.0 / 128; p.sharp = 1.0 / 64; }), false},
        {"weights 1 and 2^-12 share 2^12: 4096 + 1", with(none, [](auto& p) {
             p.kernel[0] = 1.0; p.kernel[6] = 1.0 / 4096; p.sharp = 1.0; }), true},
        {"weights 8 and 2^-12: 32768 at 2^12", with(none, [](auto& p) {
             p.kernel[0] = 8.0; p.kernel[6] = 1.0 / 4096; p.sharp = 1.0; }), false},
        {"weight 32767", with(none, [](auto& p) { p.kernel[3] = 32767.0; p.sharp = 1.0; }), true},
        {"weight 32768", with(none, [](auto& p) { p.kernel[3] = 32768.0; p.sharp = 1.0; }), false},
        {"weights summing to 32767", with(none, [](auto& p) {
             p.kernel[3] = 30000.0; p.kernel[4] = -2767.0; p.sharp = 1.0; }), true},
        {"weights summing to 32768", with(none, [](auto& p) {
             p.kernel[3] = 30000.0; p.kernel[4] = -2768.0; p.sharp = 1.0; }), false},
        {"Kernel 2^16 x Sharp 2^-4", with(none, [](auto& p) { p.kernel[1] = 65536.0; p.sharp = 1.0 / 16; }), false},
        {"zero Kernel, Sharp 0.3", with(none, [](auto& p) { p.sharp = 0.3; }), false},
        {"Kernel NaN", with(colour, [&](auto& p) { p.kernel[12] = nan; }), false},
        {"Kernel -inf", with(colour, [&](auto& p) { p.kernel[9] = -inf; }), false},
    };
    std::mt19937 rng(5);
    const std::vector<int16_t> source = plvtest::randomPlane(rng, W, H, plvtest::PlaneKind::kExtremes);
    for (const Case& c : cases) {
        EXPECT_EQ(plv::enhanceTakesExactForm(c.p), c.exact) << c.what;
        expectEveryFormMatches(source, W, H, c.p, c.what);
    }
}

// The integer form at its boundaries: a response of exactly 64000 is
// kept and 64004 clamped, 32767.5 truncates to 32767, negative quotients
// truncate toward zero (-4.5 to -4), -32768 is raised to -32767.
TEST(EnhanceExactForm, ClampsAndTruncationAtTheirBoundaries) {
    struct Case {
        double kernel0, sharp, offset;
        int16_t value;
        int16_t expected;
    };
    const Case cases[] = {
        {4, 1, 0, 16000, 32767},        // 64000 + 16000
        {4, 0.25, 0, 16000, 32000},     // 16000 + 16000
        {8, 0.5, -40000, 16000, 32767},  // 64000 + 16000 - 40000 = 40000
        {8, 0.5, -48000, 16001, 32001},  // 64004 is clamped: 64000 + 16001 - 48000
        {8, 0.5, -48000, 16000, 32000},
        {8, 0.5, 48000, -16001, -32001},
        {0.5, 1, 0, 21845, 32767},      // 32767.5
        {0.5, 1, 0, 21844, 32766},
        {0.5, 1, 0, -21845, -32767},
        {0.5, 1, 0, -21846, -32767},    // -32769
        {0.5, 1, 0, -3, -4},            // -4.5
        {0.5, 1, 0.5, -3, -4},          // -4.0
        {0.5, 1, -0.25, 3, 4},          // 4.25
        {-0.5, 0.5, 0, -32768, -24576},
        {0, 0, 0, -32768, -32767},
        {0, 0, 0, 32767, 32767},
        {4095, 8, -40000, 1, -7239},    // weight 32760: 32760 + 1 - 40000
        {4095, 8, -40000, 2, 24002},    // 65520 is clamped: 64000 + 2 - 40000
        {1.0 / 4096, 1, 0, -1, -1},     // -1 - 2^-12
    };
    for (const Case& c : cases) {
        plv::EnhanceParams p{1.0, c.offset, c.sharp, {}};
        p.kernel[0] = c.kernel0;
        const bool exact = plv::enhanceTakesExactForm(p);
        std::vector<int16_t> source(W * H, 0);
        for (const int x : {0, 500, 1019, 1023})
            for (const int y : {0, 300, 639}) source[static_cast<std::size_t>(y) * W + x] = c.value;
        for (plv::KernelForm simd : enhanceForms()) {
            std::vector<int16_t> out(source.size(), 7);
            plv::enhanceFast(source.data(), out.data(), W, H, p, simd);
            for (const int x : {0, 500, 1019, 1023})
                for (const int y : {0, 300, 639})
                    EXPECT_EQ(out[static_cast<std::size_t>(y) * W + x], c.expected)
                        << "Kernel[0] " << c.kernel0 << " Sharp " << c.sharp << " offset " << c.offset << " value "
                        << c.value << " at " << x << "," << y << " simd " << simd << " exact " << exact;
        }
        expectEveryFormMatches(source, W, H, p, "boundary case");
    }
}

// Random binary-fraction rows, small and large, against the plain filter
// on every kind of plane, the border rows and columns and a larger card
// included.
TEST(EnhanceExactForm, RandomBinaryFractionRowsMatchThePlainFilter) {
    std::mt19937 rng(2024);
    auto fraction = [&](int maxShift, int maxNumerator) {
        const int shift = static_cast<int>(rng() % (maxShift + 1));
        const int n = static_cast<int>(rng() % (2 * maxNumerator + 1)) - maxNumerator;
        return std::ldexp(static_cast<double>(n), -shift);
    };
    int exactRows = 0;
    int round = 0;
    for (const plvtest::PlaneKind kind : plvtest::kAllPlaneKinds) {
        for (int r = 0; r < 6; ++r, ++round) {
            const bool larger = round % 10 == 9;
            const int w = larger ? 1031 : W, h = larger ? 643 : H;
            const std::vector<int16_t> source = plvtest::randomPlane(rng, w, h, kind);
            plv::EnhanceParams p{};
            p.gain = 1.0;
            // Small weights rarely reach the clamp; large ones, with few
            // taps, often do.
            const bool large = r % 3 == 2;
            p.sharp = large ? fraction(3, 64) : fraction(6, 16);
            p.offset = r % 2 == 0 ? 0.0 : fraction(4, 4000);
            for (double& k : p.kernel) k = rng() % (large ? 4 : 3) == 0 ? fraction(6, large ? 512 : 32) : 0.0;
            if (large) for (int k = 0; k < plv::kKernelTaps; ++k) if (rng() % 2) p.kernel[k] = 0.0;
            exactRows += plv::enhanceTakesExactForm(p) ? 1 : 0;
            expectEveryFormMatches(source, w, h, p, "round " + std::to_string(round));
        }
    }
    EXPECT_GE(exactRows, round * 2 / 3) << "the rows should mostly take the integer form";
}


// Rows that stay with the double arithmetic, their weights small enough
// that no response can reach the clamp (the vector form's shorter finish)
// and just beyond, with gains and offsets that drive the results into
// both bounds, on every kind of plane.
TEST(EnhanceFast, SmallAndLargeResponsesMatchThePlainFilter) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int round = 0;
    for (const plvtest::PlaneKind kind : plvtest::kAllPlaneKinds) {
        for (int r = 0; r < 4; ++r, ++round) {
            const std::vector<int16_t> source = plvtest::randomPlane(rng, W, H, kind);
            plv::EnhanceParams p{};
            const double gains[] = {1.0, 1.02, -0.7, 3000.0};
            p.gain = gains[r];
            p.offset = r == 3 ? unit(rng) * 1e6 : unit(rng) * 500.0 + 0.1;
            p.sharp = 0.3 + 0.01 * round;
            double magnitude = 0.0;
            for (double& k : p.kernel) {
                k = rng() % 4 == 0 ? 0.0 : unit(rng);
                magnitude += std::fabs(k * p.sharp);
            }
            // Scale the weights to a response bound of 0.9, 0.98 or 2.5
            // times half the clamp.
            const double bound[] = {0.9, 0.98, 2.5, 0.5};
            const double scale = bound[r] * 32000.0 / 32768.0 / magnitude;
            for (double& k : p.kernel) k *= scale;
            ASSERT_FALSE(plv::enhanceTakesExactForm(p));
            expectEveryFormMatches(source, W, H, p, "round " + std::to_string(round));
        }
    }
}

}  // namespace
