// The monochrome tools on a 1024 x 640 image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"

namespace {

// Times a grey conversion, a halftone and a bit expansion of one CNewRaster at a single fixed
// size. The grey conversion gets its input restored each round with the clock stopped. The other
// two hand back a buffer that is released through FreeMemory inside the timed loop, so their
// figures include that release.
constexpr int kWidth = 1024;
constexpr int kHeight = 640;

// The stride is in bytes and must be at least 3 * kWidth, or rows overlap and the last one
// overruns the buffer. Sums wrap at 256: the largest, 255 + 213 + 80 + 31 = 579, is stored as 67.
std::vector<uint8_t> photoLike(std::size_t stride) {
    std::vector<uint8_t> image(stride * kHeight);
    std::mt19937 rng(3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                image[static_cast<std::size_t>(y) * stride + 3 * x + c] =
                    static_cast<uint8_t>((x / 4 + y / 3 + c * 40 + static_cast<int>(rng() % 32)) & 0xFF);
    return image;
}

void setMpix(benchmark::State& state) {
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_ImageGrayScale(benchmark::State& state) {
    CNewRaster engine;
    const auto source = photoLike(3 * kWidth);
    auto image = source;
    for (auto _ : state) {
        state.PauseTiming();
        // Without this copy every round after the first would start from what the previous call
        // left in the image.
        image = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.ImageGrayScale(image.data(), 0, 0, kWidth, kHeight, 10, 20, 0));
    }
    setMpix(state);
}
BENCHMARK(BM_ImageGrayScale)->Unit(benchmark::kMillisecond);

void BM_HalfToneMono(benchmark::State& state) {
    CNewRaster engine;
    const auto image = photoLike(3 * kWidth);
    for (auto _ : state) {
        uint32_t size = 0;
        uint8_t* out = engine.HalfToneMono(image.data(), kHeight, kWidth, &size);
        benchmark::DoNotOptimize(out);
        void* p = out;
        engine.FreeMemory(&p);
    }
    setMpix(state);
}
BENCHMARK(BM_HalfToneMono)->Unit(benchmark::kMillisecond);

void BM_Convert1BPPTo1Byte(benchmark::State& state) {
    CNewRaster engine;
    // One bit per pixel: 1024 * 640 / 8 = 81920 bytes.
    std::vector<uint8_t> bits(kWidth * kHeight / 8);
    std::mt19937 rng(5);
    for (auto& b : bits) b = static_cast<uint8_t>(rng());
    for (auto _ : state) {
        uint8_t* out = nullptr;
        uint32_t size = 0;
        engine.Convert1BPPTo1Byte(bits.data(), static_cast<uint32_t>(bits.size()), &out, &size, 1);
        benchmark::DoNotOptimize(out);
        void* p = out;
        engine.FreeMemory(&p);
    }
    setMpix(state);
}
BENCHMARK(BM_Convert1BPPTo1Byte)->Unit(benchmark::kMillisecond);

}  // namespace
