// The single-panel entry points a host calls on their own: the black dye
// panel, the resin black panel (mode 18, with its analyses) and the
// overlay panel, on the identity card with the shipped settings, one
// thread. Panels are released the way a host releases them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "support/card_fixtures.h"

namespace {

std::string shippedFile(const char* name) {
    std::string dir = __FILE__;
    dir.erase(dir.find_last_of("/\\") + 1);
    return dir + "../data/" + name;
}

enum class Panel { BlackDye, Resin, Overlay };

void singlePanel(benchmark::State& state, Panel which) {
    CNewRaster engine;
    engine.SetLUTSFilePaths(shippedFile("color.lut").c_str(), shippedFile("black.lut").c_str());
    if (!engine.ReadProcessParams(shippedFile("default.params").c_str())) {
        state.SkipWithError("the shipped settings cannot be read");
        return;
    }
    plvtest::Card card = plvtest::idCard();
    for (auto _ : state) {
        float yOffset = 0.0f;
        uint8_t* panel = nullptr;
        uint32_t size = 0;
        uint8_t noSeparation = 0;
        int ok = 0;
        switch (which) {
            case Panel::BlackDye: ok = engine.RasterizeKd(card.data(), &yOffset, &panel, &size, 0); break;
            case Panel::Resin:
                // No whitening: the card stays the same from one call to the next.
                ok = engine.RasterizeKr(card.data(), &yOffset, &panel, &size, &noSeparation, 0, plv::kResinMode18, 0,
                                        0, 0, 0, 0, 0);
                break;
            case Panel::Overlay: ok = engine.RasterizeO(card.data(), &yOffset, &panel, &size, 0, plv::kChO); break;
        }
        benchmark::DoNotOptimize(ok);
        engine.FreeMemory(reinterpret_cast<void**>(&panel));
        if (!ok) {
            state.SkipWithError("the rasterization failed");
            break;
        }
    }
}
BENCHMARK_CAPTURE(singlePanel, BlackDye, Panel::BlackDye)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(singlePanel, Resin, Panel::Resin)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(singlePanel, Overlay, Panel::Overlay)->Unit(benchmark::kMillisecond);

}  // namespace
