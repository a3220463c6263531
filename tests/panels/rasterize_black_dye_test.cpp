// The black dye panel: black lookup table, Kd row, no wrinkle remap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/single_panel_fixture.h"

namespace {

using plvtest::kUntouchedSize;
using plvtest::PanelOutput;
using plvtest::solidCard;
using plvtest::untouchedPanel;

const std::string kEnter = "CNewRaster::RasterizeKd\n";
const std::string kException = "CNewRaster::RasterizeKd - Exception: ";

class BlackDye : public plvtest::SinglePanelTest {
protected:
    // The result is stored, not asserted, so that tests of refused calls can use it too. With grey
    // set the image has one byte per pixel instead of three.
    void rasterize(PanelOutput& out, const std::vector<uint8_t>& image, bool grey = false) {
        out.result = engine.RasterizeKd(image.data(), &out.yOffset, &out.panel, &out.size, grey ? 1 : 0);
    }
};

TEST_F(BlackDye, WhiteCardLeavesOnlyTheAlwaysOnSubPlane) {
    PanelOutput out(engine);
    // Only the first byte counts, so the two zeros behind the 255 must not darken the card.
    rasterize(out, solidCard(255, 0, 0));
    EXPECT_EQ(out.size, static_cast<uint32_t>(plv::kPanelBytes));
    expectUniformPanel(out, 0, plvtest::whiteDots());
    EXPECT_EQ(log.messages(), std::vector<std::string>{kEnter});
}

TEST_F(BlackDye, FullScaleEntryGivesTheTopLevel) {
    // A level is 128 units, so 16383 would round to 128; it must be held to 127, the highest that
    // seven bits allow.
    for (int i = 0; i < 256; ++i) engine.colorLut[3][i] = 16383.0;
    engine.lutsLoaded = true;
    PanelOutput out(engine);
    rasterize(out, std::vector<uint8_t>(1024 * 640, 200), true);
    expectUniformPanel(out, 127, plvtest::blackDots());
}

// Table 3 entries that are whole levels leave no quantisation error, so
// every pixel's level is the entry of its first byte; the other two bytes
// and the card's wrinkle compensation have no say.
TEST_F(BlackDye, LevelOfEachPixelIsTheBlackEntryOfItsFirstByte) {
    // Integer division pairs the bytes: 200 and 201 both get 12800, exactly level 100. The other
    // tables hold 16383, so a read from one of them would show as level 127.
    for (int i = 0; i < 256; ++i) engine.colorLut[3][i] = 128.0 * (i / 2);
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 256; ++i) engine.colorLut[t][i] = 16383.0;
    engine.lutsLoaded = true;
    std::vector<uint8_t> image(1024 * 640 * 3);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);

    PanelOutput plain(engine);
    rasterize(plain, image);
    ASSERT_EQ(plain.result, 1);
    const plv::DecodedPanel d = plv::decodePanel(plain.panel);
    for (int i = 0; i < 1024 * 640; ++i) ASSERT_EQ(d.level[i], image[3 * i] / 2) << "pixel " << i;

    // With these coefficients the remap would send each byte to index 250, since the knee of 256
    // lies above them all, and the card would become a uniform level 125. Equal panels show that
    // it is not applied.
    engine.wrinkleActive = true;
    engine.wrinkleCoefA = 0.0f;
    engine.wrinkleCoefB = 0.0f;
    engine.wrinkleCoefC = 250.0f;
    engine.wrinkleFloor = 250.0f;
    engine.wrinkleKnee = 256.0f;
    PanelOutput wrinkled(engine);
    rasterize(wrinkled, image);
    ASSERT_EQ(wrinkled.result, 1);
    EXPECT_EQ(plain.bytes(), wrinkled.bytes());
}

TEST_F(BlackDye, WithoutLookupFilesNothingIsWritten) {
    engine.SetLUTSFilePaths(dir.file("none.lut").c_str(), dir.file("none.lut").c_str());
    PanelOutput out(engine);
    rasterize(out, solidCard(0, 0, 0));
    // The call reports 0 without an exception message, and the output pointer and size must keep
    // the values they had before it.
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.panel, untouchedPanel());
    EXPECT_EQ(out.size, kUntouchedSize);
    EXPECT_EQ(log.messages().front(), kEnter);
    EXPECT_EQ(messagesStartingWith(kException), 0);
}

// Cards the panel path cannot work with are refused before anything is
// allocated.
TEST_F(BlackDye, UnsupportedCardSizesAreRefused) {
    const std::vector<uint8_t> image = solidCard(0, 0, 0);
    // One column short, one row short, empty, negative, and 800 million pixels, whose size at
    // three bytes each exceeds a signed 32-bit integer.
    const int sizes[][2] = {{1023, 640}, {1024, 639}, {0, 0}, {-1024, -640}, {40000, 20000}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        expectRefusedWithoutAllocation(
            [&](PanelOutput& out) {
                engine.SetCardSize(s[0], s[1]);
                rasterize(out, image);
                // The size is put back because the second lambda draws with the same engine.
                engine.SetCardSize(1024, 640);
            },
            [&](PanelOutput& out) { rasterize(out, image); });
    }
}

// A failed allocation also zeroes the size.
TEST_F(BlackDye, EveryAllocationFailureReleasesEverything) {
    const std::vector<uint8_t> image = solidCard(0, 0, 0);
    // The expected size is 0 whichever allocation fails.
    expectAllocationFailures([&](PanelOutput& out) { rasterize(out, image); }, [](long) { return 0u; }, kException);
}

}  // namespace
