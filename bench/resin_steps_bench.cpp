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

// Runs the step once an iteration; `output` is what it writes.
template <typename Step>
void timeStep(benchmark::State& state, const void* output, Step step) {
    for (auto _ : state) {
        step();
        benchmark::DoNotOptimize(output);
    }
    setRate(state);
}

// The same for a step that works in place: `work` is set back to `input`
// before each run, outside the timing.
template <typename T, typename Step>
void timeInPlace(benchmark::State& state, std::vector<T>& work, const std::vector<T>& input, Step step) {
    for (auto _ : state) {
        state.PauseTiming();
        work = input;
        state.ResumeTiming();
        step();
        benchmark::DoNotOptimize(work.data());
    }
    setRate(state);
}

enum Form { kPlain, kPortable, kWide, kWidest };

// A step in its plain form and its fast form, portable and wide.
#define BENCHMARK_THREE_FORMS(step)                                           \
    BENCHMARK_CAPTURE(step, Plain, kPlain)->Unit(benchmark::kMicrosecond);       \
    BENCHMARK_CAPTURE(step, Portable, kPortable)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(step, Wide, kWide)->Unit(benchmark::kMicrosecond)

// kWidest: the 512-bit forms of the steps that have one.
plv::KernelForm ceilingOf(Form form) {
    return form == kWidest ? plv::KernelForm::Avx512 : form == kWide ? plv::KernelForm::Avx2 : plv::KernelForm::Portable;
}

bool formAvailable(benchmark::State& state, Form form) {
    if (form == kWide && plv::resinPlaneForm(plv::KernelForm::Avx2) != plv::KernelForm::Avx2) {
        state.SkipWithError("no 256-bit vectors on this processor");
        return false;
    }
    if (form == kWidest && plv::bestForm(plv::KernelForm::Avx512) != plv::KernelForm::Avx512) {
        state.SkipWithError("no 512-bit vectors on this processor");
        return false;
    }
    return true;
}

void greyPlane(benchmark::State& state, Form form) {
    if (!formAvailable(state, form)) return;
    ResinInputs& in = inputs();
    Bytes grey(kPixels);
    timeStep(state, grey.data(), [&] {
        if (form == kPlain)
            plv::greyFromImageReference(in.card.data(), false, grey.data(), kPixels);
        else
            plv::greyFromImage(in.card.data(), false, grey.data(), kPixels, ceilingOf(form));
    });
}
BENCHMARK_THREE_FORMS(greyPlane);
BENCHMARK_CAPTURE(greyPlane, Widest, kWidest)->Unit(benchmark::kMicrosecond);

void edgeErosion(benchmark::State& state, Form form) {
    ResinInputs& in = inputs();
    Bytes grey;
    timeInPlace(state, grey, in.grey, [&] {
        if (form == kPlain)
            plv::erodeEdgesReference(grey.data(), kW, kH, in.codeMask.data(), {80, 80});
        else
            plv::erodeEdges(grey.data(), kW, kH, in.codeMask.data(), {80, 80});
    });
}
BENCHMARK_CAPTURE(edgeErosion, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(edgeErosion, Fast, kPortable)->Unit(benchmark::kMicrosecond);

void separation(benchmark::State& state, Form form) {
    ResinInputs& in = inputs();
    Plane black;
    std::vector<int16_t> scratch(2 * kW);
    timeInPlace(state, black, in.black, [&] {
        bool any;
        if (form == kPlain)
            any = plv::separateResinReference(in.planes(black), kW, kH, false, {nullptr, false});
        else
            any = plv::separateResin(in.planes(black), kW, kH, false, {nullptr, false}, scratch.data());
        benchmark::DoNotOptimize(any);
    });
}
BENCHMARK_CAPTURE(separation, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(separation, Fast, kPortable)->Unit(benchmark::kMicrosecond);

// The default settings: radius 4 (four passes), amount 3.
void sharpening(benchmark::State& state, Form form) {
    if (!formAvailable(state, form)) return;
    ResinInputs& in = inputs();
    Plane black;
    Plane a(kPixels), b(kPixels);
    timeInPlace(state, black, in.separated, [&] {
        if (form == kPlain)
            plv::sharpenBlackPlaneReference(black.data(), a.data(), b.data(), kW, kH, 4.0, 3.0);
        else
            plv::sharpenBlackPlane(black.data(), a.data(), b.data(), kW, kH, 4.0, 3.0, ceilingOf(form));
    });
}
BENCHMARK_THREE_FORMS(sharpening);
BENCHMARK_CAPTURE(sharpening, Widest, kWidest)->Unit(benchmark::kMicrosecond);

void blurPass(benchmark::State& state, Form form) {
    if (!formAvailable(state, form)) return;
    ResinInputs& in = inputs();
    Plane out(kPixels);
    timeStep(state, out.data(), [&] {
        if (form == kPlain)
            plv::blurBinomial3x3Reference(in.separated.data(), out.data(), kW, kH);
        else
            benchmark::DoNotOptimize(plv::blurBinomial3x3(in.separated.data(), out.data(), kW, kH, ceilingOf(form)));
    });
}
BENCHMARK_THREE_FORMS(blurPass);
BENCHMARK_CAPTURE(blurPass, Widest, kWidest)->Unit(benchmark::kMicrosecond);

void dotScreen(benchmark::State& state, Form form) {
    ResinInputs& in = inputs();
    Plane pattern(kPixels, 0);
    timeStep(state, pattern.data(), [&] {
        long cells;
        if (form == kPlain)
            cells = plv::dotScreenPlaneReference(in.sharpened.data(), pattern.data(), kW, kH);
        else
            cells = plv::dotScreenPlane(in.sharpened.data(), pattern.data(), kW, kH);
        benchmark::DoNotOptimize(cells);
    });
}
BENCHMARK_CAPTURE(dotScreen, Plain, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(dotScreen, Fast, kPortable)->Unit(benchmark::kMicrosecond);

// The pattern plane cleared and screened, as the rasterizer needs it: the
// plain clear before the screen, and the clear row by row inside it.
void clearedDotScreen(benchmark::State& state, Form form) {
    ResinInputs& in = inputs();
    Plane pattern(kPixels, 0);
    timeStep(state, pattern.data(), [&] {
        long cells;
        if (form == kPlain) {
            std::memset(pattern.data(), 0, kPixels * sizeof(int16_t));
            cells = plv::dotScreenPlane(in.sharpened.data(), pattern.data(), kW, kH);
        } else {
            cells = plv::dotScreenClearedPlane(in.sharpened.data(), pattern.data(), kW, kH);
        }
        benchmark::DoNotOptimize(cells);
    });
}
BENCHMARK_CAPTURE(clearedDotScreen, ClearFirst, kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(clearedDotScreen, ClearedInside, kPortable)->Unit(benchmark::kMicrosecond);

// The separated code and text planes stand in for their enhanced forms.
void merge(benchmark::State& state, Form form) {
    if (!formAvailable(state, form)) return;
    ResinInputs& in = inputs();
    Plane resin;
    timeInPlace(state, resin, in.pattern, [&] {
        if (form == kPlain)
            plv::mergeResinReference(resin.data(), in.code.data(), in.text.data(), in.codeMask.data(),
                                     in.coreMask.data(), in.spreadMask.data(), kPixels);
        else
            plv::mergeResin(resin.data(), in.code.data(), in.text.data(), in.codeMask.data(), in.coreMask.data(),
                            in.spreadMask.data(), kPixels, ceilingOf(form));
    });
}
BENCHMARK_THREE_FORMS(merge);

void solidBlack(benchmark::State& state, Form form) {
    if (!formAvailable(state, form)) return;
    ResinInputs& in = inputs();
    Plane solid(kPixels);
    timeStep(state, solid.data(), [&] {
        if (form == kPlain)
            plv::solidBlackPlaneReference(in.black.data(), solid.data(), kW, kH);
        else
            plv::solidBlackPlane(in.black.data(), solid.data(), kW, kH, ceilingOf(form));
    });
}
BENCHMARK_THREE_FORMS(solidBlack);

}  // namespace
