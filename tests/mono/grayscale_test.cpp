#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "mono/grayscale_kernels.h"
#include "support/fixtures.h"
#include "support/kernel_forms.h"

namespace {

std::vector<uint8_t> greyImage(int width, int height, uint8_t grey) {
    return std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 3, grey);
}

struct Rejection {
    const char* name;
    int left, top, width, height;
    int16_t brightness, contrast;
};

TEST(ImageGrayScale, RejectsBadArgumentsAndLeavesTheImage) {
    const Rejection cases[] = {
        {"left 1", 1, 0, 4, 4, 0, 0},         {"top 1", 0, 1, 4, 4, 0, 0},
        {"width -1", 0, 0, -1, 4, 0, 0},      {"height -1", 0, 0, 4, -1, 0, 0},
        {"brightness 101", 0, 0, 4, 4, 101, 0}, {"brightness -101", 0, 0, 4, 4, -101, 0},
        {"contrast 101", 0, 0, 4, 4, 0, 101},   {"contrast -101", 0, 0, 4, 4, 0, -101},
        {"brightness -32768", 0, 0, 4, 4, -32768, 0},
    };
    CNewRaster e;
    for (const auto& c : cases) {
        auto image = greyImage(4, 4, 90);
        const auto before = image;
        EXPECT_EQ(e.ImageGrayScale(image.data(), c.left, c.top, c.width, c.height, c.brightness, c.contrast, 0), 0)
            << c.name;
        EXPECT_EQ(image, before) << c.name;
    }
    EXPECT_EQ(e.ImageGrayScale(nullptr, 0, 0, 4, 4, 0, 0, 0), 0);
    for (int16_t amount : {int16_t(-100), int16_t(100)}) {
        auto image = greyImage(4, 4, 90);
        EXPECT_EQ(e.ImageGrayScale(image.data(), 0, 0, 4, 4, amount, 0, 0), 1);
        image = greyImage(4, 4, 90);
        EXPECT_EQ(e.ImageGrayScale(image.data(), 0, 0, 4, 4, 0, amount, 0), 1);
    }
    auto image = greyImage(1, 1, 0);
    EXPECT_EQ(e.ImageGrayScale(image.data(), 0, 0, 0, 0, 0, 0, 0), 1);  // nothing to do
}

TEST(ImageGrayScale, GreyLumInDoublePrecision) {
    CNewRaster e;
    auto grey = [&](uint8_t r, uint8_t g, uint8_t b) {
        const uint8_t px[3] = {r, g, b};
        return e.greyLum(px);
    };
    EXPECT_EQ(grey(255, 255, 255), 255);
    EXPECT_EQ(grey(60, 60, 60), 60);
    EXPECT_EQ(grey(128, 128, 128), 127);
    EXPECT_EQ(grey(254, 254, 254), 253);
    EXPECT_EQ(grey(0, 0, 0), 0);
    int lower = 0;
    for (int v = 0; v < 256; ++v) lower += grey(v, v, v) == v - 1;
    EXPECT_EQ(lower, 65);
}

TEST(ImageGrayScale, BrightnessAndContrastCurves) {
    CNewRaster e;
    EXPECT_EQ(e.brightness(100, 0), 100);
    EXPECT_EQ(e.brightness(100, 50), 227);
    EXPECT_EQ(e.brightness(200, -50), 73);
    EXPECT_EQ(e.brightness(0, 100), 255);
    EXPECT_EQ(e.brightness(255, -100), 0);
    EXPECT_EQ(e.brightness(200, 30000), 255);  // held to 100

    EXPECT_EQ(e.contrast(123, 0), 123);
    EXPECT_EQ(e.contrast(200, -100), 0);
    int topNeg = 0, topPos = 0;
    for (int g = 0; g < 256; ++g) {
        topNeg = std::max<int>(topNeg, e.contrast(static_cast<uint8_t>(g), -1));
        topPos = std::max<int>(topPos, e.contrast(static_cast<uint8_t>(g), 1));
        // The amount travels as 16 bits: 65535 is -1.
        EXPECT_EQ(e.contrast(static_cast<uint8_t>(g), 65535), e.contrast(static_cast<uint8_t>(g), -1));
    }
    EXPECT_EQ(topNeg, 229);
    EXPECT_EQ(e.contrast(255, -1), 229);
    EXPECT_EQ(topPos, 254);
}

TEST(ImageGrayScale, LinearizeStretchesAndBends) {
    CNewRaster e;
    uint8_t px[3] = {100, 0, 0};
    e.pixelLinerize(px, 50, 150);
    EXPECT_EQ(px[0], 158);
    uint8_t high[3] = {249, 0, 0};
    e.pixelLinerize(high, 50, 150);
    EXPECT_EQ(high[0], 255);
    uint8_t low[3] = {6, 0, 0};
    e.pixelLinerize(low, 0, 150);
    EXPECT_EQ(low[0], 0);
}

TEST(ImageGrayScale, BlackOrWhiteDecision) {
    CNewRaster e;
    // 249 and above is white, 6 and below black, whatever the error.
    const uint8_t white[6] = {249, 0, 255, 249, 0, 0};
    EXPECT_EQ(e.pixelBlkWht1(white, 0, true), 255);
    const uint8_t black[6] = {6, 255, 0, 6, 0, 0};
    EXPECT_EQ(e.pixelBlkWht1(black, 255, true), 0);
    // 248 goes through the diffusion.
    const uint8_t mid[6] = {248, 0, 255, 248, 0, 0};
    EXPECT_EQ(e.pixelBlkWht1(mid, e.pixelIdeal(mid), true), 0);
    // A much lighter next pixel (by more than 64) makes this one black.
    const uint8_t before215[6] = {150, 0, 0, 215, 0, 0};
    EXPECT_EQ(e.pixelBlkWht1(before215, 200, true), 0);
    const uint8_t before214[6] = {150, 0, 0, 214, 0, 0};
    EXPECT_EQ(e.pixelBlkWht1(before214, 200, true), 255);
    EXPECT_EQ(e.pixelBlkWht1(before215, 200, false), 255);  // last pixel of a row: no next
}

TEST(ImageGrayScale, SpreadsClampAfterEachAddition) {
    CNewRaster e;
    // Three pixels in a row; spread from pixel 0 into byte 1 of the others.
    uint8_t row[9] = {0, 0, 0, 0, 250, 0, 0, 10, 0};
    e.burkesThis1a(255, row + 1, 2);
    EXPECT_EQ(row[4], 255);  // 250 + 63, clamped
    EXPECT_EQ(row[7], 10 + 31);
    uint8_t edge[3] = {0, 0, 0};
    e.burkesThis1a(255, edge + 1, 0);  // nothing to the right
    EXPECT_EQ(edge[1], 0);

    uint8_t below[15] = {};
    e.burkesNext1a(64, below + 2 * 3 + 1, 2, 2);
    const int expected[5] = {4, 8, 16, 8, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(below[3 * i + 1], expected[i]) << i;
    uint8_t lone[3] = {};
    e.burkesNext1a(64, lone + 1, 0, 0);
    EXPECT_EQ(lone[1], 16);

    // A black output spreads twice and turns the next pixel white.
    uint8_t pair[6] = {0, 0, 0, 100, 3, 0};
    e.burkesThis2(0, 40, pair, 1);
    EXPECT_EQ(pair[4], 255);
}

TEST(ImageGrayScale, OnePixelImage) {
    CNewRaster e;
    for (uint8_t g : {uint8_t(128), uint8_t(127), uint8_t(200), uint8_t(20)}) {
        std::vector<uint8_t> px = {g, g, g};
        ASSERT_EQ(e.ImageGrayScale(px.data(), 0, 0, 1, 1, 0, 0, 0), 1);
        const uint8_t grey = e.greyLum(std::vector<uint8_t>{g, g, g}.data());
        EXPECT_EQ(px[0], grey > 127 ? 255 : 0) << int(g);
        EXPECT_EQ(px[1], 0);
        EXPECT_EQ(px[2], 0);
    }
}

TEST(ImageGrayScale, UniformGreyAlternatesBehindEachBlackPixel) {
    CNewRaster e;
    auto image = greyImage(8, 3, 60);
    ASSERT_EQ(e.ImageGrayScale(image.data(), 0, 0, 8, 3, 0, 0, 0), 1);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(image[3 * x], x % 2 ? 255 : 0) << x;
}

TEST(ImageGrayScale, FullBrightnessWhitensAndFullNegativeContrastBlackens) {
    CNewRaster e;
    std::mt19937 rng(7);
    std::vector<uint8_t> image(16 * 9 * 3);
    for (auto& b : image) b = static_cast<uint8_t>(rng());
    auto white = image;
    ASSERT_EQ(e.ImageGrayScale(white.data(), 0, 0, 16, 9, 100, 0, 0), 1);
    auto black = image;
    ASSERT_EQ(e.ImageGrayScale(black.data(), 0, 0, 16, 9, 0, -100, 0), 1);
    for (std::size_t i = 0; i < image.size(); i += 3) {
        EXPECT_EQ(white[i], 255);
        EXPECT_EQ(black[i], 0);
    }
}

// Every form of the conversion this machine runs: the portable one and,
// where the processor has it, the vector one.
std::vector<plv::KernelForm> conversionForms() { return plvtest::kernelForms(plv::mono::blackAndWhiteForm); }

// The conversion run step by step through the engine's per-pixel methods,
// the way the algorithm reads; the production loop uses tables and inline
// functions and must give the same bytes.
void stepByStep(CNewRaster& e, uint8_t* image, int width, int height, int16_t b, int16_t c) {
    uint8_t lowest = 255, highest = 0;
    for (int i = 0; i < width * height; ++i) {
        uint8_t* px = image + 3 * i;
        uint8_t g = e.greyLum(px);
        g = e.brightness(g, b);
        g = e.contrast(g, static_cast<uint16_t>(c));
        px[0] = g;
        px[1] = 0;
        px[2] = 0;
        lowest = std::min(lowest, g);
        highest = std::max(highest, g);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = image + 3 * (y * width + x);
            if (lowest != highest) e.pixelLinerize(px, lowest, highest);
            const uint8_t ideal = e.pixelIdeal(px);
            const uint8_t out = e.pixelBlkWht1(px, ideal, x != width - 1);
            px[0] = out;
            px[1] = 0;
            px[2] = 0;
            e.burkesThis2(out, ideal, px, width - 1 - x);
            if (y != height - 1) e.burkesNext2(out, ideal, px + 3 * width, x, width - 1 - x);
        }
}

TEST(ImageGrayScale, MatchesTheStepByStepConversion) {
    CNewRaster e;
    std::mt19937 rng(11);
    const struct { int w, h; int16_t b, c; } cases[] = {
        {37, 23, 0, 0}, {64, 40, 25, -40}, {300, 200, 0, 0}, {257, 130, -20, 35}, {50, 31, -60, 70}, {1, 17, 10, 10}, {29, 1, 0, -1}, {40, 40, 0, 100},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> image(static_cast<std::size_t>(c.w) * c.h * 3);
        // A smooth picture with noise, so the stretch and every rule take part.
        for (int i = 0; i < c.w * c.h; ++i)
            for (int k = 0; k < 3; ++k)
                image[3 * i + k] = static_cast<uint8_t>((i * 7 + k * 50) % 256 ^ (rng() & 31));
        auto fast = image;
        ASSERT_EQ(e.ImageGrayScale(fast.data(), 0, 0, c.w, c.h, c.b, c.c, 0), 1);
        stepByStep(e, image.data(), c.w, c.h, c.b, c.c);
        EXPECT_EQ(fast, image) << c.w << "x" << c.h;
        for (std::size_t i = 0; i < fast.size(); i += 3) {
            ASSERT_TRUE(fast[i] == 0 || fast[i] == 255);
            ASSERT_EQ(fast[i + 1], 0);
            ASSERT_EQ(fast[i + 2], 0);
        }
    }
}


// Two rows run together in the conversion, the lower a few pixels behind:
// every small width and height, odd and even, against the plain steps, on
// pictures that range from flat to pure noise.
TEST(ImageGrayScale, MatchesTheStepByStepConversionAtEverySmallSize) {
    CNewRaster e;
    std::mt19937 rng(23);
    const int widths[] = {1, 2, 3, 4, 5, 6, 7, 9, 16, 33};
    const int heights[] = {1, 2, 3, 4, 5, 6, 7, 10};
    int run = 0;
    for (int w : widths)
        for (int h : heights) {
            ++run;
            const int16_t b = static_cast<int16_t>(static_cast<int>(rng() % 121) - 60);
            const int16_t c = static_cast<int16_t>(static_cast<int>(rng() % 201) - 100);
            const unsigned noise = 1u << (rng() % 9);  // 1 (flat) .. 256 (pure noise)
            const int base = static_cast<int>(rng() % 256);
            std::vector<uint8_t> image(static_cast<std::size_t>(w) * h * 3);
            for (int i = 0; i < w * h; ++i)
                for (int k = 0; k < 3; ++k)
                    image[3 * i + k] = static_cast<uint8_t>((base + i * 5 + k * 30 + static_cast<int>(rng() % noise)) & 0xFF);
            for (int16_t amount : {int16_t(0), b}) {
                auto fast = image;
                auto plain = image;
                ASSERT_EQ(e.ImageGrayScale(fast.data(), 0, 0, w, h, amount, run % 3 ? c : int16_t(0), 0), 1);
                stepByStep(e, plain.data(), w, h, amount, run % 3 ? c : int16_t(0));
                ASSERT_EQ(fast, plain) << w << "x" << h << " brightness " << amount << " contrast " << c;
                for (plv::KernelForm simd : conversionForms()) {
                    auto form = image;
                    plv::mono::convertToBlackAndWhite(form.data(), w, h, amount, run % 3 ? c : int16_t(0), simd);
                    ASSERT_EQ(form, plain) << w << "x" << h << " simd " << simd;
                }
            }
        }
}

// The vector form diffuses bands of 32 rows, each row four pixels behind the
// one above, and hands sums from the last row of a band to the first of the
// next: heights around one and more bands, widths shorter and longer than
// the band's lag, against the plain steps, with every form.
TEST(ImageGrayScale, EveryFormMatchesTheStepByStepConversionAcrossBands) {
    CNewRaster e;
    std::mt19937 rng(31);
    const struct { int w, h; } sizes[] = {
        {1, 33}, {2, 64}, {3, 31}, {5, 32}, {8, 65}, {17, 40}, {125, 33}, {126, 64}, {127, 97},
        {130, 70}, {200, 96}, {61, 130},
    };
    for (const auto& size : sizes)
        for (int kind = 0; kind < 4; ++kind) {
            // Smooth with noise, pure noise, dark and light patches (the
            // forced decisions and the lighter-next rule on every row), and
            // every neutral grey (whose luma sums fall just short of a whole
            // number for 65 of them).
            std::vector<uint8_t> image(static_cast<std::size_t>(size.w) * size.h * 3);
            for (int i = 0; i < size.w * size.h; ++i)
                for (int k = 0; k < 3; ++k) {
                    const int x = i % size.w, y = i / size.w;
                    const int smooth = (x * 3 + y * 5 + k * 40 + static_cast<int>(rng() % 24)) & 0xFF;
                    const int patch = ((x / 3 + y / 2) % 3) == 0 ? static_cast<int>(rng() % 10) : 240 + static_cast<int>(rng() % 16);
                    const int neutral = (x + 7 * y) & 0xFF;
                    const int pick[4] = {smooth, static_cast<int>(rng() % 256), patch, neutral};
                    image[3 * i + k] = static_cast<uint8_t>(pick[kind]);
                }
            const int16_t b = static_cast<int16_t>(static_cast<int>(rng() % 81) - 40);
            const int16_t c = static_cast<int16_t>(static_cast<int>(rng() % 201) - 100);
            auto plain = image;
            stepByStep(e, plain.data(), size.w, size.h, b, c);
            for (plv::KernelForm simd : conversionForms()) {
                auto fast = image;
                plv::mono::convertToBlackAndWhite(fast.data(), size.w, size.h, b, c, simd);
                ASSERT_EQ(fast, plain) << size.w << "x" << size.h << " kind " << kind << " simd " << simd;
            }
        }
}

// The card-sized image of the benchmark, every form against the plain steps.
TEST(ImageGrayScale, EveryFormMatchesTheStepByStepConversionOnACard) {
    CNewRaster e;
    constexpr int kW = 1024, kH = 640;
    std::mt19937 rng(3);
    std::vector<uint8_t> image(static_cast<std::size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int k = 0; k < 3; ++k)
                image[(static_cast<std::size_t>(y) * kW + x) * 3 + k] =
                    static_cast<uint8_t>((x / 4 + y / 3 + k * 40 + static_cast<int>(rng() % 32)) & 0xFF);
    auto plain = image;
    stepByStep(e, plain.data(), kW, kH, 10, 20);
    for (plv::KernelForm simd : conversionForms()) {
        auto fast = image;
        plv::mono::convertToBlackAndWhite(fast.data(), kW, kH, 10, 20, simd);
        ASSERT_TRUE(fast == plain) << "simd " << simd;
    }
}

}  // namespace
