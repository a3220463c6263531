// The thermal smear compensation: the heat model's worked example, the sink,
// the spread, the last cell, negative heat, and the fast form against the
// plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/stage_kernels.h"
#include "support/fixtures.h"
#include "support/kernel_forms.h"

namespace {

constexpr int W = 1024;
constexpr int H = 640;

class SmearTest : public ::testing::Test {
protected:
    SmearTest() : source(W * H, 0), destination(W * H, -7) {}
    int16_t& src(int x, int y) { return source[static_cast<std::size_t>(y) * W + x]; }
    int16_t dst(int x, int y) const { return destination[static_cast<std::size_t>(y) * W + x]; }
    void fillRows(int y0, int y1, int16_t value) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < W; ++x) src(x, y) = value;
    }
    void run(double hgf, double hlf = 0, double sgf = 0, double slf = 0, double spread = 0) {
        engine.thermalSmear(source.data(), destination.data(), hgf, hlf, sgf, slf, spread);
    }

    CNewRaster engine;
    std::vector<int16_t> source;
    std::vector<int16_t> destination;
};

// HGF 2048 moves the heat 0.09375 of the way to the line's mean: 150,
// 285.9375, 409.130859375, 520.7748...
TEST_F(SmearTest, WorkedExample) {
    fillRows(0, 5, 1600);
    run(2048);
    const int16_t expected[] = {1600, 1600, 1450, 1315, 1191, 1080};
    for (int y = 0; y <= 5; ++y)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(dst(1023 - i, y), expected[i]) << "row " << y << " column " << 1023 - i;
    EXPECT_EQ(dst(1000, 6), 0);  // the next cell holds no heat without spread
}

TEST_F(SmearTest, NoGatherLeavesThePlaneRaisedToZero) {
    std::mt19937 rng(3);
    for (auto& v : source) v = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
    run(0, 900, 800, 700, 0.2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int16_t s = src(x, y);
            ASSERT_EQ(dst(x, y), x == W - 1 ? s : (s < 0 ? 0 : s)) << x << "," << y;
        }
}

// Loss 0.5 (HLF 32768), sink gain 1 (SGF 2048): the heat that leaves goes
// to the sink, whose level (sink / 32) holds back the next loss; with SLF
// 32768 the sink keeps half of itself.
TEST_F(SmearTest, SinkHoldsBackTheLoss) {
    fillRows(0, 5, 1600);
    run(2048, 32768, 2048, 0);
    EXPECT_EQ(dst(1021, 0), 1525);  // heat 150 - 75
    EXPECT_EQ(dst(1020, 0), 1490);  // heat 110.15625
    EXPECT_EQ(dst(1019, 0), 1474);  // heat 126.599...
    run(2048, 32768, 2048, 32768);
    EXPECT_EQ(dst(1020, 0), 1490);
    EXPECT_EQ(dst(1019, 0), 1473);  // heat 127.185...: the kept sink
}

// Spread 0.25: each cell keeps half its heat and takes a quarter from each
// neighbour as they stood before the pass.
TEST_F(SmearTest, SpreadUsesTheNeighboursOldHeat) {
    fillRows(0, 5, 1600);
    fillRows(6, 11, 1000);
    run(2048, 0, 0, 0, 0.25);
    EXPECT_EQ(dst(1021, 0), 1502);   // 150 / 2 + 93.75 / 4 = 98.4375
    EXPECT_EQ(dst(1021, 6), 916);    // 93.75 / 2 + 150 / 4 = 84.375
    EXPECT_EQ(dst(1021, 12), 0);     // 23.4375 of heat on an empty cell
    EXPECT_EQ(dst(1022, 6), 1000);   // the first line is never reduced
}

// Rows 636 to 639 share the last cell with two rows beyond the card; the
// mean still divides by six.
TEST_F(SmearTest, LastCellDividesBySix) {
    fillRows(630, 639, 600);
    run(2048);
    EXPECT_EQ(dst(1021, 635), 544);  // full cell: heat 56.25
    EXPECT_EQ(dst(1021, 636), 563);  // mean 400: heat 37.5
    EXPECT_EQ(dst(1021, 639), 563);
}

TEST_F(SmearTest, NegativeHeatRaisesThePixels) {
    for (int y = 0; y <= 5; ++y) {
        for (int x = 0; x < W; ++x) src(x, y) = 1000;
        src(1022, y) = -1600;  // heat -150 after this line
        src(1023, y) = -5;
    }
    for (int y = 6; y <= 11; ++y) {
        src(1022, y) = -32000;  // heat -3000
        src(1021, y) = 32767;
    }
    run(2048);
    EXPECT_EQ(dst(1023, 0), -5);  // the last column is copied as it is
    EXPECT_EQ(dst(1022, 0), 0);
    EXPECT_EQ(dst(1021, 0), 1150);
    EXPECT_EQ(dst(1021, 6), 32767);  // 35767 is held, not wrapped
}

TEST(SmearRefusal, SmallCardLeavesTheDestination) {
    CNewRaster engine;
    engine.SetCardSize(W, 600);
    std::vector<int16_t> source(W * H, 5), destination(W * H, -1);
    engine.thermalSmear(source.data(), destination.data(), 2048, 0, 0, 0, 0);
    EXPECT_EQ(destination, std::vector<int16_t>(W * H, -1));
}

// The fast model against the plain one, on random planes and parameters.
TEST(SmearFast, MatchesThePlainModelBitForBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> param(0.0, 4000.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Size {
        int w, h;
    };
    int round = 0;
    for (const Size size : {Size{W, H}, Size{1029, 642}}) {
        std::vector<int16_t> source(static_cast<std::size_t>(size.w) * size.h);
        std::vector<int16_t> plain(source.size(), 0), fast(source.size(), 0);
        std::vector<float> tableStorage(plv::smearTableBytes(size.w) / sizeof(float) + 16, 3.0e9f);
        float* table = tableStorage.data();
        table += (64 - reinterpret_cast<std::uintptr_t>(table) % 64) % 64 / sizeof(float);
        for (int n = 0; n < 4; ++n, ++round) {
            for (auto& v : source) {
                const unsigned r = rng();
                v = static_cast<int16_t>(r % 11 == 0 ? (r & 1 ? 32767 : -32768) : static_cast<int>(r % 20000) - 2000);
            }
            plv::SmearParams p{param(rng), param(rng) * 10, param(rng), param(rng) * 16, (rng() % 100) / 200.0};
            if (round == 3) p = plv::SmearParams{nan, 100, 100, 100, 0.1};
            if (round == 5) p = plv::SmearParams{1e30, inf, -inf, 1e6, -3.0};
            if (round == 6) p = plv::SmearParams{65536, 65536, 65536, 65536, 0.5};
            plv::thermalSmearReference(source.data(), plain.data(), size.w, size.h, p);
            plv::thermalSmearFast(source.data(), fast.data(), size.w, size.h, p);
            ASSERT_EQ(plain, fast) << "round " << round;
            std::fill(fast.begin(), fast.end(), 0);
            plv::thermalSmearFast(source.data(), fast.data(), size.w, size.h, p, plv::KernelForm::Portable);
            ASSERT_EQ(plain, fast) << "portable, round " << round;
            std::fill(fast.begin(), fast.end(), 0);
            plv::thermalSmearFast(source.data(), fast.data(), size.w, size.h, p, plv::loadedFormCeiling(), table);
            ASSERT_EQ(plain, fast) << "whole plane, round " << round;
            // In place: each pixel is read before it is written.
            std::vector<int16_t> inPlace = source;
            plv::thermalSmearFast(inPlace.data(), inPlace.data(), size.w, size.h, p);
            for (int y = 0; y < plv::kPanelImageRows; ++y)
                for (int x = 0; x < size.w; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * size.w + x;
                    ASSERT_EQ(plain[i], inPlace[i]) << "in place, round " << round << " at " << x << "," << y;
                }
        }
    }
}

// The fast model splits the columns into tiles that start where the plane's
// cache lines do, so the tiles move with the plane's address; narrow tiles
// at either end are run within a window of the row. Planes at every kind of
// address, narrow and wide, in place and apart, against the plain model.
TEST(SmearFast, TilesAtAnyAddressMatchThePlainModel) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> param(0.0, 4000.0);
    const std::vector<plv::KernelForm> forms = plvtest::kernelForms(plv::smearForm);
    const struct {
        int width, offset;
    } cases[] = {{2, 0},  {20, 3},  {31, 0},  {32, 0},  {33, 1},  {33, 31}, {63, 17},
                 {64, 0}, {100, 5}, {97, 16}, {1024, 1}, {1024, 13}, {1025, 30}};
    for (const auto& c : cases) {
        const std::size_t count = static_cast<std::size_t>(c.width) * H;
        std::vector<int16_t> storage(count + 32);
        int16_t* source = storage.data() + c.offset;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned r = rng();
            source[i] = static_cast<int16_t>(r % 13 == 0 ? (r & 1 ? 32767 : -32768) : static_cast<int>(r % 20000) - 2000);
        }
        const plv::SmearParams p{param(rng), param(rng) * 10, param(rng), param(rng) * 16, (rng() % 100) / 200.0};
        std::vector<int16_t> plain(count, 0);
        plv::thermalSmearReference(source, plain.data(), c.width, H, p);
        // Without a table the forms work in tiles, with one over the whole
        // plane; the table comes dirty, as the engine's working memory does.
        std::vector<float> tableStorage(plv::smearTableBytes(c.width) / sizeof(float) + 16, -7.5f);
        float* table = tableStorage.data();
        table += (64 - reinterpret_cast<std::uintptr_t>(table) % 64) % 64 / sizeof(float);
        for (const plv::KernelForm simd : forms)
            for (float* withTable : {static_cast<float*>(nullptr), table}) {
                const char* how = withTable ? " whole plane" : " tiles";
                std::vector<int16_t> apart(count + 32, 0x5A5A);
                int16_t* out = apart.data() + (c.offset * 7 + 3) % 32;
                plv::thermalSmearFast(source, out, c.width, H, p, simd, withTable);
                ASSERT_TRUE(std::equal(plain.begin(), plain.end(), out))
                    << "width " << c.width << " offset " << c.offset << " " << simd << how;
                std::vector<int16_t> inPlace = storage;
                plv::thermalSmearFast(inPlace.data() + c.offset, inPlace.data() + c.offset, c.width, H, p, simd,
                                      withTable);
                ASSERT_TRUE(std::equal(plain.begin(), plain.end(), inPlace.begin() + c.offset))
                    << "in place, width " << c.width << " offset " << c.offset << " " << simd << how;
            }
    }
}

}  // namespace
