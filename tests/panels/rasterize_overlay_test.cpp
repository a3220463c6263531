// The overlay panel: the fixed mapping and the row the host names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/single_panel_fixture.h"

namespace {

using plvtest::kUntouchedSize;
using plvtest::PanelOutput;
using plvtest::solidCard;
using plvtest::untouchedPanel;

// Runs a card through the overlay-only call and checks the bytes, size and messages that come
// back. The tests share one helper, which spreads a PanelOutput over the call's output parameters,
// so a value the call leaves alone keeps its starting mark. Channel rows are set on the engine
// before a call, and a second call with a changed row shows that the row counts.
const std::string kException = "CNewRaster::rasterizeO - Exception: ";

class Overlay : public plvtest::SinglePanelTest {
protected:
    void rasterize(PanelOutput& out, const std::vector<uint8_t>& image, bool grey, uint32_t channel) {
        out.result = engine.RasterizeO(image.data(), &out.yOffset, &out.panel, &out.size, grey ? 1 : 0, channel);
    }
};

TEST_F(Overlay, WhiteAndBlackCards) {
    PanelOutput white(engine);
    rasterize(white, std::vector<uint8_t>(1024 * 640, 255), true, plv::kChO);
    EXPECT_EQ(white.size, static_cast<uint32_t>(plv::kPanelBytes));
    expectUniformPanel(white, 0, plvtest::whiteDots());

    PanelOutput black(engine);
    rasterize(black, std::vector<uint8_t>(1024 * 640, 0), true, plv::kChO2);
    expectUniformPanel(black, 127, plvtest::blackDots());
    EXPECT_TRUE(log.messages().empty());
}

// Only the first byte of a three-byte pixel is read, and the overlay rows
// differ only through their values.
TEST_F(Overlay, FirstByteAndRowDecide) {
    std::vector<uint8_t> image = solidCard(255, 0, 0);
    // 37 is odd, so the first bytes run through all 256 values before repeating: pixel 7 gets 259
    // % 256 = 3. The other two bytes stay 0.
    for (std::size_t i = 0; i < image.size(); i += 3) image[i] = static_cast<uint8_t>((i / 3 * 37) % 256);
    std::vector<uint8_t> grey(1024 * 640);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = image[3 * i];
    // Both rows get the same four values, so equal panels are expected although the calls name
    // different channels.
    for (int ch : {plv::kChO, plv::kChO2}) {
        engine.channelParams[ch].Noise = 60.0;
        engine.channelParams[ch].Kernel[0] = 0.25;
        engine.channelParams[ch].Sharp = 1.0;
        engine.channelParams[ch].HGF = 0.1;
    }

    PanelOutput rgb(engine), single(engine);
    rasterize(rgb, image, false, plv::kChO);
    rasterize(single, grey, true, plv::kChO2);
    ASSERT_EQ(rgb.result, 1);
    ASSERT_EQ(single.result, 1);
    EXPECT_EQ(rgb.bytes(), single.bytes());

    // Without this second half the test would also pass if the row were ignored.
    engine.channelParams[plv::kChO2].Noise = 20.0;
    PanelOutput other(engine);
    rasterize(other, grey, true, plv::kChO2);
    EXPECT_NE(rgb.bytes(), other.bytes());
}

TEST_F(Overlay, WithoutLookupFilesNothingIsWritten) {
    engine.SetLUTSFilePaths(dir.file("none.lut").c_str(), dir.file("none.lut").c_str());
    PanelOutput out(engine);
    rasterize(out, solidCard(0, 0, 0), false, plv::kChO);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.panel, untouchedPanel());
    EXPECT_EQ(out.size, kUntouchedSize);
    EXPECT_EQ(messagesStartingWith(kException), 0);
}

// Card sizes the panel path cannot work with and channels without a row
// are refused before anything is allocated.
TEST_F(Overlay, UnsupportedCardsAndChannelsAreRefused) {
    const std::vector<uint8_t> image = solidCard(0, 0, 0);
    // Each case breaks one condition: a side one short of 1024 x 640, a huge card, or a channel
    // without a row.
    const struct {
        int width, height;
        uint32_t channel;
    } cases[] = {{1023, 640, plv::kChO}, {1024, 639, plv::kChO}, {40000, 20000, plv::kChO},
                 {1024, 640, 17},        {1024, 640, 18},        {1024, 640, 0xFFFFFFFFu}};
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.width << " x " << t.height << " channel " << t.channel);
        expectRefusedWithoutAllocation(
            [&](PanelOutput& out) {
                // The image stays 1024 x 640 whatever size is set, so the refusal has to come
                // before pixels are read.
                engine.SetCardSize(t.width, t.height);
                rasterize(out, image, false, t.channel);
                // The follow-up call needs the supported size again.
                engine.SetCardSize(1024, 640);
            },
            [&](PanelOutput& out) { rasterize(out, image, false, plv::kChO); });
    }
}

// The size is written between the plane and the panel buffer and stays
// written when the panel buffer fails.
TEST_F(Overlay, EveryAllocationFailureReleasesEverything) {
    const std::vector<uint8_t> image = solidCard(0, 0, 0);
    expectAllocationFailures([&](PanelOutput& out) { rasterize(out, image, false, plv::kChKtm); },
                             [](long n) { return n < 1 ? kUntouchedSize : static_cast<uint32_t>(plv::kPanelBytes); },
                             kException);
}

}  // namespace
