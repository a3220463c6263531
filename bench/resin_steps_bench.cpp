// The resin black panel's own plane steps on the identity card, each in
// its plain form and its fast form (portable and, where the processor has
// them, 256-bit vectors): the grey plane, the edge erosion, the separation
// with its fringe rule, the sharpening (blur passes and blend), the dot
// screen, the merge and the solid-black plane. Reported in Mpixel/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/CNewRaster.h"
#include "resin/resin_planes.h"
#include "support/card_fixtures.h"

namespace {

constexpr int kW = plvtest::kCardW;
constexpr int kH = plvtest::kCardH;
constexpr std::size_t kPixels = static_cast<std::size_t>(kW) * kH;

using Plane = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

// The planes of one resin mode 18 call on the identity card, up to each
// step's input, made once.
struct ResinInputs {
    Bytes card = plvtest::idCard();
    Bytes codeMask = Bytes(kPixels, 0);
    Bytes coreMask = Bytes(kPixels, 0);
    Bytes spreadMask = Bytes(kPixels, 0);
    Bytes grey = Bytes(kPixels);
    Plane black = Plane(kPixels);      // before the separation
    Plane separated = Plane(kPixels);  // after it, before the sharpening
    Plane sharpened = Plane(kPixels);
    Plane code = Plane(kPixels);
    Plane text = Plane(kPixels);
    Plane pattern = Plane(kPixels, 0);

    ResinInputs() {
        CNewRaster engine;
        engine.findCodeMask(card.data(), 0, codeMask.data());
        engine.findResinMasks(card.data(), 0, coreMask.data(), spreadMask.data());
        plv::greyFromImageReference(card.data(), false, grey.data(), kPixels);
        Bytes eroded = grey;
        plv::erodeEdgesReference(eroded.data(), kW, kH, codeMask.data(), {80, 80});
        engine.applyDefaultLUT(eroded.data(), black.data(), 0, true);
        separated = black;
        plv::separateResinReference(planes(separated), kW, kH, false, {nullptr, false});
        sharpened = separated;
        Plane a(kPixels), b(kPixels);
        plv::sharpenBlackPlaneReference(sharpened.data(), a.data(), b.data(), kW, kH, 4.0, 3.0);
        plv::dotScreenPlaneReference(sharpened.data(), pattern.data(), kW, kH);
    }

    plv::SeparationPlanes planes(Plane& plane) {
        return {plane.data(), code.data(), text.data(), codeMask.data(), coreMask.data(), spreadMask.data()};
    }
};

ResinInputs& inputs() {
    static ResinInputs in;
    return in;
}

void setRate(benchmark::State& state) {
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(kPixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

enum Form { kPlain, kPortable, kWide };

bool formAvailable(benchmark::State& state, Form form) {
    if (form == kWide && !plv::wideResinKernelsAvailable()) {
        state.SkipWithError("no 256-bit vectors on this processor");
        return false;
    }
    return true;
}

void greyPlane(benchmark::State& state, Form form) {
    if (!formAvailable(state, form)) return;
    ResinInputs& in = inputs();
    Bytes grey(kPixels);
    for (auto _ : state) {
        if (form == kPlain)
            plv::greyFromImageReference(in.card.data(), false, grey.data(), kPixels);
        else
            plv::greyFromImage(in.card.data(), false, grey.data(), kPixels, form == kWide);
        benchmark::DoNotOptimize(grey.data());
    }
    setRate(state);
}
BENCHMARK_CAPTURE(greyPlane, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(greyPlane, Portable, kPortable)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(greyPlane, Wide, kWide)->Unit(benchmark::kMicrosecond);

void edgeErosion(benchmark::State& state, Form form) {
    ResinInputs& in = inputs();
    Bytes grey = in.grey;
    for (auto _ : state) {
        state.PauseTiming();
        grey = in.grey;
        state.ResumeTiming();
        if (form == kPlain)
            plv::erodeEdgesReference(grey.data(), kW, kH, in.codeMask.data(), {80, 80});
        else
            plv::erodeEdges(grey.data(), kW, kH, in.codeMask.data(), {80, 80});
        benchmark::DoNotOptimize(grey.data());
    }
    setRate(state);
}
BENCHMARK_CAPTURE(edgeErosion, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(edgeErosion, Fast, kPortable)->Unit(benchmark::kMicrosecond);

void separation(benchmark::State& state, Form form) {
    ResinInputs& in = inputs();
    Plane black = in.black;
    std::vector<int16_t> scratch(2 * kW);
    for (auto _ : state) {
        state.PauseTiming();
        black = in.black;
        state.ResumeTiming();
        bool any;
        if (form == kPlain)
            any = plv::separateResinReference(in.planes(black), kW, kH, false, {nullptr, false});
        else
            any = plv::separateResin(in.planes(black), kW, kH, false, {nullptr, false}, scratch.data());
        benchmark::DoNotOptimize(any);
    }
    setRate(state);
}
BENCHMARK_CAPTURE(separation, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(separation, Fast, kPortable)->Unit(benchmark::kMicrosecond);

// The default settings: radius 4 (four passes), amount 3.
void sharpening(benchmark::State& state, Form form) {
    if (!formAvailable(state, form)) return;
    ResinInputs& in = inputs();
    Plane black = in.separated;
    Plane a(kPixels), b(kPixels);
    for (auto _ : state) {
        state.PauseTiming();
        black = in.separated;
        state.ResumeTiming();
        if (form == kPlain)
            plv::sharpenBlackPlaneReference(black.data(), a.data(), b.data(), kW, kH, 4.0, 3.0);
        else
            plv::sharpenBlackPlane(black.data(), a.data(), b.data(), kW, kH, 4.0, 3.0, form == kWide);
        benchmark::DoNotOptimize(black.data());
    }
    setRate(state);
}
BENCHMARK_CAPTURE(sharpening, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sharpening, Portable, kPortable)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sharpening, Wide, kWide)->Unit(benchmark::kMicrosecond);

void blurPass(benchmark::State& state, Form form) {
    if (!formAvailable(state, form)) return;
    ResinInputs& in = inputs();
    Plane out(kPixels);
    for (auto _ : state) {
        if (form == kPlain)
            plv::blurBinomial3x3Reference(in.separated.data(), out.data(), kW, kH);
        else
            benchmark::DoNotOptimize(plv::blurBinomial3x3(in.separated.data(), out.data(), kW, kH, form == kWide));
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state);
}
BENCHMARK_CAPTURE(blurPass, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(blurPass, Portable, kPortable)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(blurPass, Wide, kWide)->Unit(benchmark::kMicrosecond);

void dotScreen(benchmark::State& state, Form form) {
    ResinInputs& in = inputs();
    Plane pattern(kPixels, 0);
    for (auto _ : state) {
        long cells;
        if (form == kPlain)
            cells = plv::dotScreenPlaneReference(in.sharpened.data(), pattern.data(), kW, kH);
        else
            cells = plv::dotScreenPlane(in.sharpened.data(), pattern.data(), kW, kH);
        benchmark::DoNotOptimize(cells);
    }
    setRate(state);
}
BENCHMARK_CAPTURE(dotScreen, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(dotScreen, Fast, kPortable)->Unit(benchmark::kMicrosecond);

// The pattern plane cleared and screened, as the rasterizer needs it: the
// plain clear before the screen, and the clear row by row inside it.
void clearedDotScreen(benchmark::State& state, Form form) {
    ResinInputs& in = inputs();
    Plane pattern(kPixels, 0);
    for (auto _ : state) {
        long cells;
        if (form == kPlain) {
            std::memset(pattern.data(), 0, kPixels * sizeof(int16_t));
            cells = plv::dotScreenPlane(in.sharpened.data(), pattern.data(), kW, kH);
        } else {
            cells = plv::dotScreenClearedPlane(in.sharpened.data(), pattern.data(), kW, kH);
        }
        benchmark::DoNotOptimize(cells);
    }
    setRate(state);
}
BENCHMARK_CAPTURE(clearedDotScreen, ClearFirst, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(clearedDotScreen, ClearedInside, kPortable)->Unit(benchmark::kMicrosecond);

// The separated code and text planes stand in for their enhanced forms.
void merge(benchmark::State& state, Form form) {
    if (!formAvailable(state, form)) return;
    ResinInputs& in = inputs();
    Plane resin = in.pattern;
    for (auto _ : state) {
        state.PauseTiming();
        resin = in.pattern;
        state.ResumeTiming();
        if (form == kPlain)
            plv::mergeResinReference(resin.data(), in.code.data(), in.text.data(), in.codeMask.data(),
                                     in.coreMask.data(), in.spreadMask.data(), kPixels);
        else
            plv::mergeResin(resin.data(), in.code.data(), in.text.data(), in.codeMask.data(), in.coreMask.data(),
                            in.spreadMask.data(), kPixels, form == kWide);
        benchmark::DoNotOptimize(resin.data());
    }
    setRate(state);
}
BENCHMARK_CAPTURE(merge, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(merge, Portable, kPortable)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(merge, Wide, kWide)->Unit(benchmark::kMicrosecond);

void solidBlack(benchmark::State& state, Form form) {
    if (!formAvailable(state, form)) return;
    ResinInputs& in = inputs();
    Plane solid(kPixels);
    for (auto _ : state) {
        if (form == kPlain)
            plv::solidBlackPlaneReference(in.black.data(), solid.data(), kW, kH);
        else
            plv::solidBlackPlane(in.black.data(), solid.data(), kW, kH, form == kWide);
        benchmark::DoNotOptimize(solid.data());
    }
    setRate(state);
}
BENCHMARK_CAPTURE(solidBlack, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(solidBlack, Portable, kPortable)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(solidBlack, Wide, kWide)->Unit(benchmark::kMicrosecond);

}  // namespace
