// The magenta, cyan and overlay panels of a colour card.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/numeric.h"
#include "support/single_panel_fixture.h"
#include "pipeline/stage_kernels.h"

namespace {

using plvtest::kUntouchedSize;
using plvtest::solidCard;
using plvtest::untouchedPanel;

// kPrefix has to stay first: the strings below are initialised in the order they stand and are
// built from it.
const std::string kPrefix = "CNewRaster::rasterize2 - ";
const std::string kInRgbNull = kPrefix + "inRGB is NULL\n";
const std::string kOverlayNull = kPrefix + "inRGBO is NULL\n";
const std::string kValidation = kPrefix + "Parameter Validation failed\n";
const std::string kOverlayFailed = kPrefix + "rasterizeO failed\n";
// No line end here: the tests count messages that start with this text, and what follows it is
// left open.
const std::string kException = kPrefix + "Exception: ";

std::vector<std::string> colourSteps() {
    std::vector<std::string> steps;
    // The number is the outer loop, so all four stages of panel 1 are expected before the first
    // stage of panel 2.
    for (const char* n : {"1", "2"})
        for (const char* stage : {"applyLUT ", "enhance ", "thermalSmear ", "convertK "})
            steps.push_back(kPrefix + stage + n + "\n");
    return steps;
}

// A card whose three bytes vary independently over the whole range.
std::vector<uint8_t> patternCard() {
    std::vector<uint8_t> card(1024 * 640 * 3);
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 1024; ++x) {
            uint8_t* p = &card[(static_cast<std::size_t>(y) * 1024 + x) * 3];
            // Byte 0 spans 0 to 255 across the width. Byte 1 reaches 588 and byte 2 reaches 279 in
            // the last row, and the cast wraps them, so 279 is stored as 23.
            p[0] = static_cast<uint8_t>(x / 4);
            p[1] = static_cast<uint8_t>((x + 3 * y) / 5);
            p[2] = static_cast<uint8_t>(y * 7 / 16);
        }
    return card;
}

std::vector<uint8_t> overlayPattern() {
    std::vector<uint8_t> overlay(1024 * 640);
    // Column XOR row, cut to the low byte: column 5 in row 3 gives 6.
    for (std::size_t i = 0; i < overlay.size(); ++i) overlay[i] = static_cast<uint8_t>((i % 1024) ^ (i / 1024));
    return overlay;
}

// The outputs of one call; every panel the call handed out is released
// with the object.
struct TwoImageOutput {
    explicit TwoImageOutput(CNewRaster& e) : engine(e) {}
    ~TwoImageOutput() {
        for (uint8_t** p : {&magenta, &cyan, &overlay}) release(p);
    }
    // A copy would release the same panels a second time.
    TwoImageOutput(const TwoImageOutput&) = delete;
    TwoImageOutput& operator=(const TwoImageOutput&) = delete;

    void release(uint8_t** p) {
        // The marker was never allocated and must not reach FreeMemory. A null pointer, as a
        // failed call leaves it, does go there.
        if (*p == untouchedPanel()) return;
        void* buffer = *p;
        engine.FreeMemory(&buffer);
        *p = nullptr;
    }
    // Only for a panel that was made: it reads kPanelBytes bytes through the pointer, which may be
    // neither null nor the marker.
    static std::vector<uint8_t> bytes(const uint8_t* panel) {
        return std::vector<uint8_t>(panel, panel + plv::kPanelBytes);
    }

    CNewRaster& engine;
    // Neither 0 nor 1, so the starting value cannot be taken for a result of the call.
    int result = -1;
    uint8_t* magenta = untouchedPanel();
    uint8_t* cyan = untouchedPanel();
    uint8_t* overlay = untouchedPanel();
    uint32_t size = kUntouchedSize;
    float yOffset = 0.0f;
};

class TwoImage : public plvtest::SinglePanelTest {
protected:
    void rasterize(TwoImageOutput& out, const uint8_t* image, const uint8_t* overlay,
                   uint32_t channel = plv::kChO) {
        out.result = engine.rasterize2(image, overlay, &out.yOffset, &out.magenta, &out.cyan, &out.overlay, &out.size,
                                       channel);
    }
    void useShippedSettings() {
        ASSERT_TRUE(engine.ReadProcessParams(PLV_SOURCE_DIR "/data/default.params"));
        engine.SetLUTSFilePaths(PLV_SOURCE_DIR "/data/color.lut", PLV_SOURCE_DIR "/data/black.lut");
    }
    // One colour panel the long way: the four stages called one by one,
    // each into a plane of its own (the call itself works in one plane).
    std::vector<uint8_t> byHand(const std::vector<uint8_t>& image, int byteOffset, int table, int channel,
                                float* yOffset) {
        const std::size_t pixels = static_cast<std::size_t>(engine.cardWidth) * engine.cardHeight;
        std::vector<int16_t> lookup(pixels), enhanced(pixels), smeared(pixels);
        std::vector<uint8_t> panel(plv::kPanelBytes);
        const ChannelParams& row = engine.channelParams[channel];
        // byteOffset picks the byte of each pixel and table the lookup table. The wrinkle values
        // are those stored in the engine, so they must not change between the call under test and
        // this one.
        engine.applyLUT(image.data(), lookup.data(), byteOffset, table, false, engine.wrinkleCoefA,
                        engine.wrinkleCoefB, engine.wrinkleCoefC, engine.wrinkleFloor, engine.wrinkleKnee,
                        engine.wrinkleActive);
        engine.enhance(lookup.data(), enhanced.data(), channel);
        engine.thermalSmear(enhanced.data(), smeared.data(), row.HGF, row.HLF, row.SGF, row.SLF, row.Spread);
        // The offset goes in by pointer because packing can change it: one beyond the limit is
        // clamped, and the next panel then gets the clamped value.
        engine.convertK(smeared.data(), panel.data(), plv::truncToInt(row.Noise), yOffset);
        return panel;
    }
    // The result, the size and where each panel pointer points after a call.
    static void expectOutputs(const TwoImageOutput& out, int result, uint32_t size, const uint8_t* magenta,
                              const uint8_t* cyan, const uint8_t* overlay) {
        EXPECT_EQ(out.result, result);
        EXPECT_EQ(out.size, size);
        EXPECT_EQ(out.magenta, magenta);
        EXPECT_EQ(out.cyan, cyan);
        EXPECT_EQ(out.overlay, overlay);
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& m : log.messages()) n += m.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(TwoImage, PanelsAreThoseOfTheSinglePanelPipeline) {
    useShippedSettings();
    engine.setWrinkleValues(640.0);  // as after a card with a large dark area
    const std::vector<uint8_t> image = patternCard();
    const std::vector<uint8_t> overlay = overlayPattern();
    TwoImageOutput out(engine);
    // Messages from the setup are dropped, so the log compared below belongs to this call alone.
    log.clear();
    rasterize(out, image.data(), overlay.data(), plv::kChO2);
    ASSERT_EQ(out.result, 1);
    EXPECT_EQ(out.size, static_cast<uint32_t>(plv::kPanelBytes));
    // A successful overlay adds no message of its own.
    EXPECT_EQ(log.messages(), colourSteps());

    float yOffset = 0.0f;
    // Magenta is byte 1 through table 1, cyan is byte 0 through table 2. Both share one offset, as
    // within the call.
    EXPECT_EQ(TwoImageOutput::bytes(out.magenta), byHand(image, 1, 1, plv::kChM, &yOffset));
    EXPECT_EQ(TwoImageOutput::bytes(out.cyan), byHand(image, 0, 2, plv::kChC, &yOffset));
    plvtest::PanelOutput single(engine);
    ASSERT_EQ(engine.rasterizeO(overlay.data(), &single.yOffset, &single.panel, &single.size, 1, plv::kChO2), 1);
    EXPECT_EQ(TwoImageOutput::bytes(out.overlay), single.bytes());
}

// The stored compensation lifts the darkest bytes of both colour panels:
// with the default settings byte 0 is looked up at index 38.
TEST_F(TwoImage, ColourPanelsTakeTheStoredWrinkleValues) {
    engine.setWrinkleValues(640.0);
    TwoImageOutput lifted(engine);
    const std::vector<uint8_t> black = solidCard(0, 0, 0);
    rasterize(lifted, black.data(), nullptr);
    ASSERT_EQ(lifted.result, 1);

    // The lifted panels are already made, so clearing the stored values affects only the second
    // call, which looks up 38 directly.
    engine.setWrinkleValues(0.0);
    TwoImageOutput plain(engine);
    const std::vector<uint8_t> grey38 = solidCard(38, 38, 38);
    rasterize(plain, grey38.data(), nullptr);
    ASSERT_EQ(plain.result, 1);
    EXPECT_EQ(TwoImageOutput::bytes(lifted.magenta), TwoImageOutput::bytes(plain.magenta));
    EXPECT_EQ(TwoImageOutput::bytes(lifted.cyan), TwoImageOutput::bytes(plain.cyan));
    EXPECT_NE(plv::decodePanel(lifted.magenta).level[0], 127);
}

TEST_F(TwoImage, EqualBytesTablesAndRowsGiveEqualPanels) {
    useShippedSettings();
    // The tables are loaded now so that the copy below has something to overwrite. The later call
    // has to keep them: a reload would bring the old table 2 back.
    ASSERT_EQ(engine.readLUTS(), 1);
    for (int i = 0; i < 256; ++i) engine.colorLut[2][i] = engine.colorLut[1][i];
    engine.channelParams[plv::kChC] = engine.channelParams[plv::kChM];
    std::vector<uint8_t> image = patternCard();
    // With byte 0 made equal to byte 1, the bytes, tables and rows of both panels agree, so
    // nothing the first panel leaves behind may change the second.
    for (std::size_t i = 0; i < image.size(); i += 3) image[i] = image[i + 1];
    TwoImageOutput out(engine);
    rasterize(out, image.data(), nullptr);
    ASSERT_EQ(out.result, 1);
    EXPECT_EQ(TwoImageOutput::bytes(out.magenta), TwoImageOutput::bytes(out.cyan));
}

// The first packing clamps the offset once; the cyan and overlay panels are
// shifted by the clamped value without a further message.
TEST_F(TwoImage, ClampedOffsetServesAllThreePanels) {
    const std::vector<uint8_t> image = solidCard(0, 128, 255);
    const std::vector<uint8_t> overlay(1024 * 640, 0);
    TwoImageOutput out(engine);
    out.yOffset = 50.0f;
    rasterize(out, image.data(), overlay.data());
    ASSERT_EQ(out.result, 1);
    // Magenta is packed first and writes 32 back, so the two later packings get an offset within
    // the limit and stay silent.
    EXPECT_EQ(out.yOffset, 32.0f);
    EXPECT_EQ(count("PLVRaster - SetPixel - Y offset Error +"), 1);
    for (const uint8_t* panel : {out.magenta, out.cyan, out.overlay}) {
        const plv::DecodedPanel d = plv::decodePanel(panel, 32);
        EXPECT_TRUE(d.consistent);
    }
    // Byte 0 of each card pixel and the overlay bytes are all 0, which packs to level 127; a byte
    // of 255 packs to 0.
    EXPECT_EQ(plv::decodePanel(out.cyan, 32).level[0], 127);
    EXPECT_EQ(plv::decodePanel(out.overlay, 32).level[0], 127);
}

TEST_F(TwoImage, WithoutCardImageOnlyTheOverlayIsMade) {
    const std::vector<uint8_t> overlay(1024 * 640, 0);
    TwoImageOutput out(engine);
    rasterize(out, nullptr, overlay.data());
    // A missing card image is logged but is not a failure: the result is 1 and the size is set.
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.size, static_cast<uint32_t>(plv::kPanelBytes));
    EXPECT_EQ(out.magenta, untouchedPanel());
    EXPECT_EQ(out.cyan, untouchedPanel());
    ASSERT_NE(out.overlay, nullptr);
    EXPECT_EQ(plv::decodePanel(out.overlay).level[0], 127);
    EXPECT_EQ(log.messages(), std::vector<std::string>{kInRgbNull});
}

TEST_F(TwoImage, WithoutOverlayImageTheColourPanelsAreMade) {
    const std::vector<uint8_t> image = solidCard(255, 255, 255);
    TwoImageOutput out(engine);
    rasterize(out, image.data(), nullptr);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.overlay, untouchedPanel());
    ASSERT_NE(out.magenta, nullptr);
    ASSERT_NE(out.cyan, nullptr);
    EXPECT_EQ(plv::decodePanel(out.cyan).level[0], 0);
    // The overlay is dealt with after both colour panels, so its message comes last.
    std::vector<std::string> expected = colourSteps();
    expected.push_back(kOverlayNull);
    EXPECT_EQ(log.messages(), expected);
}

TEST_F(TwoImage, WithNeitherImageNothingIsMade) {
    TwoImageOutput out(engine);
    rasterize(out, nullptr, nullptr);
    // The size is reported even though no panel is made, and the pointers keep the host's values.
    expectOutputs(out, 1, plv::kPanelBytes, untouchedPanel(), untouchedPanel(), untouchedPanel());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{kInRgbNull, kOverlayNull}));
}

TEST_F(TwoImage, WithoutLookupFilesNothingIsWritten) {
    engine.SetLUTSFilePaths(dir.file("none.lut").c_str(), dir.file("none.lut").c_str());
    const std::vector<uint8_t> image = solidCard(0, 0, 0);
    TwoImageOutput out(engine);
    rasterize(out, image.data(), nullptr);
    // The tables are read before the outputs are touched: the size keeps its marker here, while
    // later failures set it to 0.
    expectOutputs(out, 0, kUntouchedSize, untouchedPanel(), untouchedPanel(), untouchedPanel());
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back(), kPrefix + "readLUTS failed\n");
}

// Refused before anything is allocated: the allocation failure armed
// before the refusal is still pending afterwards.
TEST_F(TwoImage, UnsupportedCardSizesAreRefused) {
    const std::vector<uint8_t> image = solidCard(0, 0, 0);
    // Two sizes miss by one pixel in one direction. The third has 800 million pixels, and three
    // bytes for each exceed a signed 32-bit count.
    for (const auto& size : {std::pair<int, int>{1023, 640}, {1024, 639}, {40000, 20000}}) {
        SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
        engine.SetCardSize(size.first, size.second);
        engine.failAllocationAfter(0);
        TwoImageOutput out(engine);
        rasterize(out, image.data(), nullptr);
        expectOutputs(out, 0, kUntouchedSize, untouchedPanel(), untouchedPanel(), untouchedPanel());

        // At the supported size the armed failure strikes the first allocation. Had the refused
        // call allocated anything, the failure would be used up and this call could succeed.
        engine.SetCardSize(1024, 640);
        TwoImageOutput next(engine);
        rasterize(next, image.data(), nullptr);
        EXPECT_EQ(next.result, 0);
        // A failed allocation sets the colour pointers to null, unlike a refusal, which leaves
        // them alone.
        EXPECT_EQ(next.magenta, nullptr);
    }
}

// An overlay row that does not exist makes the overlay fail; the colour
// panels of the call go back and nothing is handed out.
TEST_F(TwoImage, OverlayFailureTakesBackTheColourPanels) {
    const std::vector<uint8_t> image = solidCard(0, 0, 0);
    const std::vector<uint8_t> overlay(1024 * 640, 0);
    TwoImageOutput out(engine);
    rasterize(out, image.data(), overlay.data(), 17);
    // Magenta and cyan were made and are null after their release. The overlay pointer keeps its
    // marker, unlike after a failed overlay allocation, which nulls it.
    expectOutputs(out, 0, 0, nullptr, nullptr, untouchedPanel());
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back(), kOverlayFailed);

    // Without a card image the host's colour pointers are not the call's.
    TwoImageOutput none(engine);
    rasterize(none, nullptr, overlay.data(), 17);
    expectOutputs(none, 0, 0, untouchedPanel(), untouchedPanel(), untouchedPanel());
}

// Allocation 0 is the shared plane, 1 and 2 the magenta and cyan panels,
// 3 and 4 the overlay's plane and panel.
TEST_F(TwoImage, EveryAllocationFailureReleasesWhatTheCallMade) {
    const std::vector<uint8_t> image = solidCard(0, 0, 0);
    const std::vector<uint8_t> overlay(1024 * 640, 0);
    for (long n : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(n);
        log.clear();
        // Lets n allocations succeed and fails the one after them: n 1 gives the shared plane and
        // fails the magenta panel.
        engine.failAllocationAfter(n);
        TwoImageOutput out(engine);
        rasterize(out, image.data(), overlay.data());
        if (n <= 2) {
            expectOutputs(out, 0, 0, nullptr, nullptr, untouchedPanel());
            EXPECT_EQ(log.messages().size(), 2u);
            EXPECT_EQ(log.messages()[0], kValidation);
            EXPECT_EQ(count(kException), 1);
        } else if (n <= 4) {
            expectOutputs(out, 0, 0, nullptr, nullptr, nullptr);
            EXPECT_EQ(log.messages().back(), kOverlayFailed);
            // For a failed overlay the call reports the failure and logs no exception under its
            // own name.
            EXPECT_EQ(count(kException), 0);
        } else {
            // Allocations 0 to 4 are all the call makes, so with n 5 nothing fails.
            EXPECT_EQ(out.result, 1);
            EXPECT_NE(out.overlay, nullptr);
        }
        // Disarms the failure, which with n 5 is still pending.
        engine.failAllocationAfter(-1);
    }
}

// Without a card image the shared plane is not needed: only the
// overlay's own allocations (1 and 2) can fail the call.
TEST_F(TwoImage, WithoutCardImageOnlyTheOverlayAllocationsMatter) {
    const std::vector<uint8_t> overlay(1024 * 640, 0);
    for (long n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        engine.failAllocationAfter(n);
        TwoImageOutput out(engine);
        rasterize(out, nullptr, overlay.data());
        // With n 0 the shared plane's allocation fails and the call carries on without it; n 1 and
        // 2 hit the overlay's plane and panel, and n 3 lies past the last allocation.
        EXPECT_EQ(out.result, n == 0 || n == 3 ? 1 : 0);
        EXPECT_EQ(out.magenta, untouchedPanel());
        EXPECT_EQ(out.cyan, untouchedPanel());
        engine.failAllocationAfter(-1);
    }
}

}  // namespace
