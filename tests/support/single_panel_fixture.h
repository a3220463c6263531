// A fixture for the rasterizers that hand out one panel: an engine with
// linear lookup files and pass-through rows, and the outputs of one call.
#ifndef PLVRASTER_TESTS_SUPPORT_SINGLE_PANEL_FIXTURE_H
#define PLVRASTER_TESTS_SUPPORT_SINGLE_PANEL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/panel_format.h"
#include "support/fixtures.h"

namespace plvtest {

// Values a call must not write when it refuses early.
inline uint8_t* untouchedPanel() { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(0x1234)); }
constexpr uint32_t kUntouchedSize = 0xDEADBEEFu;

// The outputs of one rasterizer call; the panel is released with the object.
struct PanelOutput {
    explicit PanelOutput(CNewRaster& e) : engine(e) {}
    ~PanelOutput() {
        if (panel != untouchedPanel()) engine.FreeMemory(reinterpret_cast<void**>(&panel));
    }
    PanelOutput(const PanelOutput&) = delete;
    PanelOutput& operator=(const PanelOutput&) = delete;

    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(panel, panel + plv::kPanelBytes); }

    CNewRaster& engine;
    int result = -1;
    uint8_t* panel = untouchedPanel();
    uint32_t size = kUntouchedSize;
    float yOffset = 0.0f;
};

class SinglePanelTest : public ::testing::Test {
protected:
    SinglePanelTest() : log(engine) {
        useLinearLuts(engine, dir);
        setNeutralRows(engine);
    }

    // Every pixel's level and every line's dot count per sub-plane.
    static void expectUniformPanel(const PanelOutput& out, int level, const std::vector<int>& dotsPerSubPlane) {
        ASSERT_EQ(out.result, 1);
        ASSERT_NE(out.panel, nullptr);
        const plv::DecodedPanel d = plv::decodePanel(out.panel);
        ASSERT_TRUE(d.consistent);
        for (std::size_t i = 0; i < d.level.size(); ++i) ASSERT_EQ(d.level[i], level) << "pixel " << i;
        for (std::size_t line = 0; line < d.dotCount.size(); ++line)
            for (int p = 0; p < plv::kSubPlanes; ++p)
                ASSERT_EQ(d.dotCount[line][p], dotsPerSubPlane[p]) << "line " << line << " sub-plane " << p;
    }

    // Messages that start with `prefix`.
    int messagesStartingWith(const std::string& prefix) const {
        int n = 0;
        for (const auto& m : log.messages()) n += m.rfind(prefix, 0) == 0;
        return n;
    }

    using Call = std::function<void(PanelOutput&)>;

    // A call refused before it allocates anything: its outputs stay as
    // they were, and an allocation failure armed before it is still
    // pending for the next (supported) call.
    void expectRefusedWithoutAllocation(const Call& refused, const Call& supported) {
        engine.failAllocationAfter(0);
        PanelOutput out(engine);
        refused(out);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.panel, untouchedPanel());
        EXPECT_EQ(out.size, kUntouchedSize);
        PanelOutput next(engine);
        supported(next);
        EXPECT_EQ(next.result, 0);
        EXPECT_EQ(next.panel, nullptr);
        engine.failAllocationAfter(-1);
    }

    // Allocation 0 is the working plane, 1 the panel buffer: each failure
    // releases what was allocated (the leak checker sees the rest), nulls
    // the panel, leaves `sizeAfter(n)` and reports `exception` once.
    // Failures from the third allocation on belong to the stages and do
    // not fail the panel.
    void expectAllocationFailures(const Call& call, const std::function<uint32_t(long)>& sizeAfter,
                                  const std::string& exception) {
        for (long n = 0; n < 2; ++n) {
            SCOPED_TRACE(n);
            log.clear();
            engine.failAllocationAfter(n);
            PanelOutput out(engine);
            call(out);
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.panel, nullptr);
            EXPECT_EQ(out.size, sizeAfter(n));
            EXPECT_EQ(messagesStartingWith(exception), 1);
        }
        engine.failAllocationAfter(2);
        PanelOutput out(engine);
        call(out);
        EXPECT_EQ(out.result, 1);
        engine.failAllocationAfter(-1);
    }

    TempDir dir;
    CNewRaster engine;
    MessageLog log;
};

// Dots per line of a panel whose every pixel has level 0 (only the
// always-on sub-plane 2) and level 127 (all eight).
inline std::vector<int> whiteDots() { return {0, 0, 640, 0, 0, 0, 0, 0}; }
inline std::vector<int> blackDots() { return std::vector<int>(plv::kSubPlanes, 640); }

}  // namespace plvtest

#endif  // PLVRASTER_TESTS_SUPPORT_SINGLE_PANEL_FIXTURE_H
