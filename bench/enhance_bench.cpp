// The enhancement filter on one plane of the identity card with the rows a
// card really runs: the default colour row (taps 0..4, Sharp 0.25), the
// resin black row (Sharp 0.5), the overlay row (no taps), and two rows
// whose weights are not exact binary fractions: the default taps with
// Sharp 0.3 and a tuned row with all 13 taps. Reported per plane and in
// Mpixel/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/CNewRaster.h"
#include "engine/kernel_form.h"
#include "pipeline/enhance_model.h"
#include "support/card_fixtures.h"

namespace {

constexpr double kPlanePixels = static_cast<double>(plvtest::kCardW) * plvtest::kCardH;

enum class Row { kColour, kResinBlack, kOverlay, kColourSharp03, kTuned13 };

void setRow(ChannelParams& row, Row which) {
    row = ChannelParams{};
    row.Scale = 1.0;
    row.UserScale = 1.0;
    if (which == Row::kTuned13) {
        row.Scale = 1.02;
        row.Bias = 1.5;
        row.Sharp = 0.35;
        const double kernel[plv::kKernelTaps] = {0.4,  -0.1,  -0.15, -0.15, 0.2,   0.1,  0.05,
                                                 0.03, 0.02, -0.05, -0.05, -0.04, -0.04};
        for (int k = 0; k < plv::kKernelTaps; ++k) row.Kernel[k] = kernel[k];
        return;
    }
    if (which == Row::kOverlay) return;
    row.Sharp = which == Row::kResinBlack ? 0.5 : (which == Row::kColourSharp03 ? 0.3 : 0.25);
    row.Kernel[0] = 1.0;
    for (int k = 1; k <= 4; ++k) row.Kernel[k] = -0.25;
}

// The blue bytes of the identity card through the fixed mapping.
std::vector<int16_t> cardPlane() {
    const plvtest::Card card = plvtest::idCard();
    std::vector<int16_t> plane(static_cast<std::size_t>(plvtest::kCardW) * plvtest::kCardH);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<int16_t>((255 - card[3 * i + 2]) * 64);
    return plane;
}

void BM_EnhanceRow(benchmark::State& state) {
    CNewRaster engine;
    setRow(engine.channelParams[plv::kChY], static_cast<Row>(state.range(0)));
    const std::vector<int16_t> source = cardPlane();
    std::vector<int16_t> destination(source.size());
    for (auto _ : state) {
        engine.enhance(source.data(), destination.data(), plv::kChY);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.counters["Mpixel/s"] = benchmark::Counter(kPlanePixels * static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnhanceRow)
    ->ArgName("row")  // 0 colour, 1 resin black, 2 overlay, 3 Sharp 0.3, 4 tuned 13 taps
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMicrosecond);

// One row of the exact integer form with the default colour row's taps,
// its three padded rows in the first-level cache: the row kernel's own
// arithmetic, without the plane's memory traffic. Per 640 rows (a plane).
void BM_ExactRows(benchmark::State& state) {
    const auto form = static_cast<plv::KernelForm>(state.range(0));
    if (plv::bestForm(form) != form) {
        state.SkipWithError("form not offered here");
        return;
    }
    ChannelParams row;
    setRow(row, Row::kColour);
    plv::filter::ExactTaps taps;
    plv::filter::exactTaps(plv::enhanceParamsFromRow(row), &taps);
    plv::filter::ExactRowFn fn = plv::filter::exactRowPortable;
#if PLV_X86_FORMS
    if (form == plv::KernelForm::Avx2) fn = plv::filter::exactRowAvx2For<false>((taps.count + 1) / 2);
    if (form == plv::KernelForm::Avx512) fn = plv::filter::exactRowAvx512For<false>((taps.count + 1) / 2);
#endif
    const std::vector<int16_t> plane = cardPlane();
    alignas(64) int16_t padded[3][plv::filter::kExactRowWidth] = {};
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < plvtest::kCardW; ++x)
            padded[r][plv::filter::kExactPad + x] = plane[static_cast<std::size_t>(300 + r) * plvtest::kCardW + x];
    const int16_t* const rows[3] = {padded[0] + plv::filter::kExactPad, padded[1] + plv::filter::kExactPad,
                                    padded[2] + plv::filter::kExactPad};
    std::vector<int16_t> out(plvtest::kCardW);
    for (auto _ : state) {
        for (int y = 0; y < plvtest::kCardH; ++y) fn(rows, taps, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ExactRows)
    ->ArgName("form")  // 0 portable, 2 avx2, 4 avx512
    ->Arg(static_cast<int>(plv::KernelForm::Portable))
    ->Arg(static_cast<int>(plv::KernelForm::Avx2))
    ->Arg(static_cast<int>(plv::KernelForm::Avx512))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
