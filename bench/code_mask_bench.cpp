// The code mask (barcode passes and two-dimensional code pass) on the
// default card: a white card, a card of text with a barcode and a QR-like
// block, and a dark photo-like card whose light speckles give the barcode
// passes many start pixels. Reported per card.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 640;

void setGrey(std::vector<uint8_t>& card, int y, int x, uint8_t v) {
    uint8_t* p = &card[(static_cast<std::size_t>(y) * kWidth + x) * 3];
    p[0] = p[1] = p[2] = v;
}

void fillRect(std::vector<uint8_t>& card, int top, int left, int rows, int columns, uint8_t v) {
    for (int y = top; y < top + rows && y < kHeight; ++y)
        for (int x = left; x < left + columns && x < kWidth; ++x) setGrey(card, y, x, v);
}

std::vector<uint8_t> whiteCard() { return std::vector<uint8_t>(static_cast<std::size_t>(kWidth) * kHeight * 3, 255); }

// Lines of letter-like strokes, a barcode of random bar widths and a block
// of random 4-pixel modules in a light margin.
std::vector<uint8_t> textAndBarcodeCard() {
    std::vector<uint8_t> card = whiteCard();
    std::mt19937 rng(5);
    for (int line = 0; line < 8; ++line) {
        const int top = 30 + line * 34;
        for (int x = 40; x < 600;) {
            const int w = 2 + static_cast<int>(rng() % 8);
            const int h = 10 + static_cast<int>(rng() % 14);
            fillRect(card, top + (24 - h), x, h, 2, 0);          // stem
            fillRect(card, top + (24 - h), x, 2, w, 0);          // bar
            if (rng() % 2) fillRect(card, top + 22, x, 2, w, 0); // foot
            x += w + 3 + static_cast<int>(rng() % 6);
        }
    }
    for (int x = 100; x < 460;) {
        const int bar = 2 * (1 + static_cast<int>(rng() % 4));
        const int gap = 2 * (1 + static_cast<int>(rng() % 4));
        fillRect(card, 380, x, 120, bar, 0);
        x += bar + gap;
    }
    for (int my = 0; my < 40; ++my)
        for (int mx = 0; mx < 40; ++mx)
            if (rng() % 2) fillRect(card, 360 + my * 4, 700 + mx * 4, 4, 4, 0);
    return card;
}

// Dark smooth shading with noise: mostly dark, light speckles everywhere.
std::vector<uint8_t> darkPhotoCard() {
    std::vector<uint8_t> card = whiteCard();
    std::mt19937 rng(9);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int shade = 40 + (x / 16 + y / 12) % 60 + static_cast<int>(rng() % 48);
            setGrey(card, y, x, static_cast<uint8_t>(shade));
        }
    return card;
}

void runCodeMask(benchmark::State& state, const std::vector<uint8_t>& card) {
    CNewRaster engine;
    std::vector<uint8_t> mask(static_cast<std::size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        engine.findCodeMask(card.data(), 0, mask.data());
        benchmark::DoNotOptimize(mask.data());
        benchmark::ClobberMemory();
    }
}

void BM_CodeMaskWhiteCard(benchmark::State& state) { runCodeMask(state, whiteCard()); }
void BM_CodeMaskTextAndBarcodeCard(benchmark::State& state) { runCodeMask(state, textAndBarcodeCard()); }
void BM_CodeMaskDarkPhotoCard(benchmark::State& state) { runCodeMask(state, darkPhotoCard()); }

BENCHMARK(BM_CodeMaskWhiteCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodeMaskTextAndBarcodeCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodeMaskDarkPhotoCard)->Unit(benchmark::kMillisecond);

}  // namespace
