// Memory runs out. Every rasterizer and tool is called with its n-th
// allocation failing, for n = 0, 1, 2, ... until a call no longer meets
// the failure: each failing call ends in its failure result, hands out
// only what a host then releases, and leaks nothing (the sanitizer build
// runs the leak checker over these tests).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/hostile_support.h"

namespace {

using namespace plvhostile;

struct Sweep {
    const char* name;
    std::function<int(CNewRaster&, Outputs&, std::vector<uint8_t>& rgb, const std::vector<uint8_t>& grey)> call;
    // What a failed call leaves in its outputs.
    std::function<void(const Outputs&)> afterFailure;
};

bool nullOrUntouched(const uint8_t* panel) { return panel == nullptr || panel == untouchedPanel(); }

const std::vector<Sweep>& sweeps() {
    static const std::vector<Sweep> list = {
        {"RasterizeKd",
         [](CNewRaster& e, Outputs& o, std::vector<uint8_t>& rgb, const std::vector<uint8_t>&) {
             return e.RasterizeKd(rgb.data(), &o.yOffset, &o.a, &o.size, 0);
         },
         [](const Outputs& o) {
             EXPECT_EQ(o.a, nullptr);
             EXPECT_EQ(o.size, 0u);
         }},
        {"RasterizeO",
         [](CNewRaster& e, Outputs& o, std::vector<uint8_t>&, const std::vector<uint8_t>& grey) {
             return e.RasterizeO(grey.data(), &o.yOffset, &o.a, &o.size, 1, 9);
         },
         [](const Outputs& o) {
             EXPECT_EQ(o.a, nullptr);
             EXPECT_TRUE(o.size == kUntouchedSize || o.size == plv::kPanelBytes);
         }},
        {"rasterize2",
         [](CNewRaster& e, Outputs& o, std::vector<uint8_t>& rgb, const std::vector<uint8_t>& grey) {
             return e.rasterize2(rgb.data(), grey.data(), &o.yOffset, &o.a, &o.b, &o.c, &o.size, 10);
         },
         [](const Outputs& o) {
             // Nothing of a card without all its panels is handed out.
             EXPECT_EQ(o.a, nullptr);
             EXPECT_EQ(o.b, nullptr);
             EXPECT_TRUE(nullOrUntouched(o.c));
             EXPECT_EQ(o.size, 0u);
         }},
        {"Rasterize1 without resin",
         [](CNewRaster& e, Outputs& o, std::vector<uint8_t>& rgb, const std::vector<uint8_t>&) {
             return e.Rasterize1(rgb.data(), &o.yOffset, &o.a, &o.b, &o.size, 1, &o.noSeparation, 0, 0, 0, 0, 1024,
                                 &o.first, &o.last);
         },
         [](const Outputs& o) {
             // The yellow panel stays with the host only when the span
             // search was what failed.
             EXPECT_NE(o.a, untouchedPanel());
             EXPECT_EQ(o.b, untouchedPanel());
             EXPECT_EQ(o.size, 0u);
         }},
        {"RasterizeKr one row",
         [](CNewRaster& e, Outputs& o, std::vector<uint8_t>& rgb, const std::vector<uint8_t>&) {
             return e.RasterizeKr(rgb.data(), &o.yOffset, &o.a, &o.size, &o.noSeparation, 0, 11, 0, 0, 0, 0, 1, 0);
         },
         [](const Outputs& o) {
             EXPECT_TRUE(nullOrUntouched(o.a));
             EXPECT_EQ(o.size, 0u);
         }},
        {"HalfToneMono",
         [](CNewRaster& e, Outputs& o, std::vector<uint8_t>& rgb, const std::vector<uint8_t>&) {
             o.a = e.HalfToneMono(rgb.data(), 64, 100, &o.size);
             return o.a != nullptr ? 1 : 0;
         },
         [](const Outputs& o) { EXPECT_EQ(o.size, kUntouchedSize); }},
        {"Convert1BPPTo1Byte",
         [](CNewRaster& e, Outputs& o, std::vector<uint8_t>&, const std::vector<uint8_t>& grey) {
             return e.Convert1BPPTo1Byte(grey.data(), 1000, &o.a, &o.size, 1);
         },
         [](const Outputs& o) {
             EXPECT_EQ(o.a, untouchedPanel());
             EXPECT_EQ(o.size, 8000u);
         }},
        {"ImageGrayScale",
         [](CNewRaster& e, Outputs&, std::vector<uint8_t>& rgb, const std::vector<uint8_t>&) {
             return e.ImageGrayScale(rgb.data(), 0, 0, 100, 64, 20, 30, 0);
         },
         [](const Outputs&) {}},
    };
    return list;
}

class AllocationFailures : public HostileTest {
protected:
    const std::vector<uint8_t> rgb = patternCard(3);
    const std::vector<uint8_t> grey = patternCard(1);
};

TEST_F(AllocationFailures, EveryCallFailsCleanlyUntilItsAllocationsSucceed) {
    ASSERT_EQ(engine.readLUTS(), 1);
    constexpr long kMostAllocations = 64;
    for (const Sweep& s : sweeps()) {
        SCOPED_TRACE(s.name);
        long failures = 0;
        bool finished = false;
        for (long n = 0; n < kMostAllocations && !finished; ++n) {
            SCOPED_TRACE(n);
            std::vector<uint8_t> image = rgb;
            Outputs o(engine);
            engine.failAllocationAfter(n);
            o.result = s.call(engine, o, image, grey);
            // Still armed: the call made fewer than n + 1 allocations and
            // never met the failure, so every later n would do the same.
            finished = nothingAllocatedSinceArmed(engine);
            if (o.result == 0) {
                ++failures;
                s.afterFailure(o);
                EXPECT_FALSE(finished) << "failed without an allocation failing";
            }
            // o releases whatever the call handed out.
        }
        EXPECT_TRUE(finished) << "more than " << kMostAllocations << " allocations";
        std::vector<uint8_t> image = rgb;
        Outputs o(engine);
        EXPECT_EQ(s.call(engine, o, image, grey), 1);
        // The black-and-white conversion works in its own small rows.
        if (std::string(s.name) != "ImageGrayScale") {
            EXPECT_GT(failures, 0);
        }
    }
}

}  // namespace
