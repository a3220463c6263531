// The colour card's own steps on the default card: the wrinkle score, the
// colour span, and a whole second call (magenta, cyan and overlay panels)
// with the shipped settings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/color_span.h"
#include "pipeline/panel_format.h"
#include "pipeline/wrinkle.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 640;
constexpr double kPixels = static_cast<double>(kWidth) * kHeight;

// A photo-like card with a dark area large enough to switch the wrinkle
// compensation on.
std::vector<uint8_t> colourCard() {
    std::vector<uint8_t> card(static_cast<std::size_t>(kWidth) * kHeight * 3);
    // The fixed seed gives the same card on every run, so timings compare like with like.
    std::mt19937 rng(11);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Three bytes per pixel, rows packed without padding.
            uint8_t* p = &card[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            // One draw from 0 to 23 serves all three channels, so the noise changes brightness
            // rather than hue.
            const int noise = static_cast<int>(rng() % 24);
            // The sum can pass 255 and wraps: at x = 1023, y = 639 it is 204 + 213 = 417 before
            // noise, stored as 161. The wraps put sharp edges into the ramps.
            p[0] = static_cast<uint8_t>((x / 5 + y / 3 + noise) & 0xFF);
            p[1] = static_cast<uint8_t>((x * 2 / 5 + noise) & 0xFF);
            p[2] = static_cast<uint8_t>((y / 2 + noise) & 0xFF);
            // A 320 x 320 square, 102400 of 655360 pixels or about 16 % of the card, is
            // overwritten with grey noise no brighter than 23.
            if (x >= 100 && x < 420 && y >= 80 && y < 400) p[0] = p[1] = p[2] = static_cast<uint8_t>(noise);
        }
    return card;
}

// The card's wrinkle score and colour span, timed alone and together.
void colourCardSteps(benchmark::State& state, bool score, bool span) {
    // Engine and card are made before the loop, so their cost stays out of the timing.
    CNewRaster engine;
    const std::vector<uint8_t> card = colourCard();
    uint32_t first = 0, last = 0;
    for (auto _ : state) {
        // The two flags choose what one iteration runs; with both set, the calls run one after the
        // other and the time is their sum.
        if (score) benchmark::DoNotOptimize(engine.wrinkleScore(card.data()));
        if (span) benchmark::DoNotOptimize(engine.findColorSpan(card.data(), &first, &last, 1024));
        benchmark::DoNotOptimize(first);
    }
    // The counter is given per iteration, about 0.655 Mpixel, and the library scales it by the
    // iteration count. A pixel counts once even when both steps read it.
    state.counters["Mpixel/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(colourCardSteps, WrinkleScore, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(colourCardSteps, FindColorSpan, false, true)->Unit(benchmark::kMicrosecond);
// Budget: under 2 ms together on one core.
BENCHMARK_CAPTURE(colourCardSteps, WrinkleScoreAndColorSpan, true, true)->Unit(benchmark::kMicrosecond);

// The steps inside them, in the vector form and the portable one.
void colourProfilePass(benchmark::State& state, plv::KernelForm simd) {
    const std::vector<uint8_t> card = colourCard();
    // One float per column, overwritten on each iteration.
    std::vector<float> profile(kWidth);
    for (auto _ : state) {
        plv::columnColourProfile(card.data(), kWidth, kHeight, profile.data(), simd);
        benchmark::DoNotOptimize(profile.data());
    }
}
BENCHMARK_CAPTURE(colourProfilePass, Simd, plv::KernelForm::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(colourProfilePass, Portable, plv::KernelForm::Portable)->Unit(benchmark::kMicrosecond);

void colourProfileSmoothing(benchmark::State& state, plv::KernelForm simd) {
    const std::vector<uint8_t> card = colourCard();
    // The profile and its scratch in one buffer, as the span search has them.
    std::vector<float> start(kWidth), buffer(2 * kWidth + plv::kSpanScratchGap);
    plv::columnColourProfile(card.data(), kWidth, kHeight, start.data());
    for (auto _ : state) {
        // Restoring the profile makes each iteration smooth the same input instead of the previous
        // result. The copy is part of the measured time.
        std::copy(start.begin(), start.end(), buffer.begin());
        plv::smoothColourProfile(buffer.data(), buffer.data() + kWidth + plv::kSpanScratchGap, kWidth,
                                 plv::kSpanSmoothingPasses, simd);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK_CAPTURE(colourProfileSmoothing, Simd, plv::KernelForm::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(colourProfileSmoothing, Portable, plv::KernelForm::Portable)->Unit(benchmark::kMicrosecond);

void wrinkleBlockMaps(benchmark::State& state, plv::KernelForm simd) {
    const std::vector<uint8_t> card = colourCard();
    // The library states the size of the maps, so the buffer follows its layout.
    std::vector<uint8_t> maps(plv::wrinkleBlockMapBytes(kWidth, kHeight));
    for (auto _ : state) {
        plv::darkBlockMaps(card.data(), kWidth, kHeight, 25, maps.data(), simd);
        benchmark::DoNotOptimize(maps.data());
    }
}
BENCHMARK_CAPTURE(wrinkleBlockMaps, Simd, plv::KernelForm::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(wrinkleBlockMaps, Portable, plv::KernelForm::Portable)->Unit(benchmark::kMicrosecond);

// The shipped settings, found beside this source file.
std::string dataFile(const char* name) {
    std::string dir = __FILE__;
    // Keeps the directory with its separator: "bench/x.cpp" becomes "bench/". Without a separator,
    // npos + 1 wraps to 0 and the whole string goes, leaving a path relative to the working
    // directory.
    dir.erase(dir.find_last_of("/\\") + 1);
    return dir + "../data/" + name;
}

// Budget: under 10 ms on one core.
void BM_Rasterize2WithOverlay(benchmark::State& state) {
    CNewRaster engine;
    // The order matters: the table paths are set before readLUTS loads from them, and a failure
    // stops the chain.
    if (!engine.ReadProcessParams(dataFile("default.params").c_str()) ||
        !engine.SetLUTSFilePaths(dataFile("color.lut").c_str(), dataFile("black.lut").c_str()) ||
        engine.readLUTS() != 1) {
        state.SkipWithError("shipped settings not found");
        return;
    }
    const std::vector<uint8_t> card = colourCard();
    // Scored once ahead of the loop, so the timing covers the second call without the wrinkle
    // score.
    engine.setWrinkleValues(engine.wrinkleScore(card.data()));
    std::vector<uint8_t> overlay(static_cast<std::size_t>(kWidth) * kHeight, 0);
    for (auto _ : state) {
        uint8_t* magenta = nullptr;
        uint8_t* cyan = nullptr;
        uint8_t* overlayPanel = nullptr;
        uint32_t size = 0;
        float yOffset = 0.0f;
        benchmark::DoNotOptimize(engine.rasterize2(card.data(), overlay.data(), &yOffset, &magenta, &cyan,
                                                   &overlayPanel, &size, plv::kChO));
        // The panels are released inside the timed loop, so their release counts towards the
        // budget and memory does not grow with the iterations. The local void* gives FreeMemory a
        // pointer of the type it expects.
        for (uint8_t* p : {magenta, cyan, overlayPanel}) {
            void* buffer = p;
            engine.FreeMemory(&buffer);
        }
    }
    // Three panels come out of each call, so one iteration counts as 3 x 0.655 = 1.97 Mpixel.
    state.counters["Mpixel/s"] =
        benchmark::Counter(3 * kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Rasterize2WithOverlay)->Unit(benchmark::kMillisecond);

}  // namespace
