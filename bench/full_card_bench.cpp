// A whole colour card as a host prints it: the first call in resin mode 18
// with whitening (resin black and yellow panels), then the second call
// with an overlay (magenta, cyan and overlay panels), with the shipped
// lookup files and settings. Budget on one core: under 25 ms a card, under
// 15 ms for the identity card; the process should stay under 32 MiB with
// one thread and under 48 MiB with eight. The argument is the engine's
// thread count: run them in one go to compare (the threads' time counts as
// real time, so read the wall-clock column).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/panel_format.h"
#include "process_usage.h"
#include "support/card_fixtures.h"

namespace {

std::string dataFile(const char* name) {
    std::string dir = __FILE__;
    dir.erase(dir.find_last_of("/\\") + 1);
    return dir + "../data/" + name;
}

plvtest::Card whiteCard() { return plvtest::Card(static_cast<std::size_t>(plvtest::kCardW) * plvtest::kCardH * 3, 255); }

// The peak resident size of the process so far, in MiB.
double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void fullColourCard(benchmark::State& state, plvtest::Card (*makeCard)()) {
    CNewRaster engine;
    engine.setThreads(static_cast<int>(state.range(0)));
    engine.SetLUTSFilePaths(dataFile("color.lut").c_str(), dataFile("black.lut").c_str());
    if (!engine.ReadProcessParams(dataFile("default.params").c_str())) {
        state.SkipWithError("the shipped settings cannot be read");
        return;
    }
    const plvtest::Card card = makeCard();
    const std::vector<uint8_t> overlay(static_cast<std::size_t>(plvtest::kCardW) * plvtest::kCardH, 0);
    plvtest::Card image = card;
    long faults = 0;
    long cards = 0;
    // Each call's own time, for what is left on the critical path of the
    // card with threads: the first call (resin and yellow panels) and the
    // second (magenta, cyan and overlay side by side).
    std::vector<double> firstCall, secondCall;
    for (auto _ : state) {
        state.PauseTiming();
        image = card;  // the first call whitens the resin pixels
        state.ResumeTiming();
        float yOffset = 0.0f;
        uint8_t* panels[5] = {};
        uint32_t size = 0, first = 0, last = 0;
        uint8_t noSeparation = 0;
        const long faultsBefore = plvbench::minorFaults();
        const auto start = std::chrono::steady_clock::now();
        int ok = engine.Rasterize1(image.data(), &yOffset, &panels[0], &panels[1], &size, 0, &noSeparation, 1, 0, 0,
                                   0, 1024, &first, &last);
        const auto between = std::chrono::steady_clock::now();
        ok &= engine.rasterize2(image.data(), overlay.data(), &yOffset, &panels[2], &panels[3], &panels[4], &size,
                                plv::kChO);
        const auto end = std::chrono::steady_clock::now();
        firstCall.push_back(std::chrono::duration<double, std::milli>(between - start).count());
        secondCall.push_back(std::chrono::duration<double, std::milli>(end - between).count());
        benchmark::DoNotOptimize(ok);
        for (uint8_t*& p : panels) engine.FreeMemory(reinterpret_cast<void**>(&p));
        faults += plvbench::minorFaults() - faultsBefore;
        ++cards;
        if (!ok) {
            state.SkipWithError("a rasterization failed");
            break;
        }
    }
    state.counters["rasterize1_ms"] = median(firstCall);
    state.counters["rasterize2_ms"] = median(secondCall);
    state.counters["peak_MiB"] = peakMiB();
    state.counters["faults_per_card"] = cards > 0 ? static_cast<double>(faults) / static_cast<double>(cards) : 0.0;
}
#define PLV_FULL_CARD(name, card) \
    BENCHMARK_CAPTURE(fullColourCard, name, card)                                                       \
        ->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)
PLV_FULL_CARD(WhiteCard, whiteCard);
PLV_FULL_CARD(IdCard, plvtest::idCard);
PLV_FULL_CARD(DarkPhotoCard, plvtest::darkPhotoCard);

}  // namespace
