// The panel stages one by one and a whole panel (lookup, enhance, smear,
// pack, with the working planes a rasterizer allocates), on the default
// card with a realistic channel row. Reported in Mpixel/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/panel_format.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 640;
constexpr double kPixels = static_cast<double>(kWidth) * kHeight;

// A photo-like card: smooth gradients with some texture.
std::vector<uint8_t> benchCard() {
    std::vector<uint8_t> card(static_cast<std::size_t>(kWidth) * kHeight * 3);
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                card[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] =
                    static_cast<uint8_t>((x * (c + 1) / 5 + y / 3 + static_cast<int>(rng() % 24)) & 0xFF);
    return card;
}

// A tuned row as a process parameter file would give it.
void setRealisticRow(CNewRaster& engine, int channel) {
    ChannelParams& row = engine.channelParams[channel];
    row = ChannelParams{};
    row.Scale = 1.02;
    row.Bias = 1.5;
    row.UserScale = 1.0;
    row.UserBias = 0.0;
    row.Sharp = 0.35;
    row.Noise = 60.0;
    row.HGF = 1800.0;
    row.HLF = 900.0;
    row.SGF = 700.0;
    row.SLF = 64000.0;
    row.Spread = 0.12;
    const double kernel[plv::kKernelTaps] = {0.4, -0.1, -0.15, -0.15, 0.2, 0.1, 0.05, 0.03, 0.02, -0.05, -0.05, -0.04, -0.04};
    std::memcpy(row.Kernel, kernel, sizeof kernel);
}

struct BenchEngine {
    std::unique_ptr<CNewRaster> engine = std::make_unique<CNewRaster>();
    std::vector<uint8_t> card = benchCard();
    BenchEngine() {
        setRealisticRow(*engine, plv::kChY);
        for (int t = 0; t < plv::kLutTables; ++t)
            for (int v = 0; v < plv::kLutEntries; ++v) engine->colorLut[t][v] = (255.0 - v) * 64.0;
        engine->lutsLoaded = true;
    }
    const ChannelParams& row() const { return engine->channelParams[plv::kChY]; }
};

void reportPixels(benchmark::State& state) {
    state.counters["Mpixel/s"] =
        benchmark::Counter(kPixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

std::vector<int16_t> lookupPlane(BenchEngine& b) {
    std::vector<int16_t> plane(static_cast<std::size_t>(kWidth) * kHeight);
    b.engine->applyLUT(b.card.data(), plane.data(), 2, 0, false, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, false);
    return plane;
}

void BM_Enhance(benchmark::State& state) {
    BenchEngine b;
    std::vector<int16_t> source = lookupPlane(b);
    std::vector<int16_t> destination(source.size());
    for (auto _ : state) {
        b.engine->enhance(source.data(), destination.data(), plv::kChY);
        benchmark::DoNotOptimize(destination.data());
    }
    reportPixels(state);
}
BENCHMARK(BM_Enhance)->Unit(benchmark::kMicrosecond);

void BM_ThermalSmear(benchmark::State& state) {
    BenchEngine b;
    std::vector<int16_t> source = lookupPlane(b);
    std::vector<int16_t> destination(source.size());
    const ChannelParams& r = b.row();
    for (auto _ : state) {
        b.engine->thermalSmear(source.data(), destination.data(), r.HGF, r.HLF, r.SGF, r.SLF, r.Spread);
        benchmark::DoNotOptimize(destination.data());
    }
    reportPixels(state);
}
BENCHMARK(BM_ThermalSmear)->Unit(benchmark::kMicrosecond);

void BM_ConvertK(benchmark::State& state) {
    BenchEngine b;
    const std::vector<int16_t> source = lookupPlane(b);
    std::vector<int16_t> plane(source.size());
    std::vector<uint8_t> panel(plv::kPanelBytes);
    float yOffset = 3.0f;
    for (auto _ : state) {
        state.PauseTiming();
        plane = source;  // the packing spends its plane
        state.ResumeTiming();
        b.engine->convertK(plane.data(), panel.data(), 60, &yOffset);
        benchmark::DoNotOptimize(panel.data());
    }
    reportPixels(state);
}
BENCHMARK(BM_ConvertK)->Unit(benchmark::kMicrosecond);

// What a rasterizer does for one panel, allocations included.
void BM_WholePanel(benchmark::State& state) {
    BenchEngine b;
    CNewRaster& e = *b.engine;
    const ChannelParams& r = b.row();
    float yOffset = 3.0f;
    for (auto _ : state) {
        int16_t* lookup = e.allocatePlane16();
        int16_t* enhanced = e.allocatePlane16();
        int16_t* smeared = e.allocatePlane16();
        uint8_t* panel = e.allocateBytes(plv::kPanelBytes);
        e.applyLUT(b.card.data(), lookup, 2, 0, false, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, false);
        e.enhance(lookup, enhanced, plv::kChY);
        e.thermalSmear(enhanced, smeared, r.HGF, r.HLF, r.SGF, r.SLF, r.Spread);
        e.convertK(smeared, panel, static_cast<int32_t>(r.Noise), &yOffset);
        benchmark::DoNotOptimize(panel);
        e.FreeMemory(reinterpret_cast<void**>(&lookup));
        e.FreeMemory(reinterpret_cast<void**>(&enhanced));
        e.FreeMemory(reinterpret_cast<void**>(&smeared));
        e.FreeMemory(reinterpret_cast<void**>(&panel));
    }
    reportPixels(state);
}
BENCHMARK(BM_WholePanel)->Unit(benchmark::kMillisecond);

}  // namespace
