// The first call of a colour card: resin panel first, then the wrinkle
// decision, the yellow panel and the colour span, all from the image as
// the resin step left it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/numeric.h"
#include "pipeline/panel_format.h"
#include "support/card_fixtures.h"
#include "support/fixtures.h"
#include "support/single_panel_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using plvtest::kUntouchedSize;
using plvtest::untouchedPanel;

constexpr uint32_t kUntouchedSpan = 0xC0FFEEu;
const std::string kException = "CNewRaster::Rasterize1 - Exception: ";

struct Wrinkle {
    float a, b, c, knee, floor;
    bool active;
    bool operator==(const Wrinkle& o) const {
        return a == o.a && b == o.b && c == o.c && knee == o.knee && floor == o.floor && active == o.active;
    }
};

struct Outputs {
    int result = -1;
    uint8_t* yellow = untouchedPanel();
    uint8_t* black = untouchedPanel();
    uint32_t size = kUntouchedSize;
    uint8_t noSeparation = 9;
    uint32_t first = kUntouchedSpan;
    uint32_t last = kUntouchedSpan;
    float yOffset = 0.0f;
};

class Rasterize1 : public plvtest::SinglePanelTest {
protected:
    Outputs run(Bytes& image, bool skipResin, bool whiten, bool withSpan = true) {
        Outputs o;
        o.result = engine.Rasterize1(image.data(), &o.yOffset, &o.yellow, &o.black, &o.size, skipResin,
                                     &o.noSeparation, whiten, 0, 0, 0, 1024, withSpan ? &o.first : nullptr,
                                     withSpan ? &o.last : nullptr);
        return o;
    }
    void release(Outputs& o) {
        for (uint8_t** p : {&o.yellow, &o.black})
            if (*p != untouchedPanel()) engine.FreeMemory(reinterpret_cast<void**>(p));
    }
    Wrinkle wrinkle() const {
        return {engine.wrinkleCoefA, engine.wrinkleCoefB, engine.wrinkleCoefC,
                engine.wrinkleKnee,  engine.wrinkleFloor, engine.wrinkleActive};
    }
    // The yellow panel of `image`, stage by stage, with the wrinkle values
    // the engine holds.
    Bytes yellowOf(const Bytes& image) {
        const std::size_t n = static_cast<std::size_t>(plvtest::kCardW) * plvtest::kCardH;
        std::vector<int16_t> lookup(n), enhanced(n), smeared(n);
        engine.applyLUT(image.data(), lookup.data(), 2, 0, false, engine.wrinkleCoefA, engine.wrinkleCoefB,
                        engine.wrinkleCoefC, engine.wrinkleFloor, engine.wrinkleKnee, engine.wrinkleActive);
        engine.enhance(lookup.data(), enhanced.data(), plv::kChY);
        const ChannelParams& r = engine.channelParams[plv::kChY];
        engine.thermalSmear(enhanced.data(), smeared.data(), r.HGF, r.HLF, r.SGF, r.SLF, r.Spread);
        Bytes panel(plv::kPanelBytes);
        float y = 0.0f;
        engine.convertK(smeared.data(), panel.data(), plv::truncToInt(r.Noise), &y);
        return panel;
    }
    static Bytes bytesOf(const uint8_t* panel) { return Bytes(panel, panel + plv::kPanelBytes); }
};

void expectUntouched(const Outputs& o) {
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.yellow, untouchedPanel());
    EXPECT_EQ(o.black, untouchedPanel());
    EXPECT_EQ(o.size, kUntouchedSize);
    EXPECT_EQ(o.noSeparation, 9);
    EXPECT_EQ(o.first, kUntouchedSpan);
    EXPECT_EQ(o.last, kUntouchedSpan);
}

TEST_F(Rasterize1, WithoutLookupFilesOrOnAnUnsupportedCardNothingIsWritten) {
    Bytes image = plvtest::idCard();
    const Bytes original = image;
    engine.SetLUTSFilePaths(dir.file("none").c_str(), dir.file("none").c_str());
    expectUntouched(run(image, false, true));
    plvtest::useLinearLuts(engine, dir);
    engine.SetCardSize(1024, 600);
    expectUntouched(run(image, false, true));
    engine.SetCardSize(1024, 640);
    EXPECT_EQ(image, original);
    EXPECT_EQ(messagesStartingWith(kException), 0);
}

// Without the resin step the black panel and "no separation" stay as the
// caller left them and the yellow panel is made from the image as given.
TEST_F(Rasterize1, SkipResinMakesOnlyTheYellowPanel) {
    Bytes image = plvtest::idCard();
    const Bytes original = image;
    engine.channelParams[plv::kChY].Noise = 300.0;
    Outputs o = run(image, true, true);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.black, untouchedPanel());
    EXPECT_EQ(o.noSeparation, 9);
    EXPECT_EQ(o.size, static_cast<uint32_t>(plv::kPanelBytes));
    EXPECT_EQ(image, original);
    EXPECT_EQ(bytesOf(o.yellow), yellowOf(original));
    uint32_t first = 0, last = 0;
    ASSERT_EQ(engine.findColorSpan(original.data(), &first, &last, 1024), 0);
    EXPECT_EQ(o.first, first);
    EXPECT_EQ(o.last, last);
    release(o);
}

// With whitening, the resin pixels are white afterwards, and the wrinkle
// score, the yellow panel and the span all come from the whitened card.
TEST_F(Rasterize1, WhitenedCardFeedsEverythingAfterTheResinStep) {
    Bytes image = plvtest::idCard();
    const Bytes original = image;
    Outputs o = run(image, false, true);
    ASSERT_EQ(o.result, 1);
    ASSERT_NE(o.black, nullptr);
    ASSERT_NE(o.black, untouchedPanel());
    EXPECT_EQ(o.noSeparation, 0);
    const plvtest::Box bars = plvtest::idCardLayout().barcode;
    const std::size_t barPixel = static_cast<std::size_t>(bars.top + 50) * plvtest::kCardW + bars.left + 1;
    EXPECT_EQ(original[3 * barPixel], 0);
    EXPECT_EQ(image[3 * barPixel], 255);
    EXPECT_NE(image, original);

    const Wrinkle stored = wrinkle();
    engine.setWrinkleValues(engine.wrinkleScore(image.data()));
    EXPECT_EQ(wrinkle(), stored);
    EXPECT_EQ(bytesOf(o.yellow), yellowOf(image));
    uint32_t first = 0, last = 0;
    ASSERT_EQ(engine.findColorSpan(image.data(), &first, &last, 1024), 0);
    EXPECT_EQ(o.first, first);
    EXPECT_EQ(o.last, last);

    // The resin panel is the mode-18 panel of the card as it came in.
    Bytes again = original;
    uint8_t* resin = nullptr;
    uint32_t size = 0;
    uint8_t noSeparation = 5;
    float y = 0.0f;
    ASSERT_EQ(engine.RasterizeKr(again.data(), &y, &resin, &size, &noSeparation, 0, 18, 1, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(bytesOf(o.black), bytesOf(resin));
    EXPECT_EQ(again, image);
    engine.FreeMemory(reinterpret_cast<void**>(&resin));
    release(o);
}

TEST_F(Rasterize1, WithoutSpanOutputsTheCallStillSucceeds) {
    Bytes image = plvtest::solidCard(200, 100, 50);
    Outputs o = run(image, true, false, false);
    EXPECT_EQ(o.result, 1);
    release(o);
}

// A card of pure yellow is one large dark square in the blue bytes: the
// compensation goes on and every yellow pixel is looked up at index 38
// instead of 0. Then a light card switches it off again.
TEST_F(Rasterize1, WrinkleValuesFollowTheLastCard) {
    for (int i = 0; i < 256; ++i) engine.colorLut[0][i] = 128.0 * (i / 2);
    engine.lutsLoaded = true;
    Bytes yellow = plvtest::solidCard(255, 255, 0);
    Outputs o = run(yellow, true, false);
    ASSERT_EQ(o.result, 1);
    EXPECT_TRUE(engine.wrinkleActive);
    const plv::DecodedPanel d = plv::decodePanel(o.yellow);
    for (std::size_t i = 0; i < d.level.size(); ++i) ASSERT_EQ(d.level[i], 19) << i;  // 128 x 19 at index 38
    release(o);

    Bytes light = plvtest::solidCard(250, 250, 250);
    Outputs second = run(light, true, false);
    ASSERT_EQ(second.result, 1);
    EXPECT_FALSE(engine.wrinkleActive);
    const Wrinkle afterLight = wrinkle();
    CNewRaster fresh;
    fresh.setWrinkleValues(fresh.wrinkleScore(light.data()));
    EXPECT_EQ(afterLight, (Wrinkle{fresh.wrinkleCoefA, fresh.wrinkleCoefB, fresh.wrinkleCoefC, fresh.wrinkleKnee,
                                   fresh.wrinkleFloor, fresh.wrinkleActive}));
    release(second);
}

// Failures before the resin step and in it release the yellow panel;
// a failure of the span search leaves it with the caller. Every path sets
// the size to 0, reports once and leaks nothing.
TEST_F(Rasterize1, EveryAllocationFailure) {
    const Bytes original = plvtest::idCard();
    int failures = 0;
    bool spanFailureSeen = false;
    for (long n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        Bytes image = original;
        log.clear();
        engine.failAllocationAfter(n);
        Outputs o = run(image, false, true);
        engine.failAllocationAfter(-1);
        if (o.result == 1) {
            release(o);
            break;
        }
        ++failures;
        EXPECT_EQ(o.size, 0u);
        EXPECT_EQ(messagesStartingWith(kException), 1);
        if (o.yellow != nullptr) {
            // Only the span search fails after the resin step.
            EXPECT_NE(o.yellow, untouchedPanel());
            EXPECT_NE(o.black, nullptr);
            spanFailureSeen = true;
        } else {
            EXPECT_TRUE(o.black == nullptr || o.black == untouchedPanel());
        }
        release(o);
    }
    EXPECT_GE(failures, 20);
    EXPECT_TRUE(spanFailureSeen);
}

}  // namespace
