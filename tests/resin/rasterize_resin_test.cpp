// The resin black panel: the plane steps on small planes, then whole
// cards through RasterizeKr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pipeline/panel_format.h"
#include "resin/resin_planes.h"
#include "support/card_fixtures.h"
#include "support/fixtures.h"
#include "support/random_planes.h"
#include "support/single_panel_fixture.h"

namespace {

using Plane = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- grey, edges

TEST(ResinGrey, SinglePrecisionLumaOrCopy) {
    const Bytes rgb = {37, 37, 37, 255, 255, 255, 0, 0, 0, 255, 0, 0};
    Bytes grey(4);
    plv::greyFromImage(rgb.data(), false, grey.data(), 4);
    EXPECT_EQ(grey, (Bytes{36, 255, 0, 76}));
    const Bytes one = {37, 1, 254};
    Bytes copy(3);
    plv::greyFromImage(one.data(), true, copy.data(), 3);
    EXPECT_EQ(copy, one);
}

TEST(ResinEdges, ErosionIsUsedAsItsLowByte) {
    EXPECT_EQ(plv::erosionEdgeValue(300.0), 44);
    EXPECT_EQ(plv::erosionEdgeValue(300.9), 44);
    EXPECT_EQ(plv::erosionEdgeValue(80.0), 80);
    EXPECT_EQ(plv::erosionEdgeValue(0.0), 0);
    EXPECT_EQ(plv::erosionEdgeValue(-1.0), 255);
    EXPECT_EQ(plv::erosionEdgeValue(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(ResinEdges, ScanInPlaceChangesEachPairOnce) {
    const plv::EdgeValues e{200, 44};
    const struct {
        Bytes row;
        Bytes eroded;
    } cases[] = {
        {{255, 0, 255}, {255, 44, 255}},        // the first pair changes the middle pixel
        {{0, 0, 255}, {0, 44, 255}},            // the black pixel before white
        {{0, 255, 0, 255}, {44, 255, 44, 255}}, //
        {{255, 255, 0}, {255, 255, 44}},        // the last column as the right-hand pixel
        {{128, 0, 255}, {128, 44, 255}},
        {{0, 128, 255}, {0, 128, 255}},         // no black/white pair
    };
    for (const auto& c : cases) {
        Bytes grey = c.row;
        plv::erodeEdges(grey.data(), static_cast<int>(grey.size()), 1, nullptr, e);
        EXPECT_EQ(grey, c.eroded);
    }
    // Rows do not pair across their ends; the code mask picks the value of
    // the pixel that changes.
    Bytes grey = {255, 255, 0, 0, 255, 255};
    const Bytes mask = {0, 0, 0, 1, 0, 0};
    plv::erodeEdges(grey.data(), 3, 2, mask.data(), e);
    EXPECT_EQ(grey, (Bytes{255, 255, 44, 200, 255, 255}));
    Bytes unchanged = {255, 0, 255};
    plv::erodeEdges(unchanged.data(), 3, 1, nullptr, {0, 0});
    EXPECT_EQ(unchanged, (Bytes{255, 0, 255}));
}

// ---------------------------------------------------------------- solid black

TEST(SolidBlack, NeighboursWeakenFullBlackPixels) {
    const int W = 8;
    const int H = 7;
    Plane black(W * H, 0);
    auto at = [&](Plane& p, int x, int y) -> int16_t& { return p[y * W + x]; };
    for (int y = 1; y <= 5; ++y) at(black, 0, y) = plv::kFullBlack;  // a vertical run
    for (int x = 3; x <= 5; ++x) at(black, x, 0) = plv::kFullBlack;  // three on white
    at(black, 3, 3) = plv::kFullBlack;                                 // white, then black
    at(black, 5, 3) = plv::kFullBlack;
    at(black, 2, 3) = 16319;                                           // not full black
    for (int y = 4; y <= 6; ++y) at(black, W - 1, y) = plv::kFullBlack;  // a run in the last column
    Plane solid(W * H, -1);
    plv::solidBlackPlane(black.data(), solid.data(), W, H);
    EXPECT_EQ(at(solid, 0, 1), 16383);
    for (int y = 2; y <= 4; ++y) EXPECT_EQ(at(solid, 0, y), 14383);
    EXPECT_EQ(at(solid, 0, 5), 16383);
    EXPECT_EQ(at(solid, 3, 0), 8383);
    EXPECT_EQ(at(solid, 4, 0), 8383);
    EXPECT_EQ(at(solid, 5, 0), 16383);
    EXPECT_EQ(at(solid, 3, 3), 12383);
    EXPECT_EQ(at(solid, 5, 3), 16383);
    EXPECT_EQ(at(solid, 2, 3), 0);
    EXPECT_EQ(at(solid, 1, 1), 0);
    EXPECT_EQ(at(solid, W - 1, 4), 16383);
    EXPECT_EQ(at(solid, W - 1, 5), 14383);
    EXPECT_EQ(at(solid, W - 1, 6), 16383);

    // Inside a vertical run, with the second pixel to the right full black.
    Plane column(3 * 3, 0);
    column[1 * 3 + 0] = column[0] = column[2 * 3] = plv::kFullBlack;
    column[1 * 3 + 2] = plv::kFullBlack;
    Plane out(9);
    plv::solidBlackPlane(column.data(), out.data(), 3, 3);
    EXPECT_EQ(out[3], 10383);
}

// ---------------------------------------------------------------- separation

// A 12 x 12 neighbourhood with hand-made masks.
class Separation : public ::testing::Test {
protected:
    static constexpr int kW = 12;
    static constexpr int kH = 12;
    Separation()
        : black(kW * kH, 5000), code(kW * kH, -1), text(kW * kH, -1), codeMask(kW * kH, 0), core(kW * kH, 0),
          spread(kW * kH, 0), image(kW * kH * 3, 7) {}
    static std::size_t at(int x, int y) { return static_cast<std::size_t>(y) * kW + x; }
    bool run(bool keepRest, bool whiten = true, bool greyInput = false) {
        const plv::SeparationPlanes p{black.data(), code.data(), text.data(), codeMask.data(), core.data(),
                                      spread.data()};
        std::vector<int16_t> scratch(2 * kW);
        return plv::separateResin(p, kW, kH, keepRest, {whiten ? image.data() : nullptr, greyInput}, scratch.data());
    }
    Plane black, code, text;
    Bytes codeMask, core, spread, image;
};

TEST_F(Separation, CodeAndTextPixelsLeaveTheBlackPlane) {
    codeMask[at(2, 2)] = 1;
    spread[at(6, 6)] = core[at(6, 6)] = 1;
    black[at(2, 2)] = 9000;
    black[at(6, 6)] = 12000;
    EXPECT_TRUE(run(true));
    EXPECT_EQ(code[at(2, 2)], 9000);
    EXPECT_EQ(text[at(2, 2)], 0);
    EXPECT_EQ(black[at(2, 2)], 0);
    EXPECT_EQ(text[at(6, 6)], 12000);
    EXPECT_EQ(code[at(6, 6)], 0);
    EXPECT_EQ(black[at(6, 6)], 0);
    // The rest keeps its black with keepRest; only separated pixels whiten.
    EXPECT_EQ(black[at(0, 0)], 5000);
    EXPECT_EQ(code[at(0, 0)], 0);
    EXPECT_EQ(text[at(0, 0)], 0);
    for (std::size_t i = 0; i < black.size(); ++i) {
        const bool separated = i == at(2, 2) || i == at(6, 6);
        for (int b = 0; b < 3; ++b) ASSERT_EQ(image[3 * i + b], separated ? 255 : 7) << i;
    }
}

TEST_F(Separation, NothingSeparatedOnlyWithKeepRest) {
    EXPECT_FALSE(run(true));
    EXPECT_EQ(black, Plane(kW * kH, 5000));
    EXPECT_TRUE(run(false));  // without keepRest the rest is dropped
    EXPECT_EQ(black, Plane(kW * kH, 0));
    EXPECT_EQ(image, Bytes(kW * kH * 3, 7));
}

// A fringe pixel keeps its black only when every non-text pixel of the
// 7 x 7 block around it still holds black, seen in scan order.
TEST_F(Separation, FringeKeepsBlackOnlyOnBlackGround) {
    spread[at(6, 6)] = 1;  // fringe: spread, not core
    black[at(6, 6)] = 7000;
    run(true);
    EXPECT_EQ(black[at(6, 6)], 7000);  // the ground is 5000 everywhere
    EXPECT_EQ(text[at(6, 6)], 7000);

    // One white pixel in the block is enough.
    black.assign(kW * kH, 5000);
    black[at(6, 6)] = 7000;
    black[at(9, 9)] = 0;
    run(true);
    EXPECT_EQ(black[at(6, 6)], 0);

    // Without keepRest the ground above was dropped earlier in the scan.
    black.assign(kW * kH, 5000);
    black[at(6, 6)] = 7000;
    run(false);
    EXPECT_EQ(black[at(6, 6)], 0);

    // A block of text pixels only has no ground.
    black.assign(kW * kH, 5000);
    for (int y = 3; y <= 9; ++y)
        for (int x = 3; x <= 9; ++x) spread[at(x, y)] = 1;
    run(true);
    EXPECT_EQ(black[at(6, 6)], 0);
}

TEST_F(Separation, FringeNearTheCardEdgeAlwaysLosesItsBlack) {
    const int fringe[][2] = {{3, 6}, {6, 3}, {8, 6}, {6, 8}, {0, 0}, {11, 11}};
    for (const auto& f : fringe) spread[at(f[0], f[1])] = 1;
    spread[at(4, 6)] = 1;
    run(true);
    for (const auto& f : fringe) EXPECT_EQ(black[at(f[0], f[1])], 0) << f[0] << "," << f[1];
    EXPECT_EQ(black[at(4, 6)], 5000);  // just inside the zone
}

TEST_F(Separation, WhiteningAGreyImageWritesOneByte) {
    codeMask[at(1, 0)] = 1;
    Bytes grey(kW * kH, 7);
    const plv::SeparationPlanes p{black.data(), code.data(), text.data(), codeMask.data(), core.data(),
                                  spread.data()};
    std::vector<int16_t> scratch(2 * kW);
    plv::separateResin(p, kW, kH, true, {grey.data(), true}, scratch.data());
    Bytes expected(kW * kH, 7);
    expected[1] = 255;
    EXPECT_EQ(grey, expected);
}

TEST(ResinMerge, CodeTextAndFringeRules) {
    Plane resin = {100, 9000, 100, 1000, 1000, 3000};
    const Plane code = {500, 500, 900, 0, 0, 0};
    const Plane text = {0, 0, 0, 2000, 2001, 7777};
    const Bytes codeMask = {1, 1, 0, 0, 0, 0};
    const Bytes core = {0, 0, 1, 0, 0, 0};
    const Bytes spread = {0, 0, 1, 1, 1, 0};
    plv::mergeResin(resin.data(), code.data(), text.data(), codeMask.data(), core.data(), spread.data(), 6);
    // max(100, 500), max(9000, 500), text at a core pixel, 0.7 x text +
    // 0.3 x screen in single precision (1700.0001 and 1700.7 truncated),
    // and the dot screen alone outside both masks.
    EXPECT_EQ(resin, (Plane{500, 9000, 0, 1700, 1700, 3000}));
}

// ---------------------------------------------------------------- RasterizeKr

struct KrCall {
    int result = -1;
    uint8_t* panel = plvtest::untouchedPanel();
    uint32_t size = plvtest::kUntouchedSize;
    uint8_t noSeparation = 9;
    float yOffset = 0.0f;
};

class RasterizeKr : public plvtest::SinglePanelTest {
protected:
    struct Options {
        bool grey = false;
        uint32_t channel = 18;
        bool whiten = false;
        bool solidBlackOnly = false;
        bool keepRest = false;
    };
    KrCall rasterize(Bytes& image, const Options& o) {
        KrCall c;
        c.result = engine.RasterizeKr(image.data(), &c.yOffset, &c.panel, &c.size, &c.noSeparation, o.grey,
                                      o.channel, o.whiten, 0, 0, 0, o.solidBlackOnly, o.keepRest);
        return c;
    }
    void release(KrCall& c) {
        if (c.panel != plvtest::untouchedPanel()) engine.FreeMemory(reinterpret_cast<void**>(&c.panel));
    }
    // The panel that the shared stages make from a resin plane with row c.
    Bytes packed(const Plane& resin, int row) {
        Plane smeared(resin.size());
        const ChannelParams& r = engine.channelParams[row];
        engine.thermalSmear(resin.data(), smeared.data(), r.HGF, r.HLF, r.SGF, r.SLF, r.Spread);
        Bytes panel(plv::kPanelBytes);
        float y = 0.0f;
        engine.convertK(smeared.data(), panel.data(), 0, &y);
        return panel;
    }
    static Bytes bytesOf(const KrCall& c) { return Bytes(c.panel, c.panel + plv::kPanelBytes); }
    static constexpr std::size_t kPixels = static_cast<std::size_t>(plvtest::kCardW) * plvtest::kCardH;
};

TEST_F(RasterizeKr, RefusedCallsWriteAndAllocateNothing) {
    Bytes image = plvtest::idCard();
    const Bytes original = image;
    for (uint32_t channel : {19u, 1000u, 0xFFFFFFFFu}) {
        engine.failAllocationAfter(0);
        KrCall c = rasterize(image, {false, channel, true});
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.panel, plvtest::untouchedPanel());
        EXPECT_EQ(c.size, plvtest::kUntouchedSize);
        EXPECT_EQ(c.noSeparation, 9);
        EXPECT_EQ(engine.allocateBytes(1), nullptr) << "the armed failure is still pending";
    }
    for (const auto& s : {std::pair<int, int>{1023, 640}, {1024, 639}, {0, 0}, {100000, 100000}}) {
        engine.SetCardSize(s.first, s.second);
        engine.failAllocationAfter(0);
        KrCall c = rasterize(image, {false, 18, true});
        engine.SetCardSize(1024, 640);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.panel, plvtest::untouchedPanel());
        EXPECT_EQ(c.noSeparation, 9);
        EXPECT_EQ(engine.allocateBytes(1), nullptr);
    }
    engine.failAllocationAfter(-1);
    EXPECT_EQ(image, original);
}

TEST_F(RasterizeKr, WithoutLookupFilesNothingIsWritten) {
    engine.SetLUTSFilePaths(dir.file("none").c_str(), dir.file("none").c_str());
    Bytes image = plvtest::idCard();
    const Bytes original = image;
    for (uint32_t channel : {4u, 18u}) {
        KrCall c = rasterize(image, {false, channel, true});
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.panel, plvtest::untouchedPanel());
        EXPECT_EQ(c.size, plvtest::kUntouchedSize);
        EXPECT_EQ(c.noSeparation, 9);
    }
    EXPECT_EQ(image, original);
    EXPECT_EQ(messagesStartingWith("CNewRaster::RasterizeKr"), 0);
}

// One row renders the darkness of the whole card: grey bytes through
// (255 - v) x 64, the row's Erosion at black/white edges, nothing
// separated and the image left alone even when whitening is asked for.
TEST_F(RasterizeKr, SingleRowRendersTheWholeCard) {
    Bytes grey(kPixels);
    for (std::size_t i = 0; i < kPixels; ++i) grey[i] = static_cast<uint8_t>(1 + 2 * ((i / 7) % 127));
    // A black pixel between white ones: eroded to 301 & 0xFF = 45.
    grey[5000] = 255;
    grey[5001] = 0;
    grey[5002] = 255;
    engine.channelParams[plv::kChKdiff].Erosion = 301.0;
    const Bytes original = grey;
    KrCall c = rasterize(grey, {true, plv::kChKdiff, true});
    ASSERT_EQ(c.result, 1);
    EXPECT_EQ(c.size, static_cast<uint32_t>(plv::kPanelBytes));
    EXPECT_EQ(c.noSeparation, 1);
    EXPECT_EQ(grey, original);
    const plv::DecodedPanel d = plv::decodePanel(c.panel);
    ASSERT_TRUE(d.consistent);
    for (std::size_t i = 0; i < kPixels; ++i) {
        const int g = i == 5001 ? 45 : original[i];
        ASSERT_EQ(d.level[i], (255 - g) / 2) << i;
    }
    release(c);
}

// The solid-black plane goes through the row's enhancement, smear and
// packing like any plane.
TEST_F(RasterizeKr, SolidBlackOnlyPrintsTheSolidPlane) {
    Bytes image = plvtest::idCard();
    engine.channelParams[plv::kChK].Scale = 0.75;
    KrCall c = rasterize(image, {false, plv::kChK, false, true});
    ASSERT_EQ(c.result, 1);
    Bytes grey(kPixels);
    plv::greyFromImage(image.data(), false, grey.data(), kPixels);
    Plane black(kPixels), solid(kPixels), resin(kPixels);
    engine.applyDefaultLUT(grey.data(), black.data(), 0, true);
    plv::solidBlackPlane(black.data(), solid.data(), plvtest::kCardW, plvtest::kCardH);
    engine.enhance(solid.data(), resin.data(), plv::kChK);
    EXPECT_EQ(bytesOf(c), packed(resin, plv::kChK));
    release(c);
}

// The ID card: its name, number and bars go to the resin panel and, with
// whitening, are painted white in the image: exactly the code and text
// pixels of the analysis.
TEST_F(RasterizeKr, ResinModeSeparatesCodeAndText) {
    Bytes image = plvtest::idCard();
    const Bytes original = image;
    Bytes codeMask(kPixels), core(kPixels), spread(kPixels);
    engine.findCodeMask(original.data(), 0, codeMask.data());
    engine.findResinMasks(original.data(), 0, core.data(), spread.data());

    KrCall c = rasterize(image, {false, 18, true});
    ASSERT_EQ(c.result, 1);
    EXPECT_EQ(c.noSeparation, 0);
    std::size_t whitened = 0;
    for (std::size_t i = 0; i < kPixels; ++i) {
        const bool separated = codeMask[i] || spread[i];
        whitened += separated;
        for (int b = 0; b < 3; ++b)
            ASSERT_EQ(image[3 * i + b], separated ? 255 : original[3 * i + b]) << i;
    }
    const plvtest::IdCardLayout& l = plvtest::idCardLayout();
    auto inBox = [](const plvtest::Box& b, std::size_t i) {
        const int x = static_cast<int>(i % plvtest::kCardW), y = static_cast<int>(i / plvtest::kCardW);
        return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
    };
    std::size_t codeInBars = 0, textInName = 0;
    for (std::size_t i = 0; i < kPixels; ++i) {
        codeInBars += codeMask[i] && inBox(l.barcode, i);
        textInName += spread[i] && inBox(l.name, i);
    }
    EXPECT_GT(codeInBars, 40000u);
    EXPECT_GT(textInName, 2000u);
    EXPECT_GT(whitened, 50000u);

    // The bars print black in the panel; the photo keeps only the dots of
    // its screen, no solid black.
    const plv::DecodedPanel d = plv::decodePanel(c.panel);
    ASSERT_TRUE(d.consistent);
    const std::size_t bar = static_cast<std::size_t>(l.barcode.top + 60) * plvtest::kCardW + l.barcode.left + 1;
    EXPECT_GT(d.level[bar], 100);
    release(c);
}

// A caller that shows the separation gets the masks of the call itself:
// those the two analyses make from the card before it is whitened, once
// per call in a resin mode, and nothing in the single-row modes.
TEST_F(RasterizeKr, TheMaskSinkSeesTheAnalysesOfTheCard) {
    const Bytes original = plvtest::idCard();
    Bytes codeMask(kPixels), core(kPixels), spread(kPixels);
    engine.findCodeMask(original.data(), 0, codeMask.data());
    engine.findResinMasks(original.data(), 0, core.data(), spread.data());
    int calls = 0;
    Bytes seen[3];
    engine.setResinMaskSink([&](const uint8_t* c, const uint8_t* k, const uint8_t* s, std::size_t count) {
        ++calls;
        seen[0].assign(c, c + count);
        seen[1].assign(k, k + count);
        seen[2].assign(s, s + count);
    });
    for (uint32_t channel : {17u, 18u, 4u}) {
        SCOPED_TRACE(channel);
        calls = 0;
        Bytes image = original;
        KrCall c = rasterize(image, {false, channel, true});
        ASSERT_EQ(c.result, 1);
        release(c);
        if (channel == 4u) {
            EXPECT_EQ(calls, 0);
            continue;
        }
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(seen[0] == codeMask);
        EXPECT_TRUE(seen[1] == core);
        EXPECT_TRUE(seen[2] == spread);
    }
    engine.setResinMaskSink(nullptr);
}

// Mode 17 reads only the rows K, Kt and Kp, mode 18 only Km, Ktm and Kpm;
// keepRest keeps the black outside both masks and then leaves
// "no separation" set on a card without codes or text.
TEST_F(RasterizeKr, ModesReadTheirOwnRows) {
    Bytes image = plvtest::darkPhotoCard();
    KrCall all17 = rasterize(image, {false, 17, false, false, true});
    KrCall all18 = rasterize(image, {false, 18, false, false, true});
    ASSERT_EQ(all17.result, 1);
    ASSERT_EQ(all18.result, 1);
    EXPECT_EQ(all17.noSeparation, 1);
    for (int row : {plv::kChKm, plv::kChKtm, plv::kChKpm}) engine.channelParams[row].Scale = 0.0;
    KrCall other17 = rasterize(image, {false, 17, false, false, true});
    EXPECT_EQ(bytesOf(other17), bytesOf(all17));
    KrCall zero18 = rasterize(image, {false, 18, false, false, true});
    EXPECT_NE(bytesOf(zero18), bytesOf(all18));
    // Without keepRest a photo prints nothing: its black is dropped.
    plvtest::setNeutralRows(engine);
    KrCall dropped = rasterize(image, {false, 18});
    EXPECT_EQ(dropped.noSeparation, 0);
    const plv::DecodedPanel d = plv::decodePanel(dropped.panel);
    for (std::size_t i = 0; i < kPixels; ++i) ASSERT_EQ(d.level[i], 0) << i;
    for (KrCall* c : {&all17, &all18, &other17, &zero18, &dropped}) release(*c);
}

// Every allocation, the analysis' included, may fail: the call then ends
// in its catch-all with no panel handed out and nothing leaked.
TEST_F(RasterizeKr, EveryAllocationFailureEndsInTheCatchAll) {
    const Bytes original = plvtest::idCard();
    int failures = 0;
    for (long n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        Bytes image = original;
        log.clear();
        engine.failAllocationAfter(n);
        KrCall c = rasterize(image, {false, 18, true});
        engine.failAllocationAfter(-1);
        if (c.result == 1) {
            ASSERT_NE(c.panel, nullptr);
            release(c);
            break;
        }
        ++failures;
        EXPECT_EQ(c.size, 0u);
        EXPECT_EQ(c.panel, c.panel == plvtest::untouchedPanel() ? plvtest::untouchedPanel() : nullptr);
        EXPECT_EQ(messagesStartingWith("CNewRaster::RasterizeKr - Exception: "), 1);
    }
    // The three masks, the four planes and the grey plane, the panel and
    // the two blur planes, besides the analysis' own.
    EXPECT_GE(failures, 15);
}

// ---------------------------------------------------------------- fast forms

namespace fast {

using plvtest::PlaneKind;

const std::vector<plv::KernelForm> kForms = plvtest::resinKernelForms();

// Every colour there is, one red level at a time.
TEST(FastResinGrey, SameLumaForEveryColour) {
    const std::vector<plv::KernelForm> greyForms = plvtest::kernelForms(plv::greyPlaneForm);
    Bytes rgb(256 * 256 * 3);
    Bytes expected(256 * 256), actual(256 * 256);
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                uint8_t* px = &rgb[(static_cast<std::size_t>(g) * 256 + b) * 3];
                px[0] = static_cast<uint8_t>(r);
                px[1] = static_cast<uint8_t>(g);
                px[2] = static_cast<uint8_t>(b);
            }
        plv::greyFromImageReference(rgb.data(), false, expected.data(), expected.size());
        for (const plv::KernelForm wide : greyForms) {
            std::fill(actual.begin(), actual.end(), 0xAA);
            plv::greyFromImage(rgb.data(), false, actual.data(), actual.size(), wide);
            ASSERT_EQ(actual, expected) << "red " << r << " wide " << wide;
        }
    }
    // Counts that end inside a vector or around the last whole step of 32
    // or 64 pixels, whose last load may read past them: an image of exactly the
    // count, so that the sanitizers see any read beyond it. And the
    // one-byte layout.
    for (const std::size_t count : {1, 7, 33, 35, 36, 37, 63, 64, 65, 67, 68, 100, 128, 129})
        for (const plv::KernelForm wide : greyForms) {
            SCOPED_TRACE(testing::Message() << "count " << count << " wide " << wide);
            const Bytes image(rgb.begin() + 3, rgb.begin() + 3 + 3 * static_cast<std::ptrdiff_t>(count));
            Bytes e(count), a(count, 0xAA);
            plv::greyFromImageReference(image.data(), false, e.data(), count);
            plv::greyFromImage(image.data(), false, a.data(), count, wide);
            EXPECT_EQ(a, e);
            plv::greyFromImage(rgb.data() + 5, true, a.data(), count, wide);
            EXPECT_EQ(0, std::memcmp(a.data(), rgb.data() + 5, count));
        }
}

// Grey rows of mostly black and white, so that pairs meet, chain and
// overlap the blocks of the fast scan; edge values that make new pairs.
TEST(FastResinEdges, SameInPlaceScanOnRandomRows) {
    std::mt19937 rng(21);
    const plv::EdgeValues edges[] = {{44, 80}, {0, 255}, {255, 0}, {0, 0}, {255, 255}, {1, 254}};
    for (const int width : {1, 2, 3, 31, 32, 33, 34, 64, 65, 66, 97, 200})
        for (const int percentOther : {0, 5, 40}) {
            const int height = 5;
            const std::size_t count = static_cast<std::size_t>(width) * height;
            Bytes grey(count);
            for (uint8_t& g : grey)
                g = static_cast<uint8_t>(static_cast<int>(rng() % 100) < percentOther ? rng() % 256
                                                                                     : (rng() % 2 ? 255 : 0));
            const Bytes codeMask = plvtest::randomMask(rng, count, 30);
            for (const plv::EdgeValues e : edges)
                for (const uint8_t* mask : {static_cast<const uint8_t*>(nullptr), codeMask.data()}) {
                    SCOPED_TRACE(testing::Message() << width << " other " << percentOther << " edges "
                                                    << int(e.codeEdge) << "/" << int(e.otherEdge));
                    Bytes expected = grey, actual = grey;
                    plv::erodeEdgesReference(expected.data(), width, height, mask, e);
                    plv::erodeEdges(actual.data(), width, height, mask, e);
                    ASSERT_EQ(actual, expected);
                }
        }
}

TEST(FastSolidBlack, SameAsThePlainPlaneOnRandomPlanes) {
    std::mt19937 rng(22);
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {2, 1}, {1, 3}, {2, 2}, {3, 3}, {4, 2}, {37, 9}, {130, 4}};
    for (const auto s : sizes)
        for (const PlaneKind kind : {PlaneKind::kSparse, PlaneKind::kExtremes, PlaneKind::kInk})
            for (const plv::KernelForm wide : kForms) {
                SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " kind " << static_cast<int>(kind));
                const Plane black = plvtest::randomPlane(rng, s.width, s.height, kind);
                Plane expected(black.size(), 3), actual(black.size(), -3);
                plv::solidBlackPlaneReference(black.data(), expected.data(), s.width, s.height);
                plv::solidBlackPlane(black.data(), actual.data(), s.width, s.height, wide);
                ASSERT_EQ(actual, expected);
            }
}

// The separation on random planes and masks: text shapes with fringes on
// any ground (negative black levels included), codes, whitening of both
// layouts, with and without keepRest.
TEST(FastSeparation, SameAsThePlainScanOnRandomPlanes) {
    std::mt19937 rng(23);
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {8, 8}, {9, 9}, {40, 30}, {33, 12}, {65, 10}, {100, 20}};
    const struct {
        int code, spread, core;  // percent of runs set; core inside spread
    } densities[] = {{0, 0, 0}, {0, 30, 50}, {10, 40, 30}, {30, 60, 10}, {0, 80, 0}, {50, 50, 100}};
    for (const auto s : sizes)
        for (const auto d : densities)
            for (const PlaneKind kind : plvtest::kAllPlaneKinds) {
                const std::size_t count = static_cast<std::size_t>(s.width) * s.height;
                const Plane black = plvtest::randomPlane(rng, s.width, s.height, kind);
                const Bytes codeMask = plvtest::randomMask(rng, count, d.code);
                const Bytes spread = plvtest::randomMask(rng, count, d.spread);
                Bytes core = plvtest::randomMask(rng, count, d.core);
                // Mostly inside the spread mask, as the analysis makes it;
                // now and then a core pixel outside it.
                for (std::size_t i = 0; i < count; ++i)
                    if (!spread[i] && rng() % 50 != 0) core[i] = 0;
                for (const bool keepRest : {false, true})
                    for (const int layout : {0, 1, 3}) {  // no whitening, grey bytes, three bytes
                        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " kind "
                                                        << static_cast<int>(kind) << " code " << d.code << " spread "
                                                        << d.spread << " keepRest " << keepRest << " layout "
                                                        << layout);
                        const Bytes image(count * (layout == 0 ? 1 : layout), 9);
                        Plane eBlack = black, eCode(count, 5), eText(count, 5);
                        Bytes eImage = image;
                        const plv::Whitening eWhiten{layout == 0 ? nullptr : eImage.data(), layout == 1};
                        const bool eResult = plv::separateResinReference(
                            {eBlack.data(), eCode.data(), eText.data(), codeMask.data(), core.data(), spread.data()},
                            s.width, s.height, keepRest, eWhiten);
                        for (const plv::KernelForm wide : kForms) {
                            SCOPED_TRACE(testing::Message() << "wide " << wide);
                            Plane aBlack = black, aCode(count, -5), aText(count, -5);
                            Bytes aImage = image;
                            std::vector<int16_t> scratch(2 * static_cast<std::size_t>(s.width), 77);
                            const plv::Whitening aWhiten{layout == 0 ? nullptr : aImage.data(), layout == 1};
                            const bool aResult = plv::separateResin({aBlack.data(), aCode.data(), aText.data(),
                                                                     codeMask.data(), core.data(), spread.data()},
                                                                    s.width, s.height, keepRest, aWhiten,
                                                                    scratch.data(), wide);
                            ASSERT_EQ(aResult, eResult);
                            ASSERT_EQ(aBlack, eBlack);
                            ASSERT_EQ(aCode, eCode);
                            ASSERT_EQ(aText, eText);
                            ASSERT_EQ(aImage, eImage);
                        }
                    }
            }
}

TEST(FastResinMerge, SameAsThePlainMergeOnRandomPlanes) {
    std::mt19937 rng(24);
    for (const std::size_t count : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{1000}})
        for (const PlaneKind kind : plvtest::kAllPlaneKinds)
            for (const int percent : {0, 2, 30, 90}) {
                const int width = static_cast<int>(count);
                const Plane resin = plvtest::randomPlane(rng, width, 1, kind);
                const Plane code = plvtest::randomPlane(rng, width, 1, kind);
                const Plane text = plvtest::randomPlane(rng, width, 1, PlaneKind::kAnyValue);
                const Bytes codeMask = plvtest::randomMask(rng, count, percent / 2);
                const Bytes core = plvtest::randomMask(rng, count, percent);
                const Bytes spread = plvtest::randomMask(rng, count, percent);
                Plane expected = resin;
                plv::mergeResinReference(expected.data(), code.data(), text.data(), codeMask.data(), core.data(),
                                         spread.data(), count);
                for (const plv::KernelForm wide : kForms) {
                    SCOPED_TRACE(testing::Message() << count << " kind " << static_cast<int>(kind) << " percent "
                                                    << percent << " wide " << wide);
                    Plane actual = resin;
                    plv::mergeResin(actual.data(), code.data(), text.data(), codeMask.data(), core.data(),
                                    spread.data(), count, wide);
                    ASSERT_EQ(actual, expected);
                }
            }
}

// The rasterizer leaves the code plane unenhanced when the code mask is
// empty, and the text plane when the core and spread masks are: the merge
// must not read either plane outside its masks.
TEST(FastResinMerge, ReadsTheCodeAndTextPlanesOnlyUnderTheirMasks) {
    std::mt19937 rng(25);
    const std::size_t count = 1000;
    const int width = static_cast<int>(count);
    for (const int percent : {0, 2, 30}) {
        const Plane resin = plvtest::randomPlane(rng, width, 1, PlaneKind::kAnyValue);
        const Plane code = plvtest::randomPlane(rng, width, 1, PlaneKind::kAnyValue);
        const Plane text = plvtest::randomPlane(rng, width, 1, PlaneKind::kAnyValue);
        const Bytes codeMask = plvtest::randomMask(rng, count, percent);
        const Bytes core = plvtest::randomMask(rng, count, percent);
        const Bytes spread = plvtest::randomMask(rng, count, percent);
        // Other values wherever a plane is not read.
        Plane otherCode = code, otherText = text;
        for (std::size_t i = 0; i < count; ++i) {
            if (!codeMask[i]) otherCode[i] = static_cast<int16_t>(~code[i]);
            if (!core[i] && !spread[i]) otherText[i] = static_cast<int16_t>(~text[i]);
        }
        for (const plv::KernelForm wide : kForms) {
            SCOPED_TRACE(testing::Message() << "percent " << percent << " wide " << wide);
            Plane expected = resin, actual = resin;
            plv::mergeResin(expected.data(), code.data(), text.data(), codeMask.data(), core.data(), spread.data(),
                            count, wide);
            plv::mergeResin(actual.data(), otherCode.data(), otherText.data(), codeMask.data(), core.data(),
                            spread.data(), count, wide);
            ASSERT_EQ(actual, expected);
        }
    }
}

// The steps of a resin mode call on the identity card, each fed the plain
// form's output of the step before: the fast forms give the same planes.
TEST(FastResinSteps, IdentityCardThroughEveryStep) {
    const int W = plvtest::kCardW;
    const int H = plvtest::kCardH;
    const std::size_t count = static_cast<std::size_t>(W) * H;
    Bytes card = plvtest::idCard();
    CNewRaster engine;
    Bytes codeMask(count, 0), core(count, 0), spread(count, 0);
    engine.findCodeMask(card.data(), 0, codeMask.data());
    engine.findResinMasks(card.data(), 0, core.data(), spread.data());

    Bytes grey(count), fastGrey(count);
    plv::greyFromImageReference(card.data(), false, grey.data(), count);
    plv::greyFromImage(card.data(), false, fastGrey.data(), count);
    ASSERT_EQ(fastGrey, grey);
    plv::erodeEdgesReference(grey.data(), W, H, codeMask.data(), {80, 60});
    plv::erodeEdges(fastGrey.data(), W, H, codeMask.data(), {80, 60});
    ASSERT_EQ(fastGrey, grey);

    Plane black(count);
    engine.applyDefaultLUT(grey.data(), black.data(), 0, true);
    Plane code(count), text(count), fastBlack = black, fastCode(count), fastText(count), scratch(2 * W);
    const bool separated = plv::separateResinReference(
        {black.data(), code.data(), text.data(), codeMask.data(), core.data(), spread.data()}, W, H, true,
        {nullptr, false});
    EXPECT_EQ(plv::separateResin({fastBlack.data(), fastCode.data(), fastText.data(), codeMask.data(), core.data(),
                                  spread.data()},
                                 W, H, true, {nullptr, false}, scratch.data()),
              separated);
    ASSERT_EQ(fastBlack, black);
    ASSERT_EQ(fastCode, code);
    ASSERT_EQ(fastText, text);

    Plane a(count), b(count);
    plv::sharpenBlackPlaneReference(black.data(), a.data(), b.data(), W, H, 4.0, 3.0);
    plv::sharpenBlackPlane(fastBlack.data(), a.data(), b.data(), W, H, 4.0, 3.0);
    ASSERT_EQ(fastBlack, black);

    Plane pattern(count, 0), fastPattern(count, 0);
    plv::dotScreenPlaneReference(black.data(), pattern.data(), W, H);
    plv::dotScreenPlane(black.data(), fastPattern.data(), W, H);
    ASSERT_EQ(fastPattern, pattern);

    plv::mergeResinReference(pattern.data(), code.data(), text.data(), codeMask.data(), core.data(), spread.data(),
                             count);
    plv::mergeResin(fastPattern.data(), code.data(), text.data(), codeMask.data(), core.data(), spread.data(), count);
    ASSERT_EQ(fastPattern, pattern);

    Plane solid(count), fastSolid(count);
    plv::solidBlackPlaneReference(black.data(), solid.data(), W, H);
    plv::solidBlackPlane(black.data(), fastSolid.data(), W, H);
    ASSERT_EQ(fastSolid, solid);
}

}  // namespace fast

}  // namespace
