// A card larger than the panel: what the header says a host gets, the
// top-left 1024 x 640 pixels printed and nothing of the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/panel_format.h"
#include "support/fixtures.h"

namespace {

TEST(LargerCard, PanelsPrintTheTopLeftPartOnly) {
    constexpr int W = 1100, H = 700;
    plvtest::TempDir dir;
    CNewRaster engine;
    plvtest::useLinearLuts(engine, dir);
    plvtest::setNeutralRows(engine);
    engine.SetCardSize(W, H);
    // White, with a black block inside the printed part and black
    // everywhere right of it and below it.
    std::vector<uint8_t> card(static_cast<std::size_t>(W) * H * 3, 255);
    auto black = [&](int x, int y) { return (x >= 100 && x < 200 && y >= 50 && y < 150) || x >= 1024 || y >= 640; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (black(x, y))
                for (int b = 0; b < 3; ++b) card[(static_cast<std::size_t>(y) * W + x) * 3 + b] = 0;
    float yOffset = 0.0f;
    uint8_t* panel = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(engine.RasterizeKd(card.data(), &yOffset, &panel, &size, 0), 1);
    const plv::DecodedPanel d = plv::decodePanel(panel);
    engine.FreeMemory(reinterpret_cast<void**>(&panel));
    ASSERT_TRUE(d.consistent);
    std::size_t wrong = 0;
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 1024; ++x)
            wrong += (d.level[static_cast<std::size_t>(y) * 1024 + x] > 0) != black(x, y);
    EXPECT_EQ(wrong, 0u) << "the inked pixels are the block's, at its place";
}

}  // namespace
