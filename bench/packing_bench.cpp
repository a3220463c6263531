// One panel's packing (noise, quantisation with error diffusion, line
// records) as the rasterizers call it, with a plane that is scratch
// afterwards, on 1, 2, 4 and 8 threads of a pool and under each form this
// processor offers. The plane is a smooth photo-like ramp with texture, so
// that the levels, and the line records' bits, vary as on a card. The AVX2
// form leaves a scratch plane as it found it; the other forms spend it, and
// run on whatever they left (the same work for every value).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/worker_pool.h"
#include "pipeline/panel_format.h"
#include "pipeline/stage_kernels.h"

namespace {

std::vector<int16_t> photoPlane() {
    std::vector<int16_t> plane(static_cast<std::size_t>(plv::kPanelColumns) * plv::kPanelImageRows);
    std::mt19937 rng(17);
    for (int y = 0; y < plv::kPanelImageRows; ++y)
        for (int x = 0; x < plv::kPanelColumns; ++x)
            plane[static_cast<std::size_t>(y) * plv::kPanelColumns + x] =
                static_cast<int16_t>((x * 13 + y * 7) % 16000 + static_cast<int>(rng() % 400));
    return plane;
}

void BM_PackPanel(benchmark::State& state) {
    const auto form = static_cast<plv::KernelForm>(state.range(0));
    if (plv::packForm(form) != form) {
        state.SkipWithError("form not on this processor");
        return;
    }
    plv::WorkerPool pool(static_cast<int>(state.range(1)));
    std::vector<int16_t> plane = photoPlane();
    std::vector<uint8_t> panel(plv::kPanelBytes);
    // The bands' buffers, kept from panel to panel as the engine keeps its
    // working memory.
    std::vector<uint8_t> scratch(plv::packScratchBytes(form, &pool));
    for (auto _ : state) {
        plv::packPanelFast(plane.data(), plv::kPanelColumns, panel.data(), 60, 3, 0.02, form, plv::PlaneAfter::Scratch,
                           &pool, scratch.data());
        benchmark::DoNotOptimize(panel.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = static_cast<double>(pool.threads());
}
BENCHMARK(BM_PackPanel)
    ->ArgNames({"form", "threads"})
    ->ArgsProduct({{static_cast<int>(plv::KernelForm::Sse2), static_cast<int>(plv::KernelForm::Avx2),
                    static_cast<int>(plv::KernelForm::Avx512)},
                   {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
