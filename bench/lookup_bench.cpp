// The lookup stage on the default card: through a table with and without
// the wrinkle remap, and the fixed mapping. The tables are curves, as loaded
// tables are; the fixed mapping is a straight line. Reported in Mpixel/s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/CNewRaster.h"

namespace {

constexpr int kCardWidth = 1024;
constexpr int kCardHeight = 640;
constexpr int kCardPixels = kCardWidth * kCardHeight;

struct LookupSetup {
    LookupSetup() : image(3 * kCardPixels), plane(kCardPixels) {
        for (int i = 0; i < 3 * kCardPixels; ++i) image[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 256; ++i) engine.colorLut[t][i] = 16320.0 * std::pow(1.0 - i / 255.0, 1.0 + 0.2 * t);
    }
    CNewRaster engine;
    std::vector<uint8_t> image;
    std::vector<int16_t> plane;
};

void reportRate(benchmark::State& state) {
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCardPixels / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_ApplyLUT(benchmark::State& state) {
    LookupSetup s;
    const bool wrinkle = state.range(0) != 0;
    // The default wrinkle compensation: floor 38.75, knee 77.5.
    const float floor = 38.75f, knee = 77.5f, coefA = floor / (knee * knee);
    for (auto _ : state) {
        s.engine.applyLUT(s.image.data(), s.plane.data(), 2, 0, false, coefA, 0.0f, floor, floor, knee, wrinkle);
        benchmark::DoNotOptimize(s.plane.data());
        benchmark::ClobberMemory();
    }
    reportRate(state);
}
BENCHMARK(BM_ApplyLUT)->ArgName("wrinkle")->Arg(0)->Arg(1);

void BM_ApplyDefaultLUT(benchmark::State& state) {
    LookupSetup s;
    const bool grey = state.range(0) != 0;
    for (auto _ : state) {
        s.engine.applyDefaultLUT(s.image.data(), s.plane.data(), 0, grey);
        benchmark::DoNotOptimize(s.plane.data());
        benchmark::ClobberMemory();
    }
    reportRate(state);
}
BENCHMARK(BM_ApplyDefaultLUT)->ArgName("grey")->Arg(0)->Arg(1);

}  // namespace
