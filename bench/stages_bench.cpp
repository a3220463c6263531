// The panel stages one by one and a whole panel (lookup, enhance, smear,
// pack), on the default card with a realistic channel row. The stages are
// reported in Mpixel/s; the whole panel in ms, once with fresh working
// planes per panel as a rasterizer allocates them and once with planes
// that stay, next to the memory-traffic floor: the bytes the four stages
// must read and write, over the memcpy bandwidth measured in the same run
// on plane-sized buffers. "faults" counts the page faults of one panel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/panel_format.h"
#include "process_usage.h"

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

// Bytes the panel's stages must move: the lookup reads one byte of each
// three-byte pixel (every cache line of the image) and writes a plane; the
// filter and the smear each read and write a plane; the packing reads the
// plane, writes it back (the error diffusion) and writes the panel.
constexpr double kPlaneBytes = kPixels * 2.0;
constexpr double kPanelTrafficBytes = kPixels * 3.0 + kPlaneBytes + 4.0 * kPlaneBytes + kPlaneBytes + plv::kPanelBytes;

// Copy bandwidth in bytes per second (read plus write), best of several
// copies of one plane into another.
double memcpyBandwidth() {
    static const double bandwidth = [] {
        std::vector<uint8_t> from(static_cast<std::size_t>(kPlaneBytes), 1), to(from.size(), 0);
        double best = 1e30;
        for (int run = 0; run < 200; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            std::memcpy(to.data(), from.data(), from.size());
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
            best = std::min(best, took.count());
            from[run % from.size()] = static_cast<uint8_t>(run);
        }
        return 2.0 * kPlaneBytes / best;
    }();
    return bandwidth;
}

void reportPanel(benchmark::State& state, long faults) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = kPanelTrafficBytes / memcpyBandwidth() * 1e3;
    state.counters["copy_GB/s"] = memcpyBandwidth() / 1e9;
    state.counters["faults"] = static_cast<double>(faults) / iterations;
}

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

// The four stages of one panel on planes the caller holds.
void runPanel(BenchEngine& b, int16_t* lookup, int16_t* enhanced, int16_t* smeared, uint8_t* panel, float* yOffset) {
    CNewRaster& e = *b.engine;
    const ChannelParams& r = b.row();
    e.applyLUT(b.card.data(), lookup, 2, 0, false, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, false);
    e.enhance(lookup, enhanced, plv::kChY);
    e.thermalSmear(enhanced, smeared, r.HGF, r.HLF, r.SGF, r.SLF, r.Spread);
    e.convertK(smeared, panel, static_cast<int32_t>(r.Noise), yOffset);
    benchmark::DoNotOptimize(panel);
    benchmark::ClobberMemory();
}

// What a rasterizer does for one panel: fresh working planes and the panel
// buffer, allocated and released around the stages. planes:3 is the
// rasterizers' lookup, enhanced and smeared planes; planes:1 one plane that
// every stage works on in place (the filter keeps the rows it still needs;
// the smear and the packing read each pixel before they write it), with
// fewer fresh pages for the system to fault in.
void BM_WholePanel(benchmark::State& state) {
    BenchEngine b;
    CNewRaster& e = *b.engine;
    const int planeCount = static_cast<int>(state.range(0));
    float yOffset = 3.0f;
    memcpyBandwidth();
    const long faults = plvbench::minorFaults();
    for (auto _ : state) {
        int16_t* planes[3] = {};
        for (int i = 0; i < planeCount; ++i) planes[i] = e.allocatePlane16();
        uint8_t* panel = e.allocateBytes(plv::kPanelBytes);
        runPanel(b, planes[0], planes[planeCount > 1 ? 1 : 0], planes[planeCount > 2 ? 2 : 0], panel, &yOffset);
        for (int i = 0; i < planeCount; ++i) e.FreeMemory(reinterpret_cast<void**>(&planes[i]));
        e.FreeMemory(reinterpret_cast<void**>(&panel));
    }
    reportPanel(state, plvbench::minorFaults() - faults);
}
BENCHMARK(BM_WholePanel)->ArgName("planes")->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond);

// The same stages on planes that stay from panel to panel: the work alone,
// without the system's cost of handing out fresh pages.
void BM_WholePanelHeldPlanes(benchmark::State& state) {
    BenchEngine b;
    std::vector<int16_t> lookup(static_cast<std::size_t>(kPixels)), enhanced(lookup.size()), smeared(lookup.size());
    std::vector<uint8_t> panel(plv::kPanelBytes);
    float yOffset = 3.0f;
    memcpyBandwidth();
    const long faults = plvbench::minorFaults();
    for (auto _ : state) runPanel(b, lookup.data(), enhanced.data(), smeared.data(), panel.data(), &yOffset);
    reportPanel(state, plvbench::minorFaults() - faults);
}
BENCHMARK(BM_WholePanelHeldPlanes)->Unit(benchmark::kMillisecond);

// The traffic floor itself: the panel's bytes moved by memcpy.
void BM_PanelTrafficFloor(benchmark::State& state) {
    std::vector<uint8_t> from(static_cast<std::size_t>(kPlaneBytes), 1), to(from.size(), 0);
    const double copies = kPanelTrafficBytes / (2.0 * kPlaneBytes);
    const int whole = static_cast<int>(copies);
    const std::size_t rest = static_cast<std::size_t>((copies - whole) * kPlaneBytes);
    for (auto _ : state) {
        for (int i = 0; i < whole; ++i) std::memcpy(to.data(), from.data(), from.size());
        std::memcpy(to.data(), from.data(), rest);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PanelTrafficFloor)->Unit(benchmark::kMillisecond);

}  // namespace
