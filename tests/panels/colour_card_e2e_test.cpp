// A whole colour card, as a host makes it: the first call (resin black and
// yellow panels) and the second (magenta, cyan and overlay panels) on the
// same image.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/panel_format.h"
#include "support/card_fixtures.h"
#include "support/fixtures.h"
#include "support/png_io.h"
#include "support/kernel_forms.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr std::size_t kPixels = static_cast<std::size_t>(plvtest::kCardW) * plvtest::kCardH;

enum Panel { kYellow, kBlack, kMagenta, kCyan, kOverlay, kPanelCount };

// The five panels of one card, released with the object.
struct CardPanels {
    explicit CardPanels(CNewRaster& e) : engine(e) {}
    ~CardPanels() {
        for (uint8_t*& p : panel) engine.FreeMemory(reinterpret_cast<void**>(&p));
    }
    CardPanels(const CardPanels&) = delete;
    CardPanels& operator=(const CardPanels&) = delete;

    CNewRaster& engine;
    uint8_t* panel[kPanelCount] = {};
    uint8_t noSeparation = 9;
    uint32_t spanFirst = 0, spanLast = 0;
};

// An overlay that leaves a frame around the card uncovered.
Bytes overlayImage() {
    Bytes o(kPixels, 0);
    for (int y = 0; y < plvtest::kCardH; ++y)
        for (int x = 0; x < plvtest::kCardW; ++x)
            if (x < 16 || y < 16 || x >= plvtest::kCardW - 16 || y >= plvtest::kCardH - 16)
                o[static_cast<std::size_t>(y) * plvtest::kCardW + x] = 255;
    return o;
}

void printCard(CNewRaster& engine, Bytes& image, bool whiten, CardPanels& out) {
    float yOffset = 0.0f;
    uint32_t size = 0;
    ASSERT_EQ(engine.Rasterize1(image.data(), &yOffset, &out.panel[kYellow], &out.panel[kBlack], &size, 0,
                                &out.noSeparation, whiten, 0, 0, 0, 1024, &out.spanFirst, &out.spanLast),
              1);
    ASSERT_EQ(size, static_cast<uint32_t>(plv::kPanelBytes));
    const Bytes overlay = overlayImage();
    ASSERT_EQ(engine.rasterize2(image.data(), overlay.data(), &yOffset, &out.panel[kMagenta], &out.panel[kCyan],
                                &out.panel[kOverlay], &size, plv::kChO),
              1);
}

// A tuned parameter set, written out here so that no shipped file can
// change it: kernels, sharpness, smear and noise on every panel row.
void tuneRows(CNewRaster& engine) {
    for (int c = 0; c < plv::kChannelCount; ++c) {
        ChannelParams& r = engine.channelParams[c];
        r = ChannelParams{};
        r.Scale = 0.9 + 0.01 * c;
        r.Bias = 2.0;
        r.UserScale = 1.0;
        r.Sharp = 0.25;
        r.Noise = 120.0 + c;
        r.Erosion = 60.0 + 3 * c;
        r.HGF = 0.02;
        r.HLF = 0.6;
        r.SGF = 0.01;
        r.SLF = 0.5;
        r.Spread = 0.3;
        for (int k = 0; k < plv::kKernelTaps; ++k) r.Kernel[k] = (k % 3 == 0 ? -0.02 : 0.01) * (1 + k % 4);
    }
}

class ColourCard : public ::testing::Test {
protected:
    ColourCard() {
        plvtest::useLinearLuts(engine, dir);
        plvtest::setNeutralRows(engine);
    }
    plvtest::TempDir dir;
    CNewRaster engine;
};

// A name in text and a bar code made by a real generator on an identity
// card: with whitening they print in resin only and are white in the
// image afterwards; the photo keeps its colour.
TEST_F(ColourCard, TextAndCodeGoToTheResinPanelOnly) {
    PLV_SKIP_WITHOUT_PNG();
    plvtest::TempDir work;
    const std::string png = work.file("code128.png");
    if (!plvtest::runCommand("zint -b CODE128 -d 0042778103 --height=50 --scale=2 --notext -o " + png +
                             " >/dev/null 2>&1"))
        GTEST_SKIP() << "zint is not installed";
    const plvtest::RgbImage code = plvtest::readPng(png);
    plvtest::RgbImage card{plvtest::kCardW, plvtest::kCardH, plvtest::idCard()};
    const plvtest::IdCardLayout& l = plvtest::idCardLayout();
    plvtest::fillBox(card.rgb, l.barcode, 255, 255, 255);
    plvtest::paste(card, code, l.barcode.left, l.barcode.top);
    Bytes image = card.rgb;
    const Bytes original = image;

    CardPanels out(engine);
    printCard(engine, image, true, out);
    EXPECT_EQ(out.noSeparation, 0);

    plv::DecodedPanel d[kPanelCount];
    for (int p = 0; p < kPanelCount; ++p) {
        d[p] = plv::decodePanel(out.panel[p]);
        ASSERT_TRUE(d[p].consistent) << p;
    }
    auto inBox = [](const plvtest::Box& b, std::size_t i) {
        const int x = static_cast<int>(i % plvtest::kCardW), y = static_cast<int>(i / plvtest::kCardW);
        return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
    };
    const plvtest::Box codeBox{l.barcode.left, l.barcode.top, l.barcode.left + code.width - 1,
                               l.barcode.top + code.height - 1};
    std::size_t barPixels = 0, textPixels = 0, photoColour = 0;
    for (std::size_t i = 0; i < kPixels; ++i) {
        const bool black = original[3 * i] < 60 && original[3 * i + 1] < 60 && original[3 * i + 2] < 60;
        const bool bar = black && inBox(codeBox, i);
        const bool text = black && (inBox(l.name, i) || inBox(l.number, i));
        if (bar || text) {
            barPixels += bar;
            textPixels += text;
            for (int b = 0; b < 3; ++b) ASSERT_EQ(image[3 * i + b], 255) << i;
            ASSERT_EQ(d[kYellow].level[i], 0) << i;
            ASSERT_EQ(d[kMagenta].level[i], 0) << i;
            ASSERT_EQ(d[kCyan].level[i], 0) << i;
            ASSERT_GT(d[kBlack].level[i], 90) << i;
        }
        if (inBox(l.photo, i)) photoColour += d[kYellow].level[i] > 0 && d[kCyan].level[i] > 0;
    }
    EXPECT_GT(barPixels, 20000u);
    EXPECT_GT(textPixels, 5000u);
    EXPECT_GT(photoColour, 100000u);
}

// Golden fingerprints of the five panels (yellow, resin black, magenta,
// cyan, overlay) of fixed cards and parameter sets, under every ceiling of
// kernel forms that gives this processor another path: no change may
// alter a single dot unnoticed, on any path. After a deliberate change of
// the output, run
//   plv_test_panels --gtest_filter='ColourCard.Golden*'
// and take the new values from the failure messages (each panel's value
// is printed with its name).
TEST_F(ColourCard, GoldenPanels) {
    struct Case {
        const char* name;
        Bytes (*card)();
        bool tuned;
        bool whiten;
        uint64_t expected[kPanelCount];
    };
    const Case cases[] = {
        {"id card, neutral rows, whitened", plvtest::idCard, false, true, 
         {0xa781c7529f2dbb58ULL, 0x85aa4ac6496839efULL, 0xd99ca5cc40c7af96ULL, 0x01a8716081f2ea8aULL, 0x0110a26f4d6a7283ULL}},
        {"id card, tuned rows, whitened", plvtest::idCard, true, true, 
         {0x35697dbb6fe4adf4ULL, 0xcc0421980616f963ULL, 0x5565e9cbe311f781ULL, 0xa9b706570f4d671bULL, 0x576e26f885975302ULL}},
        {"dark photo, tuned rows", plvtest::darkPhotoCard, true, false, 
         {0xc65524037820e991ULL, 0xdb02af8d857740a6ULL, 0xdf720abd245f1eabULL, 0x3fbf491ad04146fcULL, 0x576e26f885975302ULL}},
    };
    const char* names[kPanelCount] = {"yellow", "black", "magenta", "cyan", "overlay"};
    // Every thread count makes the same dots: one, two and three threads
    // run the panels and analyses in different groupings, eight leave
    // workers idle.
    // And every ceiling of kernel forms that gives this processor another
    // path: each form makes the same dots.
    for (const plv::KernelForm form : plvtest::engineForms()) {
        SCOPED_TRACE(plvtest::formName(form));
        engine.setFormCeiling(form);
        for (int threads : {1, 2, 3, 8}) {
            engine.setThreads(threads);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(threads);
                if (c.tuned)
                    tuneRows(engine);
                else
                    plvtest::setNeutralRows(engine);
                Bytes image = c.card();
                CardPanels out(engine);
                printCard(engine, image, c.whiten, out);
                EXPECT_EQ(out.noSeparation, 0);
                for (int p = 0; p < kPanelCount; ++p) {
                    char hex[32];
                    const uint64_t f = plvtest::fingerprint(out.panel[p], plv::kPanelBytes);
                    std::snprintf(hex, sizeof hex, "0x%016llxULL", static_cast<unsigned long long>(f));
                    EXPECT_EQ(f, c.expected[p]) << names[p] << " " << hex;
                }
            }
        }
    }
}

}  // namespace

namespace {

// Everything a card call leaves behind, for comparing thread counts.
struct CardRun {
    std::vector<Bytes> panels;
    Bytes image;  // as the first call's whitening left it
    float yOffset = 0.0f;
    uint8_t noSeparation = 9;
    uint32_t spanFirst = 0, spanLast = 0;
    bool wrinkle = false;
};

CardRun runCard(CNewRaster& engine, Bytes image, bool whiten, float yOffset, bool withOverlay) {
    CardRun run;
    CardPanels out(engine);
    uint32_t size = 0;
    EXPECT_EQ(engine.Rasterize1(image.data(), &yOffset, &out.panel[kYellow], &out.panel[kBlack], &size, 0,
                                &out.noSeparation, whiten, 0, 0, 0, 1024, &out.spanFirst, &out.spanLast),
              1);
    const Bytes overlay = overlayImage();
    EXPECT_EQ(engine.rasterize2(image.data(), withOverlay ? overlay.data() : nullptr, &yOffset, &out.panel[kMagenta],
                                &out.panel[kCyan], &out.panel[kOverlay], &size, plv::kChO),
              1);
    for (uint8_t* p : out.panel) run.panels.push_back(p == nullptr ? Bytes() : Bytes(p, p + plv::kPanelBytes));
    run.image = std::move(image);
    run.yOffset = yOffset;
    run.noSeparation = out.noSeparation;
    run.spanFirst = out.spanFirst;
    run.spanLast = out.spanLast;
    run.wrinkle = engine.wrinkleActive;
    return run;
}

// Beyond the panels: the whitened card, the offset the packing held, the
// separation flag, the colour span and the wrinkle decision are those of
// one thread, on cards that take each branch (an offset beyond the limit,
// no whitening, no overlay).
TEST_F(ColourCard, EveryThreadCountLeavesTheSameCard) {
    struct Case {
        const char* name;
        Bytes (*card)();
        bool whiten;
        float yOffset;
        bool withOverlay;
    };
    const Case cases[] = {
        {"id card, whitened, offset beyond the limit", plvtest::idCard, true, 40.5f, true},
        {"dark photo, offset below the limit, no overlay", plvtest::darkPhotoCard, false, -77.0f, false},
        {"dark photo, whitened, small offset", plvtest::darkPhotoCard, true, 3.7f, true},
    };
    tuneRows(engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.setThreads(1);
        const CardRun one = runCard(engine, c.card(), c.whiten, c.yOffset, c.withOverlay);
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            engine.setThreads(threads);
            const CardRun many = runCard(engine, c.card(), c.whiten, c.yOffset, c.withOverlay);
            for (int p = 0; p < kPanelCount; ++p) EXPECT_TRUE(many.panels[p] == one.panels[p]) << "panel " << p;
            EXPECT_TRUE(many.image == one.image);
            EXPECT_EQ(many.yOffset, one.yOffset);
            EXPECT_EQ(many.noSeparation, one.noSeparation);
            EXPECT_EQ(many.spanFirst, one.spanFirst);
            EXPECT_EQ(many.spanLast, one.spanLast);
            EXPECT_EQ(many.wrinkle, one.wrinkle);
        }
    }
}

// A host thread with a small stack prints the same card as the main
// thread (musl's default thread stack is 128 KiB, and embedded and driver
// hosts often set one that small): no stage of a card keeps a large buffer
// on the stack of the thread that runs it. The engine's workers get stacks
// as small (the default for new threads, as `ulimit -s` sets it).
TEST_F(ColourCard, AWholeCardRunsOnSmallThreadStacks) {
    constexpr std::size_t kSmallStack = 128 * 1024;
    struct Case {
        const char* name;
        Bytes (*card)();
        bool whiten;
    };
    const Case cases[] = {
        {"id card, whitened", plvtest::idCard, true},
        {"dark photo", plvtest::darkPhotoCard, false},
    };
    tuneRows(engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.setThreads(1);
        const CardRun expected = runCard(engine, c.card(), c.whiten, 0.0f, true);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            struct Job {
                CNewRaster* engine;
                const Case* card;
                CardRun run;
            };
            CNewRaster small;
            plvtest::useLinearLuts(small, dir);
            tuneRows(small);
            small.setThreads(threads);
            Job job{&small, &c, {}};
            pthread_attr_t defaults, attr;
            ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
            ASSERT_EQ(pthread_attr_init(&attr), 0);
            ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
            ASSERT_EQ(pthread_setattr_default_np(&attr), 0);  // for the engine's workers
            pthread_t host;
            ASSERT_EQ(pthread_create(
                          &host, &attr,
                          [](void* at) -> void* {
                              Job& j = *static_cast<Job*>(at);
                              j.run = runCard(*j.engine, j.card->card(), j.card->whiten, 0.0f, true);
                              return nullptr;
                          },
                          &job),
                      0);
            ASSERT_EQ(pthread_join(host, nullptr), 0);
            // The workers are joined with their engine, before the default
            // stack comes back.
            small.setThreads(1);
            ASSERT_EQ(pthread_setattr_default_np(&defaults), 0);
            pthread_attr_destroy(&attr);
            pthread_attr_destroy(&defaults);
            ASSERT_EQ(job.run.panels.size(), expected.panels.size());
            for (int p = 0; p < kPanelCount; ++p) EXPECT_TRUE(job.run.panels[p] == expected.panels[p]) << "panel " << p;
            EXPECT_TRUE(job.run.image == expected.image);
        }
    }
}

}  // namespace
