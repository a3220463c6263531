// The panel decoder and the dot places: the decoder reads back exactly what
// the packing wrote, and notices dot patterns the packing cannot make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/panel_format.h"
#include "pipeline/stage_kernels.h"

namespace {

constexpr int W = 1024;
constexpr int H = 640;

TEST(DotPosition, PlacesOfTheLayout) {
    struct Case {
        int x, r, p, byte;
        uint8_t mask;
    };
    const Case cases[] = {
        {1023, 0, 0, 24, 0x80},   {1023, 8, 0, 25, 0x80},   {1023, 7, 0, 24, 0x01},
        {1023, 0, 2, 216, 0x80},  {1023, 16, 0, 28, 0x80},  {1023, 287, 0, 93, 0x01},
        {1023, 288, 0, 2, 0x80},  {1023, 304, 0, 6, 0x80},  {1023, 671, 0, 95, 0x01},
        {1023, 671, 7, 767, 0x01}, {0, 0, 0, 785664 + 24, 0x80}, {1022, 0, 0, 768 + 24, 0x80},
        {0, -1, 0, -1, 0},        {0, 672, 0, -1, 0},       {1024, 0, 0, -1, 0},
        {0, 0, 8, -1, 0},
    };
    for (const Case& c : cases) {
        const plv::DotPosition d = plv::dotPosition(c.x, c.r, c.p);
        EXPECT_EQ(d.byteOffset, c.byte) << c.x << " " << c.r << " " << c.p;
        EXPECT_EQ(d.mask, c.mask) << c.x << " " << c.r << " " << c.p;
    }
}

// A plane of whole levels (128 x q) packs without error diffusion, so the
// decoder must give back every level, for every shift; a negative shift
// loses the rows it moves off the panel, which read as no ink.
class DecodeRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(DecodeRoundTrip, ReadsBackWhatThePackingWrote) {
    const int shift = GetParam();
    std::mt19937 rng(static_cast<unsigned>(shift) + 1);
    std::vector<uint8_t> levels(W * H);
    std::vector<int16_t> plane(W * H);
    for (std::size_t i = 0; i < plane.size(); ++i) {
        levels[i] = static_cast<uint8_t>(rng() % 128);
        plane[i] = static_cast<int16_t>(128 * levels[i]);
    }
    CNewRaster engine;
    std::vector<uint8_t> panel(plv::kPanelBytes);
    // The engine truncates the offset towards zero.
    float yOffset = static_cast<float>(shift) + (shift < 0 ? -0.5f : 0.5f);
    ASSERT_TRUE(engine.convertK(plane.data(), panel.data(), 0, &yOffset));
    for (int y = 0; y < -shift; ++y)
        for (int x = 0; x < W; ++x) levels[static_cast<std::size_t>(y) * W + x] = 0;

    const plv::DecodedPanel d = plv::decodePanel(panel.data(), shift);
    EXPECT_TRUE(d.consistent);
    ASSERT_EQ(d.level, levels);
    for (int line = 0; line < plv::kPanelColumns; ++line) {
        const int x = plv::kPanelColumns - 1 - line;
        for (int p = 0; p < plv::kSubPlanes; ++p) {
            int n = 0;
            for (int y = std::max(0, -shift); y < H; ++y) n += (plv::subPlaneMask(levels[static_cast<std::size_t>(y) * W + x]) >> p) & 1;
            ASSERT_EQ(d.dotCount[line][p], n) << line << " " << p;
            ASSERT_EQ(d.loadValue[line][p], plv::loadCompensation(static_cast<uint32_t>(n), engine.ParasiticResistance));
        }
    }
    // Read with another shift, the dots no longer fit.
    EXPECT_FALSE(plv::decodePanel(panel.data(), shift == 0 ? 1 : shift - 1).consistent);
}

INSTANTIATE_TEST_SUITE_P(Shifts, DecodeRoundTrip, ::testing::Values(-32, -5, -1, 0, 1, 17, 32));

TEST(DecodePanel, NoticesPatternsThePackingCannotMake) {
    std::vector<int16_t> plane(W * H, 128 * 5);
    CNewRaster engine;
    std::vector<uint8_t> packed(plv::kPanelBytes);
    float yOffset = 3.0f;
    ASSERT_TRUE(engine.convertK(plane.data(), packed.data(), 0, &yOffset));
    ASSERT_TRUE(plv::decodePanel(packed.data(), 3).consistent);

    auto flipped = [&](int byte, uint8_t mask) {
        std::vector<uint8_t> panel = packed;
        panel[static_cast<std::size_t>(byte)] ^= mask;
        return plv::decodePanel(panel.data(), 3).consistent;
    };
    const plv::DotPosition every = plv::dotPosition(500, 100, plv::kEverySubPlane);
    EXPECT_FALSE(flipped(every.byteOffset, every.mask));          // a pixel without its every-pixel dot
    const plv::DotPosition above = plv::dotPosition(500, 1, 0);
    EXPECT_FALSE(flipped(above.byteOffset, above.mask));          // a dot above the shifted rows
    const plv::DotPosition below = plv::dotPosition(500, 660, 7);
    EXPECT_FALSE(flipped(below.byteOffset, below.mask));          // a dot below them
    EXPECT_FALSE(flipped(plv::kLineBytes * 7 + 8, 0x10));         // a dot in a unit without rows
    const plv::DotPosition level = plv::dotPosition(500, 100, 0);
    EXPECT_TRUE(flipped(level.byteOffset, level.mask));           // another level is still a level
}

TEST(DecodePanel, RefusesWhatItCannotRead) {
    std::vector<uint8_t> panel(plv::kPanelBytes, 0);
    EXPECT_FALSE(plv::decodePanel(nullptr).consistent);
    const plv::DecodedPanel d = plv::decodePanel(panel.data(), 33);
    EXPECT_FALSE(d.consistent);
    EXPECT_TRUE(d.level.empty());
    EXPECT_TRUE(plv::decodePanel(panel.data(), -33).level.empty());
    EXPECT_FALSE(plv::decodePanel(panel.data(), -1).consistent);
    EXPECT_FALSE(plv::decodePanel(panel.data(), 0).consistent);  // no every-pixel dots at all
}

}  // namespace
