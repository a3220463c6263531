// The enhancement filter: gain and offset, the response clamp, the border
// rule, the order of the products, and the fast form against the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/stage_kernels.h"
#include "support/fixtures.h"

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
        std::vector<int16_t> plain(source.size()), fast(source.size());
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
            plv::enhanceReference(source.data(), plain.data(), size.w, size.h, p);
            plv::enhanceFast(source.data(), fast.data(), size.w, size.h, p);
            ASSERT_EQ(plain, fast) << "round " << round << " card " << size.w << "x" << size.h;
            std::fill(fast.begin(), fast.end(), 0);
            plv::enhanceFast(source.data(), fast.data(), size.w, size.h, p, false);
            ASSERT_EQ(plain, fast) << "portable, round " << round << " card " << size.w << "x" << size.h;
            // In place: the filter keeps the rows it still needs.
            for (bool simd : {true, false}) {
                fast = source;
                plv::enhanceFast(fast.data(), fast.data(), size.w, size.h, p, simd);
                ASSERT_EQ(plain, fast) << "in place, simd " << simd << ", round " << round;
            }
        }
    }
}

}  // namespace
