// The thermal smear as the panels run it: in place, on an enhanced plane
// refreshed before every run (outside the timing), with a tuned channel
// row. Reported in Mpixel/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 640;
constexpr int kPixels = kWidth * kHeight;

// Smooth ink gradients with some texture, as an enhanced photo gives.
std::vector<int16_t> enhancedPlane() {
    std::vector<int16_t> plane(kPixels);
    std::mt19937 rng(5);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            plane[static_cast<std::size_t>(y) * kWidth + x] =
                static_cast<int16_t>((x * 13 + y * 7) % 16000 + static_cast<int>(rng() % 300));
    return plane;
}

// The argument is the engine's thread count (the cell means and the
// cooling in row bands, the model between them on the caller).
void BM_ThermalSmearInPlace(benchmark::State& state) {
    CNewRaster engine;
    engine.setThreads(static_cast<int>(state.range(0)));
    const std::vector<int16_t> source = enhancedPlane();
    std::vector<int16_t> plane(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(plane.data(), source.data(), source.size() * sizeof(int16_t));
        state.ResumeTiming();
        engine.thermalSmear(plane.data(), plane.data(), 1800.0, 900.0, 700.0, 64000.0, 0.12);
        benchmark::DoNotOptimize(plane.data());
        benchmark::ClobberMemory();
    }
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPixels / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThermalSmearInPlace)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(
    benchmark::kMicrosecond);

}  // namespace
