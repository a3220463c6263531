// The resin mask analysis on the default card: a white card, a card of
// text-like marks and a dark photograph-like card (the threshold map's
// worst case: most pixels are near-black and each is judged by its
// window), and the shared identity and dark photo card fixtures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "resin/mask_kernels.h"
#include "support/card_fixtures.h"

namespace {

// Times the resin mask search as a whole on five cards, then the threshold map, the mask
// refinement and the grey conversion by themselves. The card builders use fixed seeds, so each run
// sees the same pixels. Planes and step inputs are prepared before the timed loop, and one engine
// serves all iterations of a benchmark. The registrations at the end set the running order.
constexpr int kWidth = 1024;
constexpr int kHeight = 640;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;

std::vector<uint8_t> whiteCard() { return std::vector<uint8_t>(kPixels * 3, 255); }

// Lines of glyph-like marks (stems, bars, bowls) with soft edges.
std::vector<uint8_t> textCard() {
    std::vector<uint8_t> grey(kPixels, 255);
    std::mt19937 rng(3);
    // Clips to the card and keeps the darker value, so the 128 edge of one stroke can't lighten
    // the black of another that it touches or crosses.
    auto put = [&](int y, int x, uint8_t v) {
        if (y >= 0 && y < kHeight && x >= 0 && x < kWidth) {
            uint8_t& p = grey[static_cast<std::size_t>(y) * kWidth + x];
            if (v < p) p = v;
        }
    };
    // The loops run one pixel past the box on each side to draw the soft edge. A stem 4 wide
    // therefore covers 6 columns: 128, 0, 0, 0, 0, 128.
    auto box = [&](int top, int left, int h, int w) {
        for (int y = top - 1; y <= top + h; ++y)
            for (int x = left - 1; x <= left + w; ++x) {
                const bool inside = y >= top && y < top + h && x >= left && x < left + w;
                put(y, x, inside ? 0 : 128);
            }
    };
    // The last line starts at 20 + 11 * 50 = 570 and its marks, 36 rows high plus the edge, end at
    // row 606, inside the 640 rows.
    for (int line = 0; line < 12; ++line) {
        const int top = 20 + line * 50;
        for (int left = 20; left + 24 < kWidth - 20; left += 28) {
            // Each of the four low bits switches one stroke on: 5 gives a left stem with a top
            // bar, 15 a closed box. A draw of 0 would leave a gap, so it gets a middle bar
            // instead.
            const unsigned shape = rng() % 16;
            if (shape & 1) box(top, left, 36, 4);
            if (shape & 2) box(top, left + 16, 36, 4);
            if (shape & 4) box(top, left, 4, 20);
            if (shape & 8) box(top + 32, left, 4, 20);
            if (shape == 0) box(top + 16, left, 4, 20);
        }
    }
    std::vector<uint8_t> rgb(kPixels * 3);
    for (std::size_t i = 0; i < kPixels; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
    return rgb;
}

// A smooth dark gradient with noise: most pixels are near-black, with
// many levels in every window.
std::vector<uint8_t> darkPhotoCard() {
    std::vector<uint8_t> rgb(kPixels * 3);
    std::mt19937 rng(11);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The gradient reaches (1023 + 639) / 80 = 20 and the noise 11, so v stays within
            // 0..31 and the brightest channel within 33. No clamping is needed before the
            // narrowing casts.
            const int v = (x + y) / 80 + static_cast<int>(rng() % 12);
            uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<uint8_t>(v + 2);
            p[1] = static_cast<uint8_t>(v);
            p[2] = static_cast<uint8_t>(v + 1);
        }
    return rgb;
}

// Both output planes are allocated once, outside the loop, so their allocation isn't timed. The
// item count is in pixels, which makes the reported rate pixels per second.
void runMasks(benchmark::State& state, const std::vector<uint8_t>& card) {
    CNewRaster engine;
    std::vector<uint8_t> core(kPixels), spread(kPixels);
    for (auto _ : state) {
        engine.findResinMasks(card.data(), 0, core.data(), spread.data());
        benchmark::DoNotOptimize(core.data());
        benchmark::DoNotOptimize(spread.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
}

void BM_FindResinMasks_White(benchmark::State& state) { runMasks(state, whiteCard()); }
void BM_FindResinMasks_Text(benchmark::State& state) { runMasks(state, textCard()); }
void BM_FindResinMasks_DarkPhoto(benchmark::State& state) { runMasks(state, darkPhotoCard()); }
// The shared card fixtures: the identity card of the whole-card benchmark
// and the dark photo-like card of the code mask's budget.
void BM_FindResinMasks_IdCard(benchmark::State& state) { runMasks(state, plvtest::idCard()); }
// This is the shared fixture, not the local darkPhotoCard above. Its size has to match kWidth x
// kHeight, because runMasks sizes its planes from kPixels.
void BM_FindResinMasks_DarkPhotoFixture(benchmark::State& state) { runMasks(state, plvtest::darkPhotoCard()); }

void BM_LocalBlackThreshold_DarkPhoto(benchmark::State& state) {
    const std::vector<uint8_t> card = darkPhotoCard();
    std::vector<uint8_t> grey(kPixels), map(kPixels);
    // The grey plane is made once before the loop, so only the threshold map is timed.
    plv::maskGreyPlane(card.data(), kPixels, grey.data());
    CNewRaster engine;
    for (auto _ : state) {
        engine.localBlackThreshold(grey.data(), map.data());
        benchmark::DoNotOptimize(map.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
}

void BM_RefineResinMask_Text(benchmark::State& state) {
    const std::vector<uint8_t> card = textCard();
    std::vector<uint8_t> grey(kPixels), candidates(kPixels), core(kPixels), spread(kPixels);
    plv::maskGreyPlane(card.data(), kPixels, grey.data());
    // The comparison stores 1 or 0: grey 15 is a candidate, grey 16 is not.
    for (std::size_t i = 0; i < kPixels; ++i) candidates[i] = grey[i] < 16;
    CNewRaster engine;
    for (auto _ : state) {
        // The refinement gets core as writable data, so each round starts again from the same
        // candidates. This copy of 655360 bytes is inside the timing and is part of the reported
        // figure.
        core = candidates;
        engine.refineResinMask(grey.data(), core.data(), spread.data());
        benchmark::DoNotOptimize(spread.data());
    }
}

// Taking the conversion as a function pointer gives both forms the same card, buffers and loop, so
// their figures can be compared directly.
void runGrey(benchmark::State& state, void (*convert)(const uint8_t*, std::size_t, uint8_t*)) {
    const std::vector<uint8_t> card = darkPhotoCard();
    std::vector<uint8_t> grey(kPixels);
    for (auto _ : state) {
        convert(card.data(), kPixels, grey.data());
        benchmark::DoNotOptimize(grey.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
}

void BM_MaskGreyPlane(benchmark::State& state) { runGrey(state, plv::maskGreyPlane); }
void BM_MaskGreyPlaneReference(benchmark::State& state) { runGrey(state, plv::maskGreyPlaneReference); }

}  // namespace

BENCHMARK(BM_MaskGreyPlane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskGreyPlaneReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindResinMasks_White)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindResinMasks_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindResinMasks_DarkPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindResinMasks_IdCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindResinMasks_DarkPhotoFixture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalBlackThreshold_DarkPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefineResinMask_Text)->Unit(benchmark::kMillisecond);
