// The resin steps cut into row bands: each band made alone, the bands in
// reverse order (so that a band that read what a band above it has not yet
// made, or what a band below it has already changed, shows), gives the
// bytes of the whole plane in one piece. The cuts fall evenly and through
// the marks of the cards: a bar code, text and its fringes, dark photo
// windows across a cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "engine/worker_pool.h"
#include "resin/mask_kernels.h"
#include "resin/resin_planes.h"
#include "support/card_fixtures.h"
#include "support/random_planes.h"

namespace {

using Plane = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;
using plvtest::PlaneKind;

const int W = plvtest::kCardW;
const int H = plvtest::kCardH;
const std::size_t kCount = static_cast<std::size_t>(W) * H;

// The bands of `rows` rows cut at the given rows (increasing).
std::vector<plv::BandRows> cutAt(int rows, std::vector<int> cuts) {
    std::vector<plv::BandRows> bands;
    int begin = 0;
    cuts.push_back(rows);
    for (int cut : cuts) {
        bands.push_back({begin, cut});
        begin = cut;
    }
    return bands;
}

std::vector<plv::BandRows> evenBands(int rows, int count) {
    std::vector<plv::BandRows> bands;
    for (int b = 0; b < count; ++b) bands.push_back(plv::bandRows(b, count, rows));
    return bands;
}

// The rows of the card where a mask has marks: the first and a middle one.
std::vector<int> rowsThroughMarks(const Bytes& mask) {
    int first = -1, last = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (mask[static_cast<std::size_t>(y) * W + x]) {
                if (first < 0) first = y;
                last = y;
            }
    if (first < 0) return {};
    std::vector<int> cuts = {first, first + 1, (first + last) / 2, last};
    cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [](int c) { return c <= 0 || c >= H; }), cuts.end());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// The planes of a resin mode call on a card up to the separation.
struct CardPlanes {
    Bytes card, codeMask, core, spread, grey;
    Plane black;
    explicit CardPlanes(Bytes image)
        : card(std::move(image)), codeMask(kCount), core(kCount), spread(kCount), grey(kCount), black(kCount) {
        CNewRaster engine;
        engine.findCodeMask(card.data(), 0, codeMask.data());
        engine.findResinMasks(card.data(), 0, core.data(), spread.data());
        plv::greyFromImage(card.data(), false, grey.data(), kCount);
        Bytes eroded = grey;
        plv::erodeEdges(eroded.data(), W, H, codeMask.data(), {80, 60});
        engine.applyDefaultLUT(eroded.data(), black.data(), 0, true);
    }
    // Cuts through the code, through the text, and even ones.
    std::vector<std::vector<plv::BandRows>> cutSets() const {
        return {cutAt(H, rowsThroughMarks(codeMask)), cutAt(H, rowsThroughMarks(spread)), evenBands(H, 2),
                evenBands(H, 3), evenBands(H, 7), evenBands(H, 64)};
    }
};

const CardPlanes& idPlanes() {
    static const CardPlanes planes(plvtest::idCard());
    return planes;
}

const CardPlanes& darkPlanes() {
    static const CardPlanes planes(plvtest::darkPhotoCard());
    return planes;
}

TEST(ResinRowBands, CardsHaveMarksAcrossTheCuts) {
    // Otherwise the cuts through the marks test nothing.
    EXPECT_GE(rowsThroughMarks(idPlanes().codeMask).size(), 3u);
    EXPECT_GE(rowsThroughMarks(idPlanes().spread).size(), 3u);
}

// The separation's fringe pixels read three rows up and down: the rows
// above as the scan has left them, those below as they were.
struct SeparationRun {
    Plane black, code, text;
    Bytes image;
    bool separated = false;
};

SeparationRun separateWhole(const Plane& black, const Bytes& codeMask, const Bytes& core, const Bytes& spread,
                            int width, int height, bool keepRest, const Bytes& image, plv::KernelForm form) {
    const std::size_t count = black.size();
    SeparationRun run{black, Plane(count, 5), Plane(count, 5), image};
    Plane scratch(2 * static_cast<std::size_t>(width), 77);
    run.separated = plv::separateResin({run.black.data(), run.code.data(), run.text.data(), codeMask.data(),
                                        core.data(), spread.data()},
                                       width, height, keepRest, {run.image.data(), false}, scratch.data(), form);
    return run;
}

SeparationRun separateBands(const Plane& black, const Bytes& codeMask, const Bytes& core, const Bytes& spread,
                            int width, int height, bool keepRest, const Bytes& image, plv::KernelForm form,
                            const std::vector<plv::BandRows>& bands) {
    const std::size_t count = black.size();
    const std::size_t W1 = static_cast<std::size_t>(width);
    SeparationRun run{black, Plane(count, -5), Plane(count, -5), image};
    const plv::SeparationPlanes planes{run.black.data(), run.code.data(), run.text.data(),
                                       codeMask.data(),  core.data(),     spread.data()};
    std::vector<Plane> halos(bands.size(), Plane(plv::kSeparationHaloRows * W1, 31));
    for (std::size_t b = 1; b < bands.size(); ++b)
        plv::separationHalo(planes, width, height, bands[b].begin, keepRest, halos[b].data());
    for (std::size_t b = bands.size(); b-- > 0;) {
        Plane scratch(2 * W1, 77);
        if (plv::separateResinRows(planes, width, height, bands[b].begin, bands[b].end,
                                   b > 0 ? halos[b].data() : nullptr,
                                   b + 1 < bands.size() ? halos[b + 1].data() : nullptr, keepRest,
                                   {run.image.data(), false}, scratch.data(), form))
            run.separated = true;
    }
    return run;
}

void expectSameSeparation(const SeparationRun& a, const SeparationRun& e) {
    ASSERT_EQ(a.separated, e.separated);
    ASSERT_EQ(a.black, e.black);
    ASSERT_EQ(a.code, e.code);
    ASSERT_EQ(a.text, e.text);
    ASSERT_EQ(a.image, e.image);
}

TEST(ResinRowBands, SeparationOfTheCards) {
    for (const CardPlanes* card : {&idPlanes(), &darkPlanes()})
        for (const bool keepRest : {false, true})
            for (const plv::KernelForm form : plvtest::resinKernelForms()) {
                SCOPED_TRACE(testing::Message() << "keepRest " << keepRest << " form " << form);
                const SeparationRun whole = separateWhole(card->black, card->codeMask, card->core, card->spread, W,
                                                          H, keepRest, card->card, form);
                for (const auto& bands : card->cutSets()) {
                    SCOPED_TRACE(testing::Message() << bands.size() << " bands");
                    expectSameSeparation(separateBands(card->black, card->codeMask, card->core, card->spread, W, H,
                                                       keepRest, card->card, form, bands),
                                         whole);
                }
            }
}

// Random text shapes and codes on every kind of ground, cut every few
// rows: fringe pixels on both sides of every cut, bands of three rows.
TEST(ResinRowBands, SeparationOfRandomPlanesCutEveryFewRows) {
    std::mt19937 rng(41);
    const int width = 45;
    const int height = 40;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    for (const PlaneKind kind : plvtest::kAllPlaneKinds)
        for (const int spreadPercent : {30, 70}) {
            const Plane black = plvtest::randomPlane(rng, width, height, kind);
            const Bytes codeMask = plvtest::randomMask(rng, count, 10);
            const Bytes spread = plvtest::randomMask(rng, count, spreadPercent);
            Bytes core = plvtest::randomMask(rng, count, 30);
            for (std::size_t i = 0; i < count; ++i)
                if (!spread[i]) core[i] = 0;
            const Bytes image(3 * count, 9);
            for (const bool keepRest : {false, true})
                for (const int step : {3, 4, 7}) {
                    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " keepRest " << keepRest
                                                    << " step " << step);
                    std::vector<int> cuts;
                    for (int c = step; c < height; c += step) cuts.push_back(c);
                    const plv::KernelForm form = plv::loadedFormCeiling();
                    expectSameSeparation(separateBands(black, codeMask, core, spread, width, height, keepRest, image,
                                                       form, cutAt(height, cuts)),
                                         separateWhole(black, codeMask, core, spread, width, height, keepRest, image,
                                                       form));
                }
        }
}

// The threshold map's windows reach 16 rows down from their top row: each
// band counts its first windows afresh, with scratch of its own left dirty.
TEST(ResinRowBands, ThresholdMapOfTheCards) {
    for (const CardPlanes* card : {&idPlanes(), &darkPlanes()})
        for (const plv::KernelForm form : plvtest::kernelForms(plv::thresholdForm)) {
            SCOPED_TRACE(plvtest::formName(form));
            const std::size_t scratchBytes = plv::maskThresholdScratchBytes(W);
            Bytes scratch(scratchBytes, 0xCD);
            Bytes whole(kCount, 0xAA);
            plv::maskThresholdMap(card->grey.data(), W, H, whole.data(), scratch.data(), form);
            const int windowRows = H - plv::kThresholdWindow + 1;
            for (const auto& bands : {evenBands(windowRows, 2), evenBands(windowRows, 5), evenBands(windowRows, 40),
                                      cutAt(windowRows, {1, 2, 300, 301, 623})}) {
                SCOPED_TRACE(testing::Message() << bands.size() << " bands");
                Bytes map(kCount, 0xAA);
                for (std::size_t b = bands.size(); b-- > 0;) {
                    Bytes own(scratchBytes, static_cast<uint8_t>(0x5A + b));
                    plv::maskThresholdRows(card->grey.data(), W, H, bands[b].begin, bands[b].end, map.data(),
                                           own.data(), form);
                }
                plv::maskFillThresholdBorders(map.data(), W, H);
                ASSERT_EQ(map, whole);
            }
        }
}

// The swept sharpening of a band reads the rows within its passes beyond
// its edges from the halo: the rows as they were before any band blended.
TEST(ResinRowBands, SharpeningOfTheCardAndRandomInk) {
    std::mt19937 rng(42);
    const Plane random = plvtest::randomPlane(rng, W, H, PlaneKind::kInk);
    for (const Plane* source : {&idPlanes().black, &random})
        for (const double radius : {1.0, 2.5, 4.0})
            for (const plv::KernelForm form : plvtest::kernelForms(plv::sharpenForm)) {
                SCOPED_TRACE(testing::Message() << "radius " << radius << " form " << form);
                const int passes = plv::sweptSharpenPasses(W, H, radius);
                ASSERT_EQ(passes, static_cast<int>(radius + 0.999));
                ASSERT_TRUE(plv::inkValues(source->data(), kCount, form));
                Plane whole = *source, a(kCount), b(kCount);
                plv::sharpenBlackPlane(whole.data(), a.data(), b.data(), W, H, radius, 3.0, form);
                for (const auto& bands : {evenBands(H, 2), evenBands(H, 7), cutAt(H, {1, 5, 6, 320, 636, 639})}) {
                    SCOPED_TRACE(testing::Message() << bands.size() << " bands");
                    Plane black = *source;
                    const Plane halo = *source;  // every row as it was
                    for (std::size_t k = bands.size(); k-- > 0;) {
                        Plane rings(plv::sharpenRingValues(W), 99);
                        plv::sharpenBlackRows(black.data(), halo.data(), rings.data(), W, H, bands[k].begin,
                                              bands[k].end, passes, 3.0, form);
                    }
                    ASSERT_EQ(black, whole);
                }
            }
    // Beyond four passes, or off the ink scale, the plane is not swept.
    EXPECT_EQ(plv::sweptSharpenPasses(W, H, 4.5), 0);
    EXPECT_EQ(plv::sweptSharpenPasses(W, H, 0.0), 0);
    const Plane any = plvtest::randomPlane(rng, W, 8, PlaneKind::kAnyValue);
    EXPECT_FALSE(plv::inkValues(any.data(), any.size()));
}

// Cells of the dot screen overlap their neighbours and reach over a cut:
// written within their band only, in the loop order, over a pattern that
// holds anything before.
TEST(ResinRowBands, DotScreenOfTheCard) {
    Plane sharpened = idPlanes().black, a(kCount), b(kCount);
    plv::sharpenBlackPlane(sharpened.data(), a.data(), b.data(), W, H, 4.0, 3.0);
    Plane whole(kCount, 1234);
    const long cells = plv::dotScreenClearedPlane(sharpened.data(), whole.data(), W, H);
    for (const auto& bands : {evenBands(H, 2), evenBands(H, 7), evenBands(H, 64), cutAt(H, {1, 2, 3, 4, 5, 100, 639})}) {
        SCOPED_TRACE(testing::Message() << bands.size() << " bands");
        Plane pattern(kCount, -777);
        long counted = 0;
        for (std::size_t k = bands.size(); k-- > 0;)
            counted += plv::dotScreenClearedRows(sharpened.data(), pattern.data(), W, H, bands[k].begin, bands[k].end);
        EXPECT_EQ(counted, cells);
        ASSERT_EQ(pattern, whole);
    }
    // Bands side by side write none of each other's rows.
    for (const plv::BandRows band : cutAt(H, {2, 100, 101, 638})) {
        SCOPED_TRACE(testing::Message() << "rows " << band.begin << " .. " << band.end);
        Plane pattern(kCount, -777);
        plv::dotScreenClearedRows(sharpened.data(), pattern.data(), W, H, band.begin, band.end);
        for (int y = 0; y < H; ++y) {
            const auto row = pattern.begin() + static_cast<std::ptrdiff_t>(y) * W;
            const bool inside = y >= band.begin && y < band.end;
            ASSERT_TRUE(inside ? std::equal(row, row + W, whole.begin() + static_cast<std::ptrdiff_t>(y) * W)
                               : std::all_of(row, row + W, [](int16_t v) { return v == -777; }))
                << "row " << y;
        }
    }
}

// With threads the engine's steps run in bands: the planes and masks of
// every thread count are those of one (the ID card's text spreads across
// the cuts, the dark card's threshold map is dense).
TEST(ResinRowBands, EngineStepsForEveryThreadCount) {
    for (const CardPlanes* card : {&idPlanes(), &darkPlanes()}) {
        CNewRaster one;
        Bytes core(kCount), spread(kCount), map(kCount), code(kCount);
        one.findResinMasks(card->card.data(), 0, core.data(), spread.data());
        one.localBlackThreshold(card->grey.data(), map.data());
        one.findCodeMask(card->card.data(), 0, code.data());
        Plane sharpened = card->black;
        one.pixelBlendUnsharp(sharpened.data(), 4.0, 3.0);
        for (const int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            CNewRaster engine;
            engine.setThreads(threads);
            Bytes c(kCount, 7), s(kCount, 7), m(kCount, 7), k(kCount, 7);
            engine.findResinMasks(card->card.data(), 0, c.data(), s.data());
            engine.localBlackThreshold(card->grey.data(), m.data());
            engine.findCodeMask(card->card.data(), 0, k.data());
            EXPECT_EQ(c, core);
            EXPECT_EQ(s, spread);
            EXPECT_EQ(m, map);
            EXPECT_EQ(k, code);
            Plane black = card->black;
            engine.pixelBlendUnsharp(black.data(), 4.0, 3.0);
            EXPECT_EQ(black, sharpened);
        }
    }
}

}  // namespace

namespace {

// Squares of candidates on light and on dark ground, some across the
// cuts of every band count: kept shapes spread over the cuts, erased ones
// beside light pixels make the spread follow the scan's order.
TEST(ResinRowBands, ShapeFilterForEveryThreadCount) {
    std::mt19937 rng(43);
    for (const bool ordered : {false, true}) {
        SCOPED_TRACE(testing::Message() << "ordered " << ordered);
        Bytes grey(kCount, 255), candidates(kCount, 0);
        for (int k = 0; k < 60; ++k) {
            const int side = 4 + static_cast<int>(rng() % 20);
            const int x0 = 2 + static_cast<int>(rng() % (W - side - 6));
            const int y0 = 2 + static_cast<int>(rng() % (H - side - 6));
            const bool dark = k % 3 == 0;  // dark surroundings: the shape is erased
            for (int y = y0 - 2; y < y0 + side + 2; ++y)
                for (int x = x0 - 2; x < x0 + side + 2; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * W + x;
                    const bool inside = y >= y0 && y < y0 + side && x >= x0 && x < x0 + side;
                    grey[i] = inside ? 5 : (dark ? 30 : 250);
                    candidates[i] = inside ? 1 : 0;
                }
            // One light pixel beside an erased shape's edge.
            if (dark && ordered) grey[static_cast<std::size_t>(y0 - 1) * W + x0 + side / 2] = 200;
        }
        // A small kept shape one light column left of a large erased one
        // (across the cuts of two and eight bands): the kept one's spread
        // reaches the erased one's edge where it faces the light column,
        // which then spreads in the scan's order only.
        for (const int top : {300, 150}) {
            if (!ordered) break;
            auto paint = [&](int x0, int x1, int y0, int y1, uint8_t g, uint8_t c) {
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        grey[static_cast<std::size_t>(y) * W + x] = g;
                        candidates[static_cast<std::size_t>(y) * W + x] = c;
                    }
            };
            paint(598, 631, top - 2, top + 31, 0, 0);          // the erased shape's dark ground
            paint(600, 629, top, top + 29, 5, 1);              // the erased shape
            paint(592, 599, top + 8, top + 15, 250, 0);        // light ground of the kept one
            paint(595, 598, top + 10, top + 13, 5, 1);         // the kept shape
        }
        // Shapes on dark ground (erased) whose lowest row is the first row
        // of a band: the walk starts there.
        int left = 700;
        for (const int threads : {2, 3, 8})
            for (int b = 1; b < threads; ++b) {
                const int bottom = plv::bandRows(b, threads, H).begin;
                for (int y = bottom - 12; y <= bottom + 2; ++y)
                    for (int x = left - 2; x <= left + 8; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * W + x;
                        const bool inside = y >= bottom - 10 && y <= bottom && x >= left && x <= left + 6;
                        grey[i] = inside ? 5 : 20;
                        candidates[i] = inside ? 1 : 0;
                    }
                left += 14;
            }
        // And a field of noise: shapes of every form, with holes, several
        // walks starting in one column.
        for (int y = 400; y < 600; ++y)
            for (int x = 0; x < 400; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * W + x;
                candidates[i] = rng() % 100 < 45 ? 1 : 0;
                grey[i] = candidates[i] ? 5 : static_cast<uint8_t>(rng() % 256);
            }
        CNewRaster one;
        Bytes core = candidates, spread(kCount, 7);
        one.refineResinMask(grey.data(), core.data(), spread.data());
        ASSERT_NE(core, candidates);  // some shapes were erased
        for (const int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            CNewRaster engine;
            engine.setThreads(threads);
            Bytes c = candidates, s(kCount, 9);
            engine.refineResinMask(grey.data(), c.data(), s.data());
            EXPECT_EQ(c, core);
            EXPECT_EQ(s, spread);
        }
    }
}

}  // namespace
