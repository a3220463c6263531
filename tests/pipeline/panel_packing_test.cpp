// The panel packing: levels, sub-planes, dot places and load values, the
// noise and error diffusion arithmetic, the vertical offset, set_pixel's
// refusals, and the fast packing against packing through set_pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "engine/worker_pool.h"
#include "pipeline/panel_format.h"
#include "pipeline/stage_kernels.h"
#include "support/fixtures.h"
#include "support/kernel_forms.h"

namespace {

// Packs planes of signed 16-bit values into a one-bit dot panel and checks the result byte by
// byte, through the decoder, or against a slower reference. The fixture holds engine, plane, panel
// and offset, and a test fills the plane, calls pack() and then reads dots and load values.
// Packing changes its inputs: diffused error is stored back into the plane, and an offset beyond
// the limits is written back held. So a test that needs the starting plane or offset again must
// keep a copy. The last two tests run the packing forms against the set_pixel route from identical
// planes.
constexpr int W = 1024;
constexpr int H = 640;

// The panel starts as 0xAA, so a byte that packing fails to write shows up as a wrong value and
// cannot pass for an empty one. The log is built from the engine and must stay declared after it,
// because members are initialised in declaration order.
class PackingTest : public ::testing::Test {
protected:
    PackingTest() : plane(W * H, 0), panel(plv::kPanelBytes, 0xAA), log(engine) {}
    int16_t& at(int x, int y) { return plane[static_cast<std::size_t>(y) * W + x]; }
    bool pack(int32_t noise = 0) { return engine.convertK(plane.data(), panel.data(), noise, &yOffset); }
    // x, r and p must lie inside the panel: for a place outside it dotPosition gives byte offset
    // -1, which would index before the vector. Here r is the row after the vertical shift, not the
    // plane's row.
    bool dot(int x, int r, int p) const {
        const plv::DotPosition d = plv::dotPosition(x, r, p);
        return (panel[d.byteOffset] & d.mask) != 0;
    }
    uint16_t load(int line, int p) const {
        const uint8_t* b = panel.data() + plv::kLineBytes * line + plv::kSubPlaneBytes * p;
        return static_cast<uint16_t>(b[0] << 8 | b[1]);
    }

    CNewRaster engine;
    std::vector<int16_t> plane;
    std::vector<uint8_t> panel;
    float yOffset = 0.0f;
    plvtest::MessageLog log;
};

TEST_F(PackingTest, EmptyPlaneHoldsOnlyTheEverySubPlane) {
    ASSERT_TRUE(pack());
    for (int line = 0; line < plv::kPanelColumns; ++line) {
        for (int p = 0; p < plv::kSubPlanes; ++p) {
            const uint8_t* record = panel.data() + plv::kLineBytes * line + plv::kSubPlaneBytes * p;
            // The every-pixel sub-plane carries a dot even at level 0, so all 640 are on and its
            // load value is the full 0xFFFF. Its dot bytes are skipped here and covered by the
            // decoder's count further down.
            if (p == plv::kEverySubPlane) {
                ASSERT_EQ(record[0], 0xFF);
                ASSERT_EQ(record[1], 0xFF);
                continue;
            }
            ASSERT_EQ(record[0], 0xEB) << line << " " << p;
            ASSERT_EQ(record[1], 0x84);
            for (int b = 2; b < plv::kSubPlaneBytes; ++b) ASSERT_EQ(record[b], 0) << line << " " << p << " " << b;
        }
    }
    const plv::DecodedPanel d = plv::decodePanel(panel.data());
    EXPECT_TRUE(d.consistent);
    EXPECT_EQ(d.dotCount[0][plv::kEverySubPlane], 640);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PackingTest, FullPlaneSetsEveryDotOfEverySubPlane) {
    // 16383 lies above the clamp's top of 16319 and packs as level 127, which sets all seven level
    // bits. With the every-pixel dot, each of the eight sub-planes is then full.
    std::fill(plane.begin(), plane.end(), 16383);
    ASSERT_TRUE(pack());
    const plv::DecodedPanel d = plv::decodePanel(panel.data());
    EXPECT_TRUE(d.consistent);
    for (int line = 0; line < plv::kPanelColumns; ++line)
        for (int p = 0; p < plv::kSubPlanes; ++p) {
            ASSERT_EQ(d.loadValue[line][p], 0xFFFF);
            ASSERT_EQ(d.dotCount[line][p], 640);
        }
    // The units without rows (2 to 10) and those of shifted rows 640 to
    // 671 (45, 47) stay empty.
    for (int p = 0; p < plv::kSubPlanes; ++p) {
        // A unit is two bytes, or 16 rows. Rows 0 to 287 take the even units from 12 on and rows
        // 288 to 671 the odd ones from 1 on, so row 640 falls in unit 1 + 2 x (640 - 288) / 16 =
        // 45 and row 656 in unit 47.
        const uint8_t* record = panel.data() + plv::kSubPlaneBytes * p;
        for (int unit : {2, 4, 6, 8, 10, 45, 47}) {
            EXPECT_EQ(record[2 * unit], 0) << "unit " << unit;
            EXPECT_EQ(record[2 * unit + 1], 0) << "unit " << unit;
        }
    }
}

// The finite cases follow 65535 x (1 - resistance x (1 - n / 640)), truncated. With 320 dots and
// 0.08 that is 65535 x 0.96 = 62913.6, giving 62913. A full column gives 65535, and fewer dots
// lower the value when the resistance is positive.
TEST(LoadCompensation, FollowsTheDotsThatAreOn) {
    EXPECT_EQ(plv::loadCompensation(0, 0.08), 60292);  // EB 84
    EXPECT_EQ(plv::loadCompensation(640, 0.08), 65535);
    EXPECT_EQ(plv::loadCompensation(320, 0.08), 62913);
    EXPECT_EQ(plv::loadCompensation(0, 0.0), 65535);
    EXPECT_EQ(plv::loadCompensation(0, -0.5), 32766);  // 98302.5: the low 16 bits of 98302
    EXPECT_EQ(plv::loadCompensation(0, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(plv::loadCompensation(100, std::numeric_limits<double>::infinity()), 0);
}

TEST_F(PackingTest, LoadValuesUseTheSetting) {
    engine.ParasiticResistance = 0.5;
    // The setting is changed before packing because the load values are formed during it. The
    // every-pixel sub-plane of this column still has 640 dots, so its load stays 65535 at any
    // finite resistance, while column 1022 shows the value for no dots.
    for (int y = 0; y < 320; ++y) at(1023, y) = 16383;  // line record 0: 320 dots in every sub-plane
    ASSERT_TRUE(pack());
    EXPECT_EQ(load(0, 0), plv::loadCompensation(320, 0.5));
    EXPECT_EQ(load(0, plv::kEverySubPlane), 65535);
    EXPECT_EQ(load(1, 0), plv::loadCompensation(0, 0.5));
}

// Column 1023 spreads no error, so its values pack exactly as
// (v + 64) / 128 after the clamp to 0..16319.
TEST_F(PackingTest, LevelBoundaries) {
    const struct {
        int16_t value;
        int level;
    } cases[] = {{0, 0},        {63, 0},       {64, 1},       {191, 1},     {192, 2},     {16191, 126},
                 {16192, 127},  {16319, 127},  {16383, 127},  {32767, 127}, {-5, 0},      {-32768, 0},
                 {1000, 8},     {8191, 64},    {2111, 16}};
    int y = 0;
    // One value per row in an otherwise zero plane, so no error arrives from the left. At the
    // edges, (63 + 64) / 128 truncates to 0 and (64 + 64) / 128 is 1, and likewise 16191 gives 126
    // and 16192 gives 127.
    for (const auto& c : cases) at(1023, y++) = c.value;
    ASSERT_TRUE(pack());
    const plv::DecodedPanel d = plv::decodePanel(panel.data());
    y = 0;
    for (const auto& c : cases) EXPECT_EQ(d.level[static_cast<std::size_t>(y++) * W + 1023], c.level) << c.value;
}

TEST_F(PackingTest, SubPlanesCarryTheLevelBits) {
    // Indexed by sub-plane, giving the level bit it carries. The 0 marks the every-pixel
    // sub-plane, whose test row is therefore level 0 and must show that one dot alone. Whole
    // multiples of 128 leave no rounding error to diffuse.
    const int bitOf[plv::kSubPlanes] = {2, 8, 0, 32, 64, 16, 4, 1};
    for (int p = 0; p < plv::kSubPlanes; ++p) at(1023, 10 * p) = static_cast<int16_t>(128 * bitOf[p]);
    ASSERT_TRUE(pack());
    for (int p = 0; p < plv::kSubPlanes; ++p)
        for (int s = 0; s < plv::kSubPlanes; ++s)
            EXPECT_EQ(dot(1023, 10 * p, s), s == p || s == plv::kEverySubPlane) << "level " << bitOf[p] << " plane " << s;
}

TEST_F(PackingTest, ColumnsRunFromTheLastLineRecord) {
    // The two pixels sit at opposite ends of the layout: column 1023 is the first line record and
    // column 0 the last, at 1023 x 768 = 785664. Row 288 is the first row of the odd units, hence
    // byte 2, straight after the load value.
    at(1023, 0) = 128;    // level 1: sub-plane 7
    at(0, 288) = 256;     // level 2: sub-plane 0
    ASSERT_TRUE(pack());
    EXPECT_EQ(panel[7 * 96 + 24], 0x80);                 // line record 0, row 0
    EXPECT_EQ(panel[2 * 96 + 24] & 0x80, 0x80);          // sub-plane 2, byte 216
    EXPECT_EQ(panel[785664 + 0 * 96 + 2], 0x80);         // line record 1023, row 288
    EXPECT_EQ(load(0, 7), plv::loadCompensation(1, 0.08));
    EXPECT_EQ(load(1023, 0), plv::loadCompensation(1, 0.08));
    EXPECT_EQ(load(1023, 7), plv::loadCompensation(0, 0.08));
}

// The term is t x noise / 128, rounded down, minus the noise, with t from 0 to 255 taken from a 16
// x 16 table by column and row. For t = 212 and noise 1000: 212000 / 128 gives 1656, less 1000 is
// 656. Rounding down matters for negative noise, where truncation toward zero would give 60 in
// place of 59.
TEST(DitherTerm, NoiseQuotientTowardMinusInfinity) {
    EXPECT_EQ(static_cast<int16_t>(plv::ditherTerm(8, 8, 60)), -60);  // t = 0
    EXPECT_EQ(static_cast<int16_t>(plv::ditherTerm(7, 6, 60)), 59);   // t = 255: 119 - 60
    EXPECT_EQ(static_cast<int16_t>(plv::ditherTerm(0, 0, 60)), -60);  // t = 1: 60 / 128 is 0
    EXPECT_EQ(static_cast<int16_t>(plv::ditherTerm(0, 0, -60)), 59);  // -60 / 128 is -1, not 0
    EXPECT_EQ(static_cast<int16_t>(plv::ditherTerm(16, 16, -60)), 59);  // the table repeats
    EXPECT_EQ(static_cast<int16_t>(plv::ditherTerm(15, 0, 1000)), 656);  // t = 212
    EXPECT_EQ(static_cast<int16_t>(plv::ditherTerm(8, 8, 0)), 0);
}

// The noise sum wraps like the 16-bit plane: a value near the top
// of the range plus positive noise becomes negative and packs as 0.
TEST_F(PackingTest, NoiseSumWraps) {
    // Column 1023 and row 0 use table place (15, 0), the t = 212 worked out in the DitherTerm
    // test. The wrapped sum is negative and clamps to 0. An addition that saturated at 32767 would
    // give level 127, so this pixel tells the two apart.
    at(1023, 0) = 32760;   // + 656 wraps to -32120
    at(1023, 1) = 16000;   // + (t 116: 906 - 1000) = 15906
    ASSERT_TRUE(pack(1000));
    const plv::DecodedPanel d = plv::decodePanel(panel.data());
    EXPECT_EQ(d.level[1023], 0);
    EXPECT_EQ(d.level[W + 1023], 124);
}

// Down column 0 of a plane of 50: row 1 hands 7/16 of its error 50 on,
// row 2 its -57, truncated toward zero; the next column gets 3/16 and 5/16.
TEST_F(PackingTest, ErrorDiffusionWeights) {
    std::fill(plane.begin(), plane.end(), 50);
    const std::vector<int16_t> before = plane;
    ASSERT_TRUE(pack());
    const plv::DecodedPanel d = plv::decodePanel(panel.data());
    const int levels[] = {0, 0, 1, 0, 0, 1};
    // Row 3 holds 26 and hands on 7/16 of it, 11, so row 4 becomes 61 and still packs as 0 because
    // 61 + 64 is below 128. Row 4 hands on 26, row 5 becomes 76 and reaches level 1.
    for (int y = 0; y < 6; ++y) EXPECT_EQ(d.level[static_cast<std::size_t>(y) * W], levels[y]) << "row " << y;
    EXPECT_EQ(at(0, 0), 50);  // row 0 spreads nothing and receives nothing
    EXPECT_EQ(at(0, 2), 71);  // 50 + 21
    EXPECT_EQ(at(0, 3), 26);  // 50 - 24
    EXPECT_EQ(at(1, 0), 59);  // 50 + 3/16 of 50
    // The shares are truncated one by one before they are added: 15 from row 1 and -10 from row 2
    // of column 0, so 50 + 15 - 10 = 55. Summing first and rounding once could give another
    // result.
    EXPECT_EQ(at(1, 1), 55);  // 50 + 5/16 of 50 + 3/16 of -57
    // The plane is spent: packing it again gives another panel.
    const std::vector<uint8_t> first = panel;
    // The second run starts from the values the first left behind, such as 71 and 26 in column 0,
    // and diffuses error on top of them. A caller that wants the same panel twice has to pack from
    // a copy.
    ASSERT_TRUE(pack());
    EXPECT_NE(panel, first);
    EXPECT_NE(plane, before);
}

// Each diffusion store wraps: -32768 less 8 (5/16 of the error -28 of a
// 100 beside it) becomes 32760, which then packs at the top level.
TEST_F(PackingTest, DiffusionStoresWrap) {
    // Row 1 is used because row 0 spreads nothing. The pixel below receives 7/16 of -28, which
    // makes it -12. It clamps to 0 and passes no error on, so the error is taken from the clamped
    // value. Otherwise a further -2 would reach (1, 1) and the result would not be 32760.
    at(0, 1) = 100;
    at(1, 1) = -32768;
    ASSERT_TRUE(pack());
    EXPECT_EQ(at(1, 1), 32760);
    const plv::DecodedPanel d = plv::decodePanel(panel.data());
    EXPECT_EQ(d.level[W + 1], 127);
}

// One vertical offset: the value handed in, the value expected in the same variable afterwards,
// the whole rows the dots move, and the message expected, or null for none. Messages are compared
// whole, so the trailing blank in the text for negative offsets counts.
struct OffsetCase {
    float given;
    float after;
    int shift;
    const char* message;
};

class PackingOffsetTest : public PackingTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(PackingOffsetTest, ShiftsTheDotsAndHoldsTheOffset) {
    const OffsetCase c = GetParam();
    yOffset = c.given;
    std::fill(plane.begin(), plane.end(), 128);  // level 1: sub-planes 2 and 7
    ASSERT_TRUE(pack());
    // NaN compares unequal to itself, so EXPECT_EQ would fail even when the offset was left as it
    // was.
    if (std::isnan(c.after))
        EXPECT_TRUE(std::isnan(yOffset));
    else
        EXPECT_EQ(yOffset, c.after);
    if (c.message == nullptr) {
        EXPECT_TRUE(log.messages().empty());
    } else {
        // One message is expected for the whole panel, not one per pixel, although the offset
        // applies to all of them.
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_EQ(log.messages()[0], c.message);
    }
    // A negative shift pushes the first rows off the top, a positive one moves all 640 down into
    // the spare rows. With -7 there are 633 dots in rows 0 to 632, and with 32 there are 640 in
    // rows 32 to 671.
    const int rows = c.shift < 0 ? H + c.shift : H;
    const int firstRow = c.shift < 0 ? 0 : c.shift;
    for (int x : {0, 511, 1023}) {
        int dots = 0;
        for (int r = 0; r < plv::kPanelDotRows; ++r) {
            const bool inUse = r >= firstRow && r < firstRow + rows;
            ASSERT_EQ(dot(x, r, 7), inUse) << "column " << x << " row " << r;
            dots += inUse;
        }
        // The load counts the dots that landed, not the plane's rows. After an upward shift even
        // the every-pixel sub-plane has fewer than 640 and falls below 65535.
        EXPECT_EQ(load(1023 - x, 7), plv::loadCompensation(static_cast<uint32_t>(dots), 0.08));
        EXPECT_EQ(load(1023 - x, plv::kEverySubPlane), plv::loadCompensation(static_cast<uint32_t>(dots), 0.08));
    }
    // Nothing lands in the units that hold no rows (2, 4, 6, 8, 10).
    for (int line = 0; line < plv::kPanelColumns; ++line)
        for (int p = 0; p < plv::kSubPlanes; ++p)
            for (int unit = 2; unit <= 10; unit += 2)
                for (int b = 2 * unit; b < 2 * unit + 2; ++b)
                    ASSERT_EQ(panel[plv::kLineBytes * line + plv::kSubPlaneBytes * p + b], 0);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The offset is truncated toward zero before it is compared with 32, so 32.9 and -32.5 pass
// unchanged and without a message while -33 is held at -32. An infinity is held like any large
// value. NaN shifts by 0 and stays NaN.
INSTANTIATE_TEST_SUITE_P(
    Offsets, PackingOffsetTest,
    ::testing::Values(OffsetCase{0.0f, 0.0f, 0, nullptr}, OffsetCase{40.5f, 32.0f, 32, "PLVRaster - SetPixel - Y offset Error +"},
                      OffsetCase{32.9f, 32.9f, 32, nullptr}, OffsetCase{-0.7f, -0.7f, 0, nullptr},
                      OffsetCase{5.99f, 5.99f, 5, nullptr}, OffsetCase{-7.5f, -7.5f, -7, nullptr},
                      OffsetCase{-32.5f, -32.5f, -32, nullptr},
                      OffsetCase{-33.0f, -32.0f, -32, "PLVRaster - SetPixel - Y offset Error - "},
                      OffsetCase{kInf, 32.0f, 32, "PLVRaster - SetPixel - Y offset Error +"},
                      OffsetCase{-kInf, -32.0f, -32, "PLVRaster - SetPixel - Y offset Error - "},
                      OffsetCase{kNaN, kNaN, 0, nullptr}));

TEST_F(PackingTest, ShiftOf32PutsTheLastRowAtTheLastDot) {
    yOffset = 40.5f;
    std::fill(plane.begin(), plane.end(), 16383);
    ASSERT_TRUE(pack());
    EXPECT_EQ(panel[95] & 0x01, 0x01);           // row 639 + 32 = 671
    EXPECT_EQ(panel[24], 0);                     // shifted rows 0 to 31 are empty
    // Row 32 lies two 16-row units after row 0, and these rows use every other unit, so it is 2 x
    // 4 bytes further on: byte 32 of the record.
    EXPECT_EQ(panel[24 + 4 * 2] & 0x80, 0x80);   // row 0 + 32: unit 16
}

TEST(SetPixel, RefusesWhatHasNoPlace) {
    CNewRaster engine;
    plvtest::MessageLog log(engine);
    std::vector<uint8_t> panel(plv::kPanelBytes, 0);
    uint32_t counters[plv::kSubPlanes] = {};
    float yOffset = 0.0f;
    struct Case {
        uint8_t* buffer;
        int y, x;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, 0, 0, "PLVRaster - SetPixel - NULL buffer"},
        {panel.data(), 0, 1024, "PLVRaster - SetPixel - index -"},
        {panel.data(), 0, -1, "PLVRaster - SetPixel - index +"},
        {panel.data(), 672, 0, "PLVRaster - SetPixel - index +"},  // would land in the next sub-plane
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_FALSE(engine.set_pixel(c.buffer, c.y, c.x, 127, counters, &yOffset)) << c.message;
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_EQ(log.messages()[0], c.message);
    }
    EXPECT_EQ(panel, std::vector<uint8_t>(plv::kPanelBytes, 0));
    for (uint32_t n : counters) EXPECT_EQ(n, 0u);

    // A row shifted above the panel falls off: no dot, no count, no failure.
    yOffset = -3.0f;
    log.clear();
    EXPECT_TRUE(engine.set_pixel(panel.data(), 2, 0, 127, counters, &yOffset));
    EXPECT_EQ(panel, std::vector<uint8_t>(plv::kPanelBytes, 0));
    for (uint32_t n : counters) EXPECT_EQ(n, 0u);
    // Row 3 shifted by -3 is row 0, the first that lands. Level 5 is 4 + 1, which sets sub-planes
    // 6 and 7 besides the every-pixel one. Sub-plane 0 carries the 2 and stays uncounted. The
    // counters add up over calls, so these values rely on the earlier calls having counted
    // nothing.
    EXPECT_TRUE(engine.set_pixel(panel.data(), 3, 0, 5, counters, &yOffset));
    EXPECT_EQ(counters[plv::kEverySubPlane], 1u);
    EXPECT_EQ(counters[7], 1u);
    EXPECT_EQ(counters[6], 1u);
    EXPECT_EQ(counters[0], 0u);
    EXPECT_TRUE(log.messages().empty());
}

TEST(ConvertKRefusal, NullPanelReportsAndFails) {
    CNewRaster engine;
    plvtest::MessageLog log(engine);
    std::vector<int16_t> plane(W * H, 0);
    float yOffset = 0.0f;
    EXPECT_FALSE(engine.convertK(plane.data(), nullptr, 0, &yOffset));
    EXPECT_TRUE(log.contains("PLVRaster - SetPixel - NULL buffer"));
}

// The fast packing against packing through set_pixel one dot at a time:
// the same panel, the same spent plane, the same offset written back and
// the same messages.
TEST(PackingFast, MatchesPackingThroughSetPixel) {
    std::mt19937 rng(5);
    const int32_t noises[] = {0, 60, 7000, -60, std::numeric_limits<int32_t>::max(),
                              std::numeric_limits<int32_t>::min()};
    const float offsets[] = {0.0f, 3.7f, -5.2f, 32.0f, -40.0f, 40.5f};
    struct Size {
        int w, h;
    };
    int round = 0;
    for (const Size size : {Size{W, H}, Size{1027, 641}}) {
        for (int n = 0; n < 4; ++n, ++round) {
            CNewRaster plainEngine, fastEngine;
            std::vector<std::string> plainLog, fastLog;
            plainEngine.setMessageSink([&](const char* m) { plainLog.emplace_back(m); });
            fastEngine.setMessageSink([&](const char* m) { fastLog.emplace_back(m); });
            plainEngine.SetCardSize(size.w, size.h);
            fastEngine.SetCardSize(size.w, size.h);
            plainEngine.ParasiticResistance = fastEngine.ParasiticResistance = 0.02 * round;
            std::vector<int16_t> plane(static_cast<std::size_t>(size.w) * size.h);
            for (auto& v : plane) {
                const unsigned r = rng();
                v = static_cast<int16_t>(r % 13 == 0 ? static_cast<int>(r >> 16) - 32768
                                                     : static_cast<int>(r % 18000) - 800);
            }
            const std::vector<int16_t> original = plane;
            std::vector<int16_t> fastPlane = plane;
            std::vector<uint8_t> plainPanel(plv::kPanelBytes, 0x55), fastPanel(plv::kPanelBytes, 0xAA);
            const int32_t noise = noises[round % 6];
            float plainOffset = offsets[(round + n) % 6], fastOffset = plainOffset;
            ASSERT_TRUE(plv::convertKReference(plainEngine, plane.data(), plainPanel.data(), noise, &plainOffset));
            ASSERT_TRUE(fastEngine.convertK(fastPlane.data(), fastPanel.data(), noise, &fastOffset));
            ASSERT_EQ(plainPanel, fastPanel) << "round " << round << " noise " << noise;
            ASSERT_EQ(plane, fastPlane) << "round " << round;
            EXPECT_EQ(plainOffset, fastOffset);
            EXPECT_EQ(plainLog, fastLog);
            // Every form this build and processor offer, whichever one convertK chose.
            for (const plv::KernelForm form : plvtest::kernelForms(plv::packForm)) {
                std::vector<int16_t> formPlane = original;
                std::vector<uint8_t> formPanel(plv::kPanelBytes, 0x33);
                plv::packPanelFast(formPlane.data(), size.w, formPanel.data(), noise, plv::yOffsetRows(plainOffset),
                                   plainEngine.ParasiticResistance, form);
                ASSERT_EQ(plainPanel, formPanel) << "form " << form << ", round " << round;
                ASSERT_EQ(plane, formPlane) << "form " << form << ", round " << round;
                // A plane that is scratch afterwards gives the same panel.
                std::vector<int16_t> scratchPlane = original;
                std::vector<uint8_t> scratchPanel(plv::kPanelBytes, 0x77);
                plv::packPanelFast(scratchPlane.data(), size.w, scratchPanel.data(), noise,
                                   plv::yOffsetRows(plainOffset), plainEngine.ParasiticResistance, form,
                                   plv::PlaneAfter::Scratch);
                ASSERT_EQ(plainPanel, scratchPanel) << "scratch, form " << static_cast<int>(form) << ", round " << round;
            }
            // The rasterizers' entry: the same panel, offset and messages as convertK.
            CNewRaster scratchEngine;
            std::vector<std::string> scratchLog;
            scratchEngine.setMessageSink([&](const char* m) { scratchLog.emplace_back(m); });
            scratchEngine.SetCardSize(size.w, size.h);
            scratchEngine.ParasiticResistance = plainEngine.ParasiticResistance;
            std::vector<int16_t> scratchPlane = original;
            std::vector<uint8_t> scratchPanel(plv::kPanelBytes, 0x11);
            float scratchOffset = offsets[(round + n) % 6];
            ASSERT_TRUE(plv::packPanel(scratchEngine, scratchPlane.data(), scratchPanel.data(), noise, &scratchOffset,
                                       plv::PlaneAfter::Scratch));
            ASSERT_EQ(plainPanel, scratchPanel) << "round " << round;
            EXPECT_EQ(plainOffset, scratchOffset);
            EXPECT_EQ(plainLog, scratchLog);
        }
    }
}

// Planes drawn from the values where the arithmetic turns: the clamp's two
// ends, the level boundaries, the largest errors of both signs (63 and 64)
// and the 16-bit extremes where the noise sum wraps; each form against
// packing through set_pixel.
TEST(PackingFast, MatchesOnPlanesOfTurningValues) {
    struct Case {
        std::vector<int16_t> values;
        int32_t noise;
        float yOffset;
    };
    const Case cases[] = {
        {{63, 64}, 0, 0.0f},                                       // every pixel hands on +-63 or -64
        {{63, 64, 191, 192, 16191, 16192}, 60, -32.0f},
        {{-1, 0, 16318, 16319, 16320, 16383}, 127, 17.0f},
        {{-32768, -32767, 32766, 32767, 0}, 1000, 32.0f},         // sums that wrap both ways
        {{-32768, 32767, 8191, 63}, std::numeric_limits<int32_t>::min(), -7.0f},
    };
    std::mt19937 rng(11);
    for (std::size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        const Case& k = cases[c];
        CNewRaster plainEngine;
        std::vector<int16_t> plane(static_cast<std::size_t>(W) * H);
        for (auto& v : plane) v = k.values[rng() % k.values.size()];
        const std::vector<int16_t> original = plane;
        std::vector<uint8_t> plainPanel(plv::kPanelBytes, 0x55);
        float offset = k.yOffset;
        ASSERT_TRUE(plv::convertKReference(plainEngine, plane.data(), plainPanel.data(), k.noise, &offset));
        for (const plv::KernelForm form : plvtest::kernelForms(plv::packForm)) {
            std::vector<int16_t> formPlane = original;
            std::vector<uint8_t> formPanel(plv::kPanelBytes, 0x33);
            plv::packPanelFast(formPlane.data(), W, formPanel.data(), k.noise, plv::yOffsetRows(offset),
                               plainEngine.ParasiticResistance, form);
            ASSERT_EQ(plainPanel, formPanel) << "case " << c << ", form " << form;
            ASSERT_EQ(plane, formPlane) << "case " << c << ", form " << form;
        }
    }
}

// The packing with its bands of columns on several threads, each band a
// few rows behind the one before: the same panel and the same spent plane
// as packing through set_pixel, for every form and thread count, on planes
// whose stride and offset put the rows at odd places. Each count runs
// twice, so that the threads meet at different rows; the second time in
// scratch of the caller's, misaligned and full of what an earlier card
// left there (the engine's working memory is handed on uncleared).
TEST(PackingThreads, EveryThreadCountPacksTheSamePanel) {
    struct Case {
        int w, h;
        int32_t noise;
        float yOffset;
        double resistance;
    };
    const Case cases[] = {
        {W, H, 60, 0.0f, 0.0},
        {1027, 641, 7000, -5.2f, 0.02},  // odd stride: the bands' columns straddle cache lines
        {1031, 640, std::numeric_limits<int32_t>::min(), 32.0f, 0.05},
        {W, 643, -60, -31.0f, 0.01},
    };
    std::mt19937 rng(23);
    for (std::size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        const Case& k = cases[c];
        CNewRaster plainEngine;
        plainEngine.SetCardSize(k.w, k.h);
        plainEngine.ParasiticResistance = k.resistance;
        std::vector<int16_t> plane(static_cast<std::size_t>(k.w) * k.h);
        for (auto& v : plane) {
            const unsigned r = rng();
            // Mostly the printable range, now and then a value that wraps.
            v = static_cast<int16_t>(r % 17 == 0 ? static_cast<int>(r >> 16) - 32768 : static_cast<int>(r % 17000) - 300);
        }
        const std::vector<int16_t> original = plane;
        std::vector<uint8_t> plainPanel(plv::kPanelBytes, 0x55);
        float offset = k.yOffset;
        ASSERT_TRUE(plv::convertKReference(plainEngine, plane.data(), plainPanel.data(), k.noise, &offset));
        for (const int threads : {1, 2, 3, 8}) {
            plv::WorkerPool pool(threads);
            for (const plv::KernelForm form : plvtest::kernelForms(plv::packForm)) {
                for (int round = 0; round < 2; ++round) {
                    std::vector<uint8_t> left(plv::packScratchBytes(form, &pool) + 3);
                    for (std::size_t i = 0; i < left.size(); ++i) left[i] = static_cast<uint8_t>(rng() | 1);
                    uint8_t* const scratch = round == 0 ? nullptr : left.data() + 3;
                    std::vector<int16_t> formPlane = original;
                    std::vector<uint8_t> formPanel(plv::kPanelBytes, 0x33);
                    plv::packPanelFast(formPlane.data(), k.w, formPanel.data(), k.noise, plv::yOffsetRows(offset),
                                       k.resistance, form, plv::PlaneAfter::Diffused, &pool, scratch);
                    ASSERT_EQ(plainPanel, formPanel) << "case " << c << ", form " << form << ", threads " << threads;
                    ASSERT_EQ(plane, formPlane) << "case " << c << ", form " << form << ", threads " << threads;
                    std::vector<int16_t> scratchPlane = original;
                    std::vector<uint8_t> scratchPanel(plv::kPanelBytes, 0x77);
                    plv::packPanelFast(scratchPlane.data(), k.w, scratchPanel.data(), k.noise,
                                       plv::yOffsetRows(offset), k.resistance, form, plv::PlaneAfter::Scratch, &pool,
                                       scratch);
                    ASSERT_EQ(plainPanel, scratchPanel)
                        << "scratch, case " << c << ", form " << form << ", threads " << threads;
                }
            }
        }
        // convertK of an engine with threads of its own.
        CNewRaster threadedEngine;
        threadedEngine.SetCardSize(k.w, k.h);
        threadedEngine.ParasiticResistance = k.resistance;
        threadedEngine.setThreads(3);
        std::vector<int16_t> threadedPlane = original;
        std::vector<uint8_t> threadedPanel(plv::kPanelBytes, 0x11);
        float threadedOffset = k.yOffset;
        ASSERT_TRUE(threadedEngine.convertK(threadedPlane.data(), threadedPanel.data(), k.noise, &threadedOffset));
        ASSERT_EQ(plainPanel, threadedPanel) << "case " << c;
        ASSERT_EQ(plane, threadedPlane) << "case " << c;
        EXPECT_EQ(offset, threadedOffset);
    }
}

}  // namespace
