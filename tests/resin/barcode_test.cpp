// Barcode area detection: bar measurement, the two barcode passes and the
// code mask driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "resin/code_detect.h"
#include "support/bilevel_plane.h"
#include "support/fixtures.h"
#include "support/png_io.h"
#include "support/kernel_forms.h"

namespace {

using plv::codes::BarRecord;
using plv::codes::kBarListCapacity;

using Plane = plvtest::BilevelPlane;
using plvtest::countOnes;

// One upright bar to draw: columns from `left`, `width` wide, rows from
// `top`, `height` tall.
struct Bar {
    int left;
    int width;
    int top;
    int height;
};

// `n` bars of one size, `gap` light columns apart.
std::vector<Bar> barRow(int n, int left, int width, int gap, int top, int height) {
    std::vector<Bar> bars;
    for (int k = 0; k < n; ++k) bars.push_back({left + k * (width + gap), width, top, height});
    return bars;
}

Plane draw(int W, int H, const std::vector<Bar>& bars) {
    Plane p(W, H);
    for (const Bar& b : bars) p.fill(b.top, b.left, b.height, b.width);
    return p;
}

// Both barcode passes over the plane; returns the code mask.
std::vector<uint8_t> barcodeMask(Plane& p) {
    std::vector<uint8_t> mask(p.px.size(), 0);
    std::vector<BarRecord> bars(kBarListCapacity);
    plv::codes::findUprightBarcodes(p.px.data(), mask.data(), p.W, p.H, bars.data());
    plv::codes::findLyingBarcodes(p.px.data(), mask.data(), p.W, p.H, bars.data());
    return mask;
}

// The mask expected from rectangles (inclusive bounds).
struct Rect {
    int left;
    int right;
    int top;
    int bottom;
};

void expectMask(const std::vector<uint8_t>& mask, int W, int H, const std::vector<Rect>& rects) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool inside = false;
            for (const Rect& r : rects) inside |= x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
            if ((mask[static_cast<std::size_t>(y) * W + x] == 1) != inside) {
                ADD_FAILURE() << "mask " << int(mask[static_cast<std::size_t>(y) * W + x]) << " at row " << y
                              << ", column " << x;
                return;
            }
        }
}

// ---- Runs and bars

TEST(BarRuns, RunsIgnoreTheProbePixel) {
    Plane p(10, 12);
    p.fill(2, 4, 8, 1);  // column 4, rows 2..9
    p.at(5, 4) = 0;      // a light pixel inside the run
    int top = -1, bottom = -1;
    plv::codes::columnRun(p.px.data(), 10, 12, 5, 4, &top, &bottom);
    EXPECT_EQ(top, 2);
    EXPECT_EQ(bottom, 9);
    plv::codes::columnRun(p.px.data(), 10, 12, 0, 0, &top, &bottom);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(bottom, 0);
    // Runs reach the plane's first and last rows.
    p.fill(0, 7, 12, 1);
    plv::codes::columnRun(p.px.data(), 10, 12, 6, 7, &top, &bottom);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(bottom, 11);

    const Plane t = p.transposed();
    int left = -1, right = -1;
    plv::codes::rowRun(t.px.data(), 12, 10, 4, 5, &left, &right);
    EXPECT_EQ(left, 2);
    EXPECT_EQ(right, 9);
}

TEST(BarRuns, MeasureColumnBarNeedsACleanRectangle) {
    struct Case {
        const char* name;
        std::vector<Bar> bars;
        int count;
        int height;
        int top;  // expected top and bottom (the incoming -7 when nothing is accepted)
        int bottom;
    };
    const Case cases[] = {
        {"bar 3 wide, bottom - top 39", {{10, 3, 5, 40}}, 3, 39, 5, 44},
        {"bottom - top 30 is too short", {{10, 3, 5, 31}}, 0, 0, -7, -7},
        {"bottom - top 31 is long enough", {{10, 3, 5, 32}}, 3, 31, 5, 36},
        {"a taller column after the bar spoils it", {{10, 3, 5, 40}, {13, 1, 5, 41}}, 0, 0, 5, 44},
        {"a short dark run after the bar spoils it", {{10, 3, 5, 40}, {13, 1, 18, 4}}, 0, 0, 5, 44},
        {"a light column ends the bar", {{10, 3, 5, 40}, {14, 2, 0, 50}}, 3, 39, 5, 44},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Plane p = draw(40, 60, k.bars);
        int count = -1, height = -1, top = -7, bottom = -7;
        plv::codes::measureColumnBar(p.px.data(), 40, 60, 20, 10, &count, &height, &top, &bottom);
        EXPECT_EQ(count, k.count);
        EXPECT_EQ(height, k.height);
        EXPECT_EQ(top, k.top);
        EXPECT_EQ(bottom, k.bottom);

        // The same bar lying, measured down a column.
        const Plane t = p.transposed();
        int length = -1, left = -7, right = -7;
        plv::codes::measureRowBar(t.px.data(), 60, 40, 20, 10, &count, &length, &left, &right);
        EXPECT_EQ(count, k.count);
        EXPECT_EQ(length, k.height);
        EXPECT_EQ(left, k.top);
        EXPECT_EQ(right, k.bottom);
    }
}

TEST(BarRuns, BarReachingTheLastColumnStops) {
    const Plane p = draw(20, 50, {{17, 3, 2, 40}});
    int count = -1, height = -1, top = 0, bottom = 0;
    plv::codes::measureColumnBar(p.px.data(), 20, 50, 10, 17, &count, &height, &top, &bottom);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(height, 39);
    plv::codes::measureColumnBar(p.px.data(), 20, 50, 10, 20, &count, &height, &top, &bottom);
    EXPECT_EQ(count, 0);
}

// ---- The barcode passes

TEST(BarcodePass, ElevenBarsAreMarkedTenAreNot) {
    Plane eleven = draw(200, 100, barRow(11, 50, 2, 2, 30, 40));
    const auto mask = barcodeMask(eleven);
    // 42 columns from the first bar's first to the eleventh bar's last.
    expectMask(mask, 200, 100, {{50, 91, 30, 69}});
    EXPECT_EQ(countOnes(eleven.px), 0);  // cleared from the bilevel plane

    Plane ten = draw(200, 100, barRow(10, 50, 2, 2, 30, 40));
    const auto before = ten.px;
    EXPECT_EQ(countOnes(barcodeMask(ten)), 0);
    EXPECT_EQ(ten.px, before);
}

TEST(BarcodePass, BarRulesEndABarcode) {
    struct Case {
        const char* name;
        std::vector<Bar> bars;
        std::vector<Rect> marked;
    };
    auto with = [](std::vector<Bar> a, const std::vector<Bar>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto eleven = barRow(11, 20, 2, 2, 30, 40);  // columns 20..61, rows 30..69
    const Case cases[] = {
        {"bars with bottom - top 30", barRow(14, 20, 2, 2, 30, 31), {}},
        {"bars with bottom - top 31", barRow(11, 20, 2, 2, 30, 32), {{20, 61, 30, 61}}},
        // 10 wide, bottom - top 33: ratio 3.3.
        {"a bar of ratio 3.3 after eleven bars", with(eleven, with({{64, 10, 30, 34}}, barRow(3, 78, 2, 2, 30, 40))),
         {{20, 61, 30, 69}}},
        {"a bar of ratio 3.3 in the middle", with(barRow(6, 20, 2, 2, 30, 40),
                                                   with({{44, 10, 30, 34}}, barRow(6, 58, 2, 2, 30, 40))),
         {}},
        // The gap count starts one column after the bar: 50 light columns
        // still join, 51 end the barcode.
        {"a gap of 50 light columns", with(eleven, barRow(11, 112, 2, 2, 30, 40)), {{20, 153, 30, 69}}},
        {"a gap of 51 light columns", with(eleven, barRow(11, 113, 2, 2, 30, 40)),
         {{20, 61, 30, 69}, {113, 154, 30, 69}}},
        {"a bar shifted down by 2", with(barRow(6, 20, 2, 2, 30, 40), barRow(6, 44, 2, 2, 32, 40)), {}},
        {"a bar shifted down by 1", with(barRow(6, 20, 2, 2, 30, 40), barRow(6, 44, 2, 2, 31, 40)),
         {{20, 43, 30, 69}, {44, 65, 31, 70}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Plane p = draw(240, 120, k.bars);
        expectMask(barcodeMask(p), 240, 120, k.marked);
    }
}

TEST(BarcodePass, CommonBaselineWithDifferentHeights) {
    // Heights 80, 45, 60, ... over one baseline: each bar and its gap are
    // marked at the bar's own height; the bilevel plane is cleared over the
    // whole bounding box. Every bar reaches the middle row of the bar before
    // it, where it is probed.
    const int heights[12] = {80, 45, 60, 45, 80, 50, 70, 41, 66, 55, 80, 44};
    std::vector<Bar> bars;
    std::vector<Rect> marked;
    for (int k = 0; k < 12; ++k) {
        const int left = 30 + k * 5;  // 3 wide, 2 light
        bars.push_back({left, 3, 100 - heights[k], heights[k]});
        marked.push_back({left, k == 11 ? left + 2 : left + 4, 100 - heights[k], 99});
    }
    Plane p = draw(200, 140, bars);
    p.at(10, 150) = 1;  // outside the box: stays
    expectMask(barcodeMask(p), 200, 140, marked);
    EXPECT_EQ(countOnes(p.px), 1);
}

TEST(BarcodePass, TurnedBarcodeIsFoundByTheLyingPass) {
    Plane upright = draw(200, 100, barRow(11, 50, 2, 2, 30, 40));
    Plane lying = upright.transposed();  // 100 x 200
    std::vector<uint8_t> mask(lying.px.size(), 0);
    std::vector<BarRecord> list(kBarListCapacity);
    plv::codes::findUprightBarcodes(lying.px.data(), mask.data(), lying.W, lying.H, list.data());
    EXPECT_EQ(countOnes(mask), 0);
    plv::codes::findLyingBarcodes(lying.px.data(), mask.data(), lying.W, lying.H, list.data());
    expectMask(mask, lying.W, lying.H, {{30, 69, 50, 91}});
    EXPECT_EQ(countOnes(lying.px), 0);
}

TEST(BarcodePass, BarListStaysBoundedOnWideCards) {
    // 1050 one-pixel bars, one light column apart, on a card 2104 wide: the
    // first barcode ends at its 1000th bar (marked to that bar's last
    // column), and the next one starts with bar 1001.
    const int W = 2104;
    Plane p = draw(W, 60, barRow(1050, 2, 1, 1, 10, 40));
    const auto mask = barcodeMask(p);
    const int bar1000 = 2 + 999 * 2;
    expectMask(mask, W, 60, {{2, bar1000, 10, 49}, {bar1000 + 2, 2 + 1049 * 2, 10, 49}});
}

TEST(BarcodePass, BarcodeAtTheCardEdges) {
    // Bars from the first row to the last and up to the last column: the
    // start pixel needs a light row above, so bars touching row 0 start
    // nowhere; one row down they are found and marked to the last column.
    Plane touching = draw(60, 50, barRow(11, 17, 2, 2, 0, 50));
    EXPECT_EQ(countOnes(barcodeMask(touching)), 0);
    Plane inside = draw(60, 50, barRow(11, 18, 2, 2, 1, 49));
    expectMask(barcodeMask(inside), 60, 50, {{18, 59, 1, 49}});
}

TEST(BarcodePass, FastScanMatchesThePlainOne) {
    // Cards of barcodes (random widths, gaps, heights, baselines) among
    // blobs that touch them, so that clearing a barcode makes new start
    // pixels: both scans leave the same mask and the same plane.
    std::mt19937 rng(77);
    std::mt19937 darkRng(78);
    int accepted = 0;
    for (int trial = 0; trial < 24; ++trial) {
        const int W = 200 + static_cast<int>(rng() % 300);
        const int H = 150 + static_cast<int>(rng() % 200);
        Plane p(W, H);
        for (int blob = 0; blob < 12; ++blob)
            p.fill(static_cast<int>(rng() % (H - 20)), static_cast<int>(rng() % (W - 20)), 1 + static_cast<int>(rng() % 12),
                   1 + static_cast<int>(rng() % 12));
        for (int code = 0; code < 3; ++code) {
            const int top = 5 + static_cast<int>(rng() % (H / 2));
            int x = 5 + static_cast<int>(rng() % (W / 3));
            for (int bar = 0; bar < 10 + static_cast<int>(rng() % 12) && x < W - 8; ++bar) {
                const int width = 1 + static_cast<int>(rng() % 4);
                const int height = 32 + static_cast<int>(rng() % 50);
                p.fill(rng() % 4 ? top : top + 1, x, std::min(height, H - top - 3), width);
                x += width + 1 + static_cast<int>(rng() % 5);
            }
        }
        if (trial % 2) p = p.transposed();
        // Any byte other than 0 is dark, not only 1.
        if (trial % 3 == 2)
            for (uint8_t& v : p.px) v = v ? static_cast<uint8_t>(1 + darkRng() % 255) : 0;
        const Plane original = p;
        Plane fast = p;
        std::vector<uint8_t> maskPlain(p.px.size(), 0), maskFast(p.px.size(), 0);
        std::vector<BarRecord> list(kBarListCapacity);
        std::vector<uint64_t> bits(plv::codes::startCandidateBytes(p.W, p.H) / sizeof(uint64_t));
        plv::codes::findUprightBarcodes(p.data(), maskPlain.data(), p.W, p.H, list.data());
        plv::codes::findLyingBarcodes(p.data(), maskPlain.data(), p.W, p.H, list.data());
        plv::codes::findUprightBarcodes(fast.data(), maskFast.data(), fast.W, fast.H, list.data(), bits.data());
        plv::codes::findLyingBarcodes(fast.data(), maskFast.data(), fast.W, fast.H, list.data(), bits.data());
        SCOPED_TRACE("trial " + std::to_string(trial));
        ASSERT_EQ(maskFast, maskPlain);
        ASSERT_EQ(fast.px, p.px);
        // Both passes with the candidates gathered once, by the vector form
        // (where the processor has it) and by the portable one.
        for (const plv::KernelForm form : plvtest::kernelForms(plv::codes::codeDetectForm)) {
            SCOPED_TRACE(plvtest::formName(form));
            Plane shared = original;
            std::vector<uint8_t> maskShared(p.px.size(), 0);
            plv::codes::findBarcodes(shared.data(), maskShared.data(), shared.W, shared.H, list.data(), bits.data(),
                                     form);
            ASSERT_EQ(maskShared, maskPlain);
            ASSERT_EQ(shared.px, p.px);
        }
        accepted += countOnes(maskPlain) > 0;
    }
    EXPECT_GT(accepted, 8);  // many cards hold a barcode that was found
}

TEST(BarcodePass, ClearingABarcodeMakesTheStartOfTheNext) {
    // Barcode B lies just below barcode A, each of its bars under a gap of
    // A with a bar of A up and to the left: B has no start pixel until A is
    // cleared. Turned, B lies just right of A. Every scan finds both.
    std::vector<Bar> bars = barRow(11, 20, 2, 2, 10, 40);
    for (const Bar& b : barRow(11, 22, 2, 2, 50, 40)) bars.push_back(b);
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "lying bars" : "upright bars");
        Plane p = draw(120, 120, bars);
        if (turned) p = p.transposed();
        std::vector<Rect> expected = {{20, 61, 10, 49}, {22, 63, 50, 89}};
        if (turned)
            for (Rect& r : expected) r = Rect{r.top, r.bottom, r.left, r.right};
        Plane plain = p;
        expectMask(barcodeMask(plain), p.W, p.H, expected);

        std::vector<BarRecord> list(kBarListCapacity);
        std::vector<uint64_t> bits(plv::codes::startCandidateBytes(p.W, p.H) / sizeof(uint64_t));
        Plane fast = p;
        std::vector<uint8_t> mask(p.px.size(), 0);
        plv::codes::findUprightBarcodes(fast.data(), mask.data(), p.W, p.H, list.data(), bits.data());
        plv::codes::findLyingBarcodes(fast.data(), mask.data(), p.W, p.H, list.data(), bits.data());
        expectMask(mask, p.W, p.H, expected);
        Plane shared = p;
        std::fill(mask.begin(), mask.end(), 0);
        plv::codes::findBarcodes(shared.data(), mask.data(), p.W, p.H, list.data(), bits.data());
        expectMask(mask, p.W, p.H, expected);
    }
}

// ---- The driver

std::vector<uint8_t> greyCard(const Plane& dark) {
    std::vector<uint8_t> grey(dark.px.size());
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = dark.px[i] ? 20 : 230;
    return grey;
}

TEST(FindCodeMask, PlainCardsGiveAnEmptyMask) {
    CNewRaster engine;
    for (uint8_t level : {uint8_t(255), uint8_t(0), uint8_t(127), uint8_t(128)}) {
        SCOPED_TRACE(int(level));
        const auto card = plvtest::solidCard(level, level, level);
        std::vector<uint8_t> mask(1024 * 640, 7);
        engine.findCodeMask(card.data(), 0, mask.data());
        EXPECT_EQ(countOnes(mask), 0);
    }
}

TEST(FindCodeMask, DarkMeansAllThreeBytesBelow128) {
    std::vector<uint8_t> image(4 * 3);
    const uint8_t pixels[4][3] = {{127, 127, 127}, {128, 0, 0}, {0, 0, 128}, {0, 0, 0}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) image[i * 3 + c] = pixels[i][c];
    uint8_t b[4];
    plv::codes::makeBilevel(image.data(), false, 4, 1, b);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 1);
    const uint8_t grey[3] = {127, 128, 0};
    plv::codes::makeBilevel(grey, true, 3, 1, b);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 1);
}

TEST(FindCodeMask, BilevelEightAtATimeMatchesPixelByPixel) {
    // Widths past and short of whole groups of eight; bytes near 128 so
    // that every mix of dark and light channels turns up.
    // The vector forms (where the processor has them) sixteen and
    // sixty-four at a time, and the portable form; an image of exactly the
    // pixels' bytes, so that the sanitizers see a read past it.
    std::mt19937 rng(17);
    for (const plv::KernelForm form : plvtest::kernelForms(plv::codes::bilevelForm)) {
        SCOPED_TRACE(plvtest::formName(form));
        for (const int w : {1, 7, 8, 9, 15, 16, 17, 23, 33, 64, 67, 1024}) {
            const int h = 3;
            std::vector<uint8_t> image(static_cast<std::size_t>(w) * h * 3);
            for (auto& v : image) v = static_cast<uint8_t>(rng() % 2 ? 120 + rng() % 16 : rng() % 256);
            std::vector<uint8_t> b(static_cast<std::size_t>(w) * h, 7);
            plv::codes::makeBilevel(image.data(), false, w, h, b.data(), form);
            for (std::size_t i = 0; i < b.size(); ++i) {
                const uint8_t* p = &image[3 * i];
                const uint8_t dark = p[0] < 128 && p[1] < 128 && p[2] < 128 ? 1 : 0;
                ASSERT_EQ(b[i], dark) << "width " << w << " pixel " << i;
            }
        }
    }
}

TEST(FindCodeMask, ElevenBarsOnTheDefaultCard) {
    CNewRaster engine;
    Plane dark = draw(1024, 640, barRow(11, 500, 2, 2, 300, 40));
    const auto grey = greyCard(dark);
    std::vector<uint8_t> mask(grey.size(), 1);
    engine.findCodeMask(grey.data(), 1, mask.data());
    expectMask(mask, 1024, 640, {{500, 541, 300, 339}});

    // The same card in three bytes per pixel.
    std::vector<uint8_t> rgb(grey.size() * 3);
    for (std::size_t i = 0; i < grey.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
    std::vector<uint8_t> mask3(grey.size(), 1);
    engine.findCodeMask(rgb.data(), 0, mask3.data());
    EXPECT_EQ(mask3, mask);
}

TEST(FindCodeMask, AllocationFailureReachesTheCaller) {
    CNewRaster engine;
    const auto card = plvtest::solidCard(255, 255, 255);
    std::vector<uint8_t> mask(1024 * 640, 0);
    for (long n : {0L, 1L}) {
        SCOPED_TRACE(n);
        engine.failAllocationAfter(n);
        bool thrown = false;
        try {
            engine.findCodeMask(card.data(), 0, mask.data());
        } catch (bool b) {
            thrown = !b;
        }
        EXPECT_TRUE(thrown);
    }
    engine.failAllocationAfter(-1);
    engine.findCodeMask(card.data(), 0, mask.data());  // works again
}

TEST(FindCodeMask, EngineMethodsUseTheCardSize) {
    CNewRaster engine;
    engine.SetCardSize(60, 50);
    Plane p = draw(60, 50, {{10, 3, 5, 40}});
    int m[4] = {};
    engine.measureColumnBar(p.px.data(), 20, 10, &m[0], &m[1], &m[2], &m[3]);
    int runs[2] = {};
    engine.columnRun(p.px.data(), 20, 11, &runs[0], &runs[1]);
    const Plane t = p.transposed();  // 50 x 60
    engine.SetCardSize(50, 60);
    int mt[4] = {};
    engine.measureRowBar(t.px.data(), 20, 10, &mt[0], &mt[1], &mt[2], &mt[3]);
    int runsT[2] = {};
    engine.rowRun(t.px.data(), 11, 20, &runsT[0], &runsT[1]);
    for (const int* measured : {m, mt}) {
        EXPECT_EQ(measured[0], 3);
        EXPECT_EQ(measured[1], 39);
        EXPECT_EQ(measured[2], 5);
        EXPECT_EQ(measured[3], 44);
    }
    for (const int* run : {runs, runsT}) {
        EXPECT_EQ(run[0], 5);
        EXPECT_EQ(run[1], 44);
    }
}

// ---- Barcodes made by a real generator

namespace real {

bool haveTool(const char* tool) { return plvtest::runCommand(std::string("command -v ") + tool + " >/dev/null 2>&1"); }

// A white default card with the image pasted at (x, y), as a bilevel plane.
Plane cardWith(const plvtest::RgbImage& code, int x, int y) {
    plvtest::RgbImage card;
    card.width = 1024;
    card.height = 640;
    card.rgb.assign(1024 * 640 * 3, 255);
    plvtest::paste(card, code, x, y);
    Plane p(1024, 640);
    plv::codes::makeBilevel(card.rgb.data(), false, 1024, 640, p.data());
    return p;
}

struct Symbology {
    const char* name;
    const char* arguments;
};

TEST(RealBarcodes, FoundByThePassOfTheirOrientation) {
    PLV_SKIP_WITHOUT_PNG();
    if (!haveTool("zint")) GTEST_SKIP() << "zint is not installed";
    plvtest::TempDir dir;
    const Symbology symbols[] = {
        {"Code 128", "-b 20 -d PLV-12345678"},
        {"EAN-13", "-b 13 -d 590123412345"},
        {"Code 39", "-b 8 -d CARD42"},
    };
    struct Placement {
        const char* scale;
        int x;
        int y;
    };
    const Placement placements[] = {{"1", 300, 200}, {"0.5", 41, 33}, {"2", 430, 250}};
    for (const Symbology& sym : symbols)
        for (int rotate : {0, 90})
            for (const Placement& at : placements) {
                SCOPED_TRACE(std::string(sym.name) + " turned by " + std::to_string(rotate) + ", scale " + at.scale);
                const std::string file = dir.file("code.png");
                ASSERT_TRUE(plvtest::runCommand(std::string("zint --notext ") + sym.arguments + " --scale=" + at.scale +
                                                " --rotate=" + std::to_string(rotate) + " -o '" + file +
                                                "' >/dev/null"));
                const plvtest::RgbImage code = plvtest::readPng(file);
                Plane p = cardWith(code, at.x, at.y);
                const Plane original = p;
                std::vector<uint8_t> mask(p.px.size(), 0);
                std::vector<BarRecord> list(kBarListCapacity);
                // The pass across the bars finds nothing; the other one marks
                // every dark pixel of the symbol and nothing off it.
                if (rotate == 0) {
                    plv::codes::findLyingBarcodes(p.data(), mask.data(), p.W, p.H, list.data());
                    EXPECT_EQ(countOnes(mask), 0);
                    plv::codes::findUprightBarcodes(p.data(), mask.data(), p.W, p.H, list.data());
                } else {
                    plv::codes::findUprightBarcodes(p.data(), mask.data(), p.W, p.H, list.data());
                    EXPECT_EQ(countOnes(mask), 0);
                    plv::codes::findLyingBarcodes(p.data(), mask.data(), p.W, p.H, list.data());
                }
                long dark = 0, unmarked = 0, outside = 0;
                for (int y = 0; y < 640; ++y)
                    for (int x = 0; x < 1024; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * 1024 + x;
                        const bool onSymbol = x >= at.x && x < at.x + code.width && y >= at.y && y < at.y + code.height;
                        dark += original.px[i];
                        unmarked += original.px[i] && !mask[i];
                        outside += mask[i] && !onSymbol;
                    }
                EXPECT_GT(dark, 1000);
                EXPECT_EQ(unmarked, 0);
                EXPECT_EQ(outside, 0);
            }
}

TEST(RealBarcodes, CodeMaskOfACardWithTextUnderTheBars) {
    PLV_SKIP_WITHOUT_PNG();
    if (!haveTool("zint")) GTEST_SKIP() << "zint is not installed";
    plvtest::TempDir dir;
    const std::string file = dir.file("code.png");
    ASSERT_TRUE(plvtest::runCommand("zint -b 20 -d PLV-12345678 -o '" + file + "' >/dev/null"));
    const plvtest::RgbImage code = plvtest::readPng(file);
    plvtest::RgbImage card;
    card.width = 1024;
    card.height = 640;
    card.rgb.assign(1024 * 640 * 3, 255);
    plvtest::paste(card, code, 300, 200);
    CNewRaster engine;
    std::vector<uint8_t> mask(1024 * 640, 0);
    engine.findCodeMask(card.rgb.data(), 0, mask.data());
    // The bars are marked over their full width; the digits below them are
    // no barcode and stay unmarked.
    long marked = 0;
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint8_t m = mask[static_cast<std::size_t>(y) * 1024 + x];
            marked += m;
            if (m) {
                ASSERT_GE(x, 300);
                ASSERT_LT(x, 300 + code.width);
                ASSERT_GE(y, 200);
                ASSERT_LT(y, 200 + code.height - 10);
            }
        }
    EXPECT_GT(marked, code.width * (code.height - 20));
}

}  // namespace real

}  // namespace
