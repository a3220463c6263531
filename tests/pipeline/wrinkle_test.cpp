#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/wrinkle.h"
#include "support/card_fixtures.h"
#include "support/fixtures.h"
#include "support/kernel_forms.h"

namespace {

constexpr int kW = 1024;
constexpr int kH = 640;

using Card = std::vector<uint8_t>;

// Paints the rectangle [x0, x0 + w) x [y0, y0 + h) of a card of width `width`.
void fillRect(Card& card, int width, int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            uint8_t* p = &card[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
}

Card whiteWith(int x0, int y0, int w, int h, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0) {
    Card card = plvtest::solidCard(255, 255, 255);
    fillRect(card, kW, x0, y0, w, h, r, g, b);
    return card;
}

struct ScoreCase {
    const char* name;
    std::function<Card()> card;
    double score;
    bool active;
};

class WrinkleScoreExamples : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(WrinkleScoreExamples, ScoreAndCompensation) {
    const ScoreCase& c = GetParam();
    CNewRaster e;
    const Card card = c.card();
    const double score = e.wrinkleScore(card.data());
    EXPECT_EQ(score, c.score);
    e.setWrinkleValues(score);
    EXPECT_EQ(e.wrinkleActive, c.active);
}

INSTANTIATE_TEST_SUITE_P(
    DefaultCard, WrinkleScoreExamples,
    ::testing::Values(
        ScoreCase{"AllWhite", [] { return plvtest::solidCard(255, 255, 255); }, 0.0, false},
        ScoreCase{"Black256AtCorner", [] { return whiteWith(0, 0, 256, 256); }, 256.0, true},
        ScoreCase{"Black224AtCorner", [] { return whiteWith(0, 0, 224, 224); }, 224.0, false},
        // Its edge blocks hold only half a block's width of dark pixels.
        ScoreCase{"Black256MovedBy16", [] { return whiteWith(16, 16, 256, 256); }, 224.0, false},
        ScoreCase{"Black256MovedBy17", [] { return whiteWith(17, 17, 256, 256); }, 224.0, false},
        // The blue bytes alone make the blocks dark.
        ScoreCase{"PureYellowSquare", [] { return whiteWith(0, 0, 256, 256, 255, 255, 0); }, 256.0, true},
        ScoreCase{"PureCyanSquare", [] { return whiteWith(64, 64, 288, 288, 0, 255, 255); }, 288.0, true},
        // Limited by the 20 block rows.
        ScoreCase{"AllBlack", [] { return plvtest::solidCard(0, 0, 0); }, 640.0, true},
        ScoreCase{"AllPureYellow", [] { return plvtest::solidCard(255, 255, 0); }, 640.0, true},
        // Blocks of the last block row or column are never a starting corner.
        ScoreCase{"OnlyInLastBlockRow", [] { return whiteWith(320, 608, 32, 32); }, 0.0, false},
        ScoreCase{"OnlyInLastBlockColumn", [] { return whiteWith(992, 320, 32, 32); }, 0.0, false},
        ScoreCase{"WholeLastBlockRow", [] { return whiteWith(0, 608, 1024, 32); }, 0.0, false},
        // A lone dark block elsewhere is a square of one block.
        ScoreCase{"LoneBlock", [] { return whiteWith(320, 320, 32, 32); }, 32.0, false},
        // A square that runs into the last block column still counts that
        // column, and one that runs into the last row that row.
        ScoreCase{"SquareAtRightEdge", [] { return whiteWith(768, 64, 256, 256); }, 256.0, true},
        ScoreCase{"SquareAtBottomRightCorner", [] { return whiteWith(736, 352, 288, 288); }, 288.0, true},
        // The narrower side of a rectangle bounds the square.
        ScoreCase{"WideBand", [] { return whiteWith(0, 96, 1024, 128); }, 128.0, false},
        // Two touching squares of different bytes do not add up.
        ScoreCase{"RedAndBlueSquaresSideBySide",
                  [] {
                      Card card = whiteWith(0, 0, 160, 160, 0, 255, 255);
                      fillRect(card, kW, 160, 0, 160, 160, 255, 255, 0);
                      return card;
                  },
                  160.0, false}),
    [](const ::testing::TestParamInfo<ScoreCase>& info) { return std::string(info.param.name); });

TEST(WrinkleScore, DarkMeansBelowTheTruncatedThreshold) {
    CNewRaster e;
    // Byte 24 is below 25 and dark; 25 is not.
    EXPECT_EQ(e.wrinkleScore(whiteWith(0, 0, 256, 256, 24, 255, 255).data()), 256.0);
    EXPECT_EQ(e.wrinkleScore(whiteWith(0, 0, 256, 256, 25, 255, 255).data()), 0.0);
    // The threshold is truncated: 25.9 still means below 25.
    e.WrinkleDarkThreshold = 25.9;
    EXPECT_EQ(e.wrinkleScore(whiteWith(0, 0, 256, 256, 25, 255, 255).data()), 0.0);
    e.WrinkleDarkThreshold = 26.0;
    EXPECT_EQ(e.wrinkleScore(whiteWith(0, 0, 256, 256, 25, 255, 255).data()), 256.0);
    // Nothing is below 0; everything is below 256; NaN counts as 0.
    e.WrinkleDarkThreshold = 0.0;
    EXPECT_EQ(e.wrinkleScore(plvtest::solidCard(0, 0, 0).data()), 0.0);
    e.WrinkleDarkThreshold = 256.0;
    EXPECT_EQ(e.wrinkleScore(plvtest::solidCard(255, 255, 255).data()), 640.0);
    e.WrinkleDarkThreshold = 1e300;
    EXPECT_EQ(e.wrinkleScore(plvtest::solidCard(255, 255, 255).data()), 640.0);
    e.WrinkleDarkThreshold = -1e300;
    EXPECT_EQ(e.wrinkleScore(plvtest::solidCard(0, 0, 0).data()), 0.0);
}

TEST(WrinkleScore, BlockIsDarkFromHalfItsPixels) {
    CNewRaster e;
    // A 2 x 2 block square whose every block has exactly 512 dark pixels
    // (the left half of each), then one pixel fewer in one block.
    Card card = plvtest::solidCard(255, 255, 255);
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 2; ++bx) fillRect(card, kW, 64 + bx * 32, 64 + by * 32, 16, 32, 0, 0, 0);
    EXPECT_EQ(e.wrinkleScore(card.data()), 64.0);
    fillRect(card, kW, 96, 96, 1, 1, 255, 255, 255);
    EXPECT_EQ(e.wrinkleScore(card.data()), 32.0);
}

TEST(WrinkleScore, OnlyWholeBlocksOfWiderCardsCount) {
    // 1050 x 660: rows of 3150 bytes; the 26 columns and 20 rows beyond the
    // block grid are never examined.
    const int w = 1050;
    const int h = 660;
    CNewRaster e;
    e.SetCardSize(w, h);
    Card card = plvtest::solidCard(255, 255, 255, w, h);
    fillRect(card, w, 1024, 0, 26, h, 0, 0, 0);
    fillRect(card, w, 0, 640, w, 20, 0, 0, 0);
    EXPECT_EQ(e.wrinkleScore(card.data()), 0.0);
    fillRect(card, w, 0, 0, 256, 256, 0, 0, 0);
    EXPECT_EQ(e.wrinkleScore(card.data()), 256.0);
}

TEST(WrinkleScore, MissingBlockMapReachesTheCaller) {
    CNewRaster e;
    plvtest::MessageLog log(e);
    const Card card = plvtest::solidCard(0, 0, 0);
    e.failAllocationAfter(0);
    EXPECT_THROW(e.wrinkleScore(card.data()), bool);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(e.wrinkleScore(card.data()), 640.0);
}

// The forms of the block maps this machine runs: the portable one and,
// where the processor has it, the vector one.
std::vector<plv::KernelForm> mapForms() { return plvtest::kernelForms(plv::darkBlockMapsForm); }

// The block maps of every form against a count per byte, on noise and on
// the test cards, with thresholds at the ends of the byte range and around
// the middle.
TEST(WrinkleBlockMaps, MatchAPlainCountOnNoiseAndCards) {
    std::mt19937 rng(7);
    struct Case {
        int w, h;
        Card card;
    };
    std::vector<Case> cases;
    for (const auto& size : {std::pair<int, int>{96, 64}, std::pair<int, int>{1050, 70}}) {
        Card card(static_cast<std::size_t>(size.first) * size.second * 3);
        for (uint8_t& v : card) v = static_cast<uint8_t>(rng());
        cases.push_back({size.first, size.second, card});
    }
    cases.push_back({kW, kH, plvtest::idCard()});
    cases.push_back({kW, kH, plvtest::darkPhotoCard()});
    for (const Case& k : cases) {
        const int bw = k.w / 32;
        const int bh = k.h / 32;
        for (int threshold : {-5, 0, 1, 25, 100, 127, 128, 129, 200, 255, 256, 1000}) {
            std::vector<uint8_t> plain(plv::wrinkleBlockMapBytes(k.w, k.h));
            for (int c = 0; c < 3; ++c)
                for (int by = 0; by < bh; ++by)
                    for (int bx = 0; bx < bw; ++bx) {
                        int count = 0;
                        for (int y = by * 32; y < by * 32 + 32; ++y)
                            for (int x = bx * 32; x < bx * 32 + 32; ++x)
                                count += k.card[(static_cast<std::size_t>(y) * k.w + x) * 3 + c] < threshold;
                        plain[static_cast<std::size_t>(c) * bw * bh + by * bw + bx] = count >= 512 ? 1 : 0;
                    }
            for (const plv::KernelForm simd : mapForms()) {
                std::vector<uint8_t> maps(plain.size(), 9);
                plv::darkBlockMaps(k.card.data(), k.w, k.h, threshold, maps.data(), simd);
                EXPECT_EQ(maps, plain) << k.w << " x " << k.h << " threshold " << threshold << " simd " << simd;
            }
        }
    }
}

TEST(WrinkleBlockMaps, SquareGrowthOnSmallMaps) {
    // 4 x 3 blocks; '#' dark.
    struct MapCase {
        const char* rows[3];
        int side;
    };
    const MapCase cases[] = {
        {{"....", "....", "...."}, 0},
        {{"#...", "....", "...."}, 1},
        {{"##..", "##..", "...."}, 2},
        // Grows to the last row: side 3 with the last row counted.
        {{"###.", "###.", "###."}, 3},
        {{".###", ".###", ".###"}, 3},
        {{"####", "####", "####"}, 3},
        // The missing corner of the next square stops it at 2.
        {{"###.", "###.", "##.."}, 2},
        {{"...#", "...#", "####"}, 0},
    };
    for (const MapCase& c : cases) {
        std::vector<uint8_t> map;
        for (const char* row : c.rows)
            for (const char* p = row; *p; ++p) map.push_back(*p == '#');
        EXPECT_EQ(plv::largestDarkSquare(map.data(), 4, 3), c.side) << c.rows[0] << "|" << c.rows[1] << "|" << c.rows[2];
    }
    // A grid of one block row or column has no starting corner.
    const uint8_t one[4] = {1, 1, 1, 1};
    EXPECT_EQ(plv::largestDarkSquare(one, 4, 1), 0);
    EXPECT_EQ(plv::largestDarkSquare(one, 1, 4), 0);
}

// ---- Compensation values

TEST(WrinkleValues, DefaultSettingsSwitchOnAboveTheSizeThreshold) {
    CNewRaster e;
    e.setWrinkleValues(256.0);
    EXPECT_TRUE(e.wrinkleActive);
    EXPECT_EQ(e.wrinkleFloor, 38.75f);
    EXPECT_EQ(e.wrinkleKnee, 77.5f);
    EXPECT_EQ(e.wrinkleCoefA, 38.75f / 6006.25f);
    EXPECT_EQ(e.wrinkleCoefB, 0.0f);
    EXPECT_EQ(e.wrinkleCoefC, 38.75f);

    // Strictly greater: a score equal to the threshold leaves it off.
    e.setWrinkleValues(250.0);
    EXPECT_FALSE(e.wrinkleActive);
    EXPECT_EQ(e.wrinkleCoefA, 0.0f);
    EXPECT_EQ(e.wrinkleCoefB, 1.0f);
    EXPECT_EQ(e.wrinkleCoefC, 0.0f);
    EXPECT_EQ(e.wrinkleKnee, 0.0f);
    EXPECT_EQ(e.wrinkleFloor, 0.0f);

    e.WrinkleSizeThreshold = 256.0;
    e.setWrinkleValues(e.wrinkleScore(whiteWith(0, 0, 256, 256).data()));
    EXPECT_FALSE(e.wrinkleActive);
}

TEST(WrinkleValues, FloorKneeAndCoefficientsRoundAsFloats) {
    struct ValueCase {
        double appliedScale;
        double xFactor;
        float floor, knee, coefA, coefB;
    };
    // The second case tells a single-precision coefB from one worked out
    // in double precision.
    const ValueCase cases[] = {
        {0.85, 1.0, 0x1.36p+5f, 0x1.36p+6f, 0x1.a6d01ap-8f, 0.0f},
        {0.123, 1.1, 0x1.c0451ep+7f, 0x1.ed18d4p+8f, 0x1.e34c42p-11f, 0x1.745d1p-4f},
        {0.6, 0.7, 0x1.9ap+6f, 0x1.1fp+7f, 0x1.463648p-8f, -0x1.b6db7p-2f},
    };
    for (const ValueCase& c : cases) {
        CNewRaster e;
        e.WrinkleAppliedScale = c.appliedScale;
        e.WrinkleXfactor = c.xFactor;
        e.setWrinkleValues(1000.0);
        EXPECT_TRUE(e.wrinkleActive);
        EXPECT_EQ(e.wrinkleFloor, c.floor) << c.appliedScale;
        EXPECT_EQ(e.wrinkleCoefC, c.floor) << c.appliedScale;
        EXPECT_EQ(e.wrinkleKnee, c.knee) << c.appliedScale;
        EXPECT_EQ(e.wrinkleCoefA, c.coefA) << c.appliedScale;
        EXPECT_EQ(e.wrinkleCoefB, c.coefB) << c.appliedScale;
    }
}

TEST(WrinkleValues, RemapLiftsDarkBytesToTheFloorAndMeetsTheKnee) {
    CNewRaster e;
    e.setWrinkleValues(640.0);
    const auto remap = [&](float v) { return (v * e.wrinkleCoefA + e.wrinkleCoefB) * v + e.wrinkleCoefC; };
    EXPECT_EQ(remap(0.0f), 38.75f);
    EXPECT_EQ(static_cast<int>(remap(50.0f)), 54);
    EXPECT_EQ(static_cast<int>(remap(77.0f)), 77);
}

}  // namespace
