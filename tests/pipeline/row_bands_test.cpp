// The row-parallel stages in bands give the planes of the whole-plane
// stages, whatever the split: band edges at odd rows, a last band that
// runs past the card's 640 rows, bands of a few rows. The bands without a
// pool run the odd ones first, so that a band reading a row its neighbour
// has already written (in place) would show at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "engine/row_bands.h"
#include "pipeline/stage_kernels.h"
#include "support/fixtures.h"
#include "support/kernel_forms.h"
#include "support/random_planes.h"

namespace {

struct CardSize {
    int width;
    int height;
};
// The standard card, and a larger one whose rows past 640 are filtered
// from the rows above them and whose bands' edges fall on odd rows.
constexpr CardSize kSizes[] = {{1024, 640}, {1031, 643}};
constexpr int kBandCounts[] = {2, 3, 7, 16, 20};

plv::EnhanceParams filterRow(bool exact) {
    plv::EnhanceParams p{};
    p.gain = exact ? 1.0 : 1.02;
    p.offset = exact ? 96.0 : 0.1;
    p.sharp = exact ? 0.5 : 0.3;
    const double kernel[plv::kKernelTaps] = {1.0, -0.25, -0.25, -0.25, -0.25, 0.125, 0.125,
                                             0.0, -0.125, 0.5, -0.5, 0.25, 0.25};
    for (int k = 0; k < plv::kKernelTaps; ++k) p.kernel[k] = kernel[k];
    return p;
}

TEST(FilterBands, EverySplitGivesTheWholePlane) {
    std::mt19937 rng(17);
    for (const CardSize size : kSizes) {
        const std::vector<int16_t> source = plvtest::randomPlane(rng, size.width, size.height, plvtest::PlaneKind::kInk);
        for (const bool exact : {true, false}) {
            const plv::EnhanceParams p = filterRow(exact);
            ASSERT_EQ(plv::enhanceTakesExactForm(p), exact);
            for (const plv::KernelForm form : plvtest::kernelForms(plv::enhanceForm)) {
                std::vector<int16_t> whole(source.size());
                plv::enhanceFast(source.data(), whole.data(), size.width, size.height, p, form);
                for (const int count : kBandCounts) {
                    const plv::RowBands bands{nullptr, count};
                    std::vector<int16_t> edges(plv::filterEdgeBytes(bands) / sizeof(int16_t));
                    std::vector<int16_t> apart(source.size(), 7);
                    plv::enhanceInBands(source.data(), apart.data(), size.width, size.height, p, form, bands,
                                        edges.data());
                    std::vector<int16_t> inPlace = source;
                    plv::enhanceInBands(inPlace.data(), inPlace.data(), size.width, size.height, p, form, bands,
                                        edges.data());
                    const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height) +
                                             (exact ? " exact" : " double") + " " + plv::kernelFormName(form) + " " +
                                             std::to_string(count) + " bands";
                    EXPECT_TRUE(apart == whole) << what << " apart";
                    EXPECT_TRUE(inPlace == whole) << what << " in place";
                }
            }
        }
    }
}

TEST(SmearBands, EverySplitGivesTheWholePlane) {
    std::mt19937 rng(23);
    const plv::SmearParams params{1800.0, 900.0, 700.0, 64000.0, 0.12};
    // On a pool the cooling's bands follow the model as it goes.
    plv::WorkerPool three(3), eight(8);
    struct Split {
        plv::WorkerPool* pool;
        int count;
    };
    std::vector<Split> splits;
    for (const int count : kBandCounts) splits.push_back({nullptr, count});
    splits.push_back({&three, 3});
    splits.push_back({&three, 7});
    splits.push_back({&eight, 8});
    for (const CardSize size : kSizes) {
        const std::vector<int16_t> source = plvtest::randomPlane(rng, size.width, size.height, plvtest::PlaneKind::kInk);
        // The table the whole-plane vector form works in, 64-byte aligned.
        std::vector<float> tableMemory(plv::smearTableBytes(size.width) / sizeof(float) + 16);
        float* table = tableMemory.data();
        while (reinterpret_cast<std::uintptr_t>(table) % 64 != 0) ++table;
        for (const plv::KernelForm form : plvtest::kernelForms(plv::smearForm)) {
            std::vector<int16_t> whole(source.size());
            plv::thermalSmearFast(source.data(), whole.data(), size.width, size.height, params, form, table);
            for (const Split& split : splits) {
                const plv::RowBands bands{split.pool, split.count};
                std::vector<int16_t> apart(source.size(), 7);
                plv::thermalSmearBands(source.data(), apart.data(), size.width, size.height, params, form, table,
                                       bands);
                std::vector<int16_t> inPlace = source;
                plv::thermalSmearBands(inPlace.data(), inPlace.data(), size.width, size.height, params, form, table,
                                       bands);
                const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height) + " " +
                                         plv::kernelFormName(form) + " " + std::to_string(split.count) + " bands" +
                                         (split.pool != nullptr ? " on a pool" : "");
                // The rows past the card's 640 keep only their last column.
                for (std::size_t i = 0; i < source.size(); ++i) {
                    if (i / size.width >= 640 && i % size.width != static_cast<std::size_t>(size.width - 1)) {
                        apart[i] = whole[i];
                        inPlace[i] = whole[i];
                    }
                }
                EXPECT_TRUE(apart == whole) << what << " apart";
                EXPECT_TRUE(inPlace == whole) << what << " in place";
            }
        }
    }
}

// Every banded stage of the engine on its threads, against one thread: the
// filter and the smear in place, both lookups (a table and the fixed
// straight mapping, one and three bytes a pixel), a panel's three stages
// in one pass (with either lookup, so with the filter's double and integer
// forms), the colour span and the wrinkle score.
TEST(EngineBands, ThreadsGiveTheStagesOfOneThread) {
    struct Result {
        std::vector<int16_t> filtered, smeared, looked, lookedDefault, panel, panelDefault;
        uint32_t spanFirst = 0, spanLast = 0;
        double wrinkle = 0.0;
    };
    for (const CardSize size : kSizes) {
        std::mt19937 rng(31);
        const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
        std::vector<uint8_t> image(pixels * 3);
        // Dark blocks for the wrinkle score, colour in a few columns for
        // the span, noise everywhere.
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::size_t x = i % size.width, y = i / size.width;
            const bool dark = x / 64 % 3 == 0 && y / 64 % 2 == 0;
            for (int c = 0; c < 3; ++c)
                image[3 * i + c] = static_cast<uint8_t>(dark ? rng() % 20 : 100 + rng() % 40 + (x > 700 ? 60 * c : 0));
        }
        const std::vector<int16_t> plane =
            plvtest::randomPlane(rng, size.width, size.height, plvtest::PlaneKind::kInk);
        auto run = [&](int threads) {
            CNewRaster engine;
            plvtest::setNeutralRows(engine);
            engine.SetCardSize(size.width, size.height);
            engine.setThreads(threads);
            ChannelParams& row = engine.channelParams[plv::kChY];
            row.Sharp = 0.3;
            // Taps on the rows above and below.
            row.Kernel[0] = 1.0;
            row.Kernel[2] = -0.25;
            row.Kernel[3] = -0.5;
            row.Kernel[9] = 0.25;
            for (int v = 0; v < plv::kLutEntries; ++v) engine.colorLut[1][v] = (v * v) % 16000 + 0.5;
            Result r;
            r.filtered = plane;
            engine.enhance(r.filtered.data(), r.filtered.data(), plv::kChY);
            r.smeared = plane;
            engine.thermalSmear(r.smeared.data(), r.smeared.data(), 1800.0, 900.0, 700.0, 64000.0, 0.12);
            r.looked.assign(pixels, 0);
            engine.applyLUT(image.data(), r.looked.data(), 1, 1, false, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, false);
            r.lookedDefault.assign(pixels, 0);
            engine.applyDefaultLUT(image.data() + pixels, r.lookedDefault.data(), 0, true);
            r.panel.assign(pixels, 0);
            plv::panelStages(engine, plv::cardLookup(engine, image.data(), 2, false, 1, true), r.panel.data(),
                             plv::kChY);
            engine.channelParams[plv::kChO] = row;
            engine.channelParams[plv::kChO].Sharp = 0.5;
            r.panelDefault.assign(pixels, 0);
            plv::panelStages(engine, plv::cardLookup(engine, image.data() + pixels, 0, true, -1, false),
                             r.panelDefault.data(), plv::kChO);
            EXPECT_EQ(engine.findColorSpan(image.data(), &r.spanFirst, &r.spanLast, 300), 0);
            r.wrinkle = engine.wrinkleScore(image.data());
            return r;
        };
        const Result one = run(1);
        EXPECT_GT(one.wrinkle, 0.0) << "the card has dark squares";
        EXPECT_GT(one.spanFirst, 0u) << "the card has a colour span";
        for (const int threads : {3, 8}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
                         std::to_string(threads) + " threads");
            const Result many = run(threads);
            EXPECT_TRUE(many.filtered == one.filtered);
            EXPECT_TRUE(many.smeared == one.smeared);
            EXPECT_TRUE(many.looked == one.looked);
            EXPECT_TRUE(many.lookedDefault == one.lookedDefault);
            EXPECT_TRUE(many.panel == one.panel);
            EXPECT_TRUE(many.panelDefault == one.panelDefault);
            EXPECT_EQ(many.spanFirst, one.spanFirst);
            EXPECT_EQ(many.spanLast, one.spanLast);
            EXPECT_EQ(many.wrinkle, one.wrinkle);
        }
    }
}

}  // namespace
