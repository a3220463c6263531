/*
 * Checks the dithering of 24-bit bitmaps to one bit per pixel and the expansion of one-bit data to
 * bytes. Small images with results worked out by hand go through the engine's HalfToneMono; random
 * ones go straight to ditherRows, whose output has to equal that of ditherRowsReference in each
 * form the machine runs. halftoneGeometry comes first in the kernel tests, because it gives the
 * strides and the size for the buffers. What the engine returns goes back through FreeMemory of
 * that same engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "mono/halftone_kernels.h"
#include "support/fixtures.h"
#include "support/kernel_forms.h"

namespace {

// A bottom-up 24-bit bitmap of one colour (blue, green, red per pixel).
std::vector<uint8_t> bitmap(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    // Rows are padded to a multiple of four bytes: 33 pixels take 99 bytes, and (99 + 3) & ~3
    // gives 100.
    const int stride = (3 * width + 3) & ~3;
    // Padding starts as 0xEE, not 0, so a dither that took padding for pixels would see light ones
    // and could set bits there.
    std::vector<uint8_t> image(static_cast<std::size_t>(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &image[static_cast<std::size_t>(y) * stride + 3 * x];
            px[0] = b;
            px[1] = g;
            px[2] = r;
        }
    return image;
}

int setBits(const uint8_t* data, std::size_t n) {
    int count = 0;
    for (std::size_t i = 0; i < n; ++i) count += static_cast<int>(std::bitset<8>(data[i]).count());
    return count;
}

TEST(HalfTone, RowStrides) {
    // The output has one bit per pixel in rows of whole 32-bit words: 32 pixels fit in 4 bytes,
    // and the 33rd opens a second word, which makes 8.
    const struct { int width, out, in; } cases[] = {{1, 4, 4}, {32, 4, 96}, {33, 8, 100}, {1024, 128, 3072}};
    CNewRaster e;
    for (const auto& c : cases) {
        plv::mono::HalftoneGeometry g;
        ASSERT_TRUE(plv::mono::halftoneGeometry(c.width, 3, &g));
        EXPECT_EQ(g.outStride, c.out) << c.width;
        EXPECT_EQ(g.inStride, c.in) << c.width;
        auto image = bitmap(c.width, 3, 255, 255, 255);
        uint32_t size = 0;
        uint8_t* out = e.HalfToneMono(image.data(), 3, c.width, &size);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(size, 3u * c.out);
        // FreeMemory takes a void**, and a uint8_t** does not convert to one, so the pointer is
        // copied into a void* first.
        void* p = out;
        e.FreeMemory(&p);
    }
}

TEST(HalfTone, WhiteBlackAndTheThresholdMatrix) {
    CNewRaster e;
    // Dithers an 8 x 8 image of one colour and returns the first byte of each output row, which
    // holds all eight pixels; the other three bytes of the row are padding.
    auto run = [&](uint8_t b, uint8_t g, uint8_t r) {
        auto image = bitmap(8, 8, b, g, r);
        uint32_t size = 0;
        uint8_t* out = e.HalfToneMono(image.data(), 8, 8, &size);
        EXPECT_EQ(size, 32u);
        std::vector<uint8_t> rows;
        for (int y = 0; y < 8; ++y) rows.push_back(out[4 * y]);
        EXPECT_EQ(setBits(out, size), setBits(rows.data(), rows.size())) << "padding bytes stay 0";
        void* p = out;
        e.FreeMemory(&p);
        return rows;
    };
    EXPECT_EQ(setBits(run(255, 255, 255).data(), 8), 64);
    EXPECT_EQ(setBits(run(255, 254, 255).data(), 8), 64);  // darkness 0
    EXPECT_EQ(setBits(run(0, 0, 0).data(), 8), 0);
    // Darkness 254 is white only where the matrix holds 255: (x 2, y 1) and
    // (x 6, y 5).
    const auto k254 = run(1, 1, 1);
    EXPECT_EQ(setBits(k254.data(), 8), 2);
    // Pixel x is bit 0x80 >> x, so x 2 in row 1 reads as 0x20 and x 6 in row 5 as 0x02.
    EXPECT_EQ(k254[1], 0x80 >> 2);
    EXPECT_EQ(k254[5], 0x80 >> 6);
    // Darkness 128: white where the entry is 135 or more.
    EXPECT_EQ(setBits(run(127, 127, 127).data(), 8), 32);
}

TEST(HalfTone, LeftmostPixelIsTheHighBitAndPaddingStaysClear) {
    CNewRaster e;
    auto image = bitmap(3, 1, 255, 255, 255);
    image[3] = image[4] = image[5] = 0;  // the middle pixel black
    uint32_t size = 0;
    uint8_t* out = e.HalfToneMono(image.data(), 1, 3, &size);
    ASSERT_NE(out, nullptr);
    // White, black, white is 101 from the high bit down, followed by five unused bits that stay 0:
    // 1010 0000.
    EXPECT_EQ(out[0], 0xA0);
    EXPECT_EQ(out[1] | out[2] | out[3], 0);
    void* p = out;
    e.FreeMemory(&p);
}

TEST(HalfTone, SizesAndRefusals) {
    CNewRaster e;
    auto image = bitmap(8, 2, 200, 100, 50);
    // 77 is a marker: a refused call has to leave the size as it was.
    uint32_t size = 77;
    EXPECT_EQ(e.HalfToneMono(nullptr, 2, 8, &size), nullptr);
    EXPECT_EQ(size, 77u);
    uint8_t* empty = e.HalfToneMono(image.data(), 0, 8, &size);
    ASSERT_NE(empty, nullptr);  // height 0: an empty but real buffer
    EXPECT_EQ(size, 0u);
    void* p = empty;
    e.FreeMemory(&p);
    size = 77;
    EXPECT_EQ(e.HalfToneMono(image.data(), 2, -5, &size), nullptr);  // width above 2^31 - 1
    // An output row needs 0x0FFFFFE0 bytes, and 2^20 such rows come to nearly 2^48. The image
    // holds only two rows, so the refusal has to come before a pixel is read.
    EXPECT_EQ(e.HalfToneMono(image.data(), 1 << 20, 0x7FFFFF00, &size), nullptr);  // size beyond 32 bits
    EXPECT_EQ(size, 77u);
    // The next allocation fails, and the size is still 77 afterwards, so it may be written only
    // once the buffer exists.
    e.failAllocationAfter(0);
    EXPECT_EQ(e.HalfToneMono(image.data(), 2, 8, &size), nullptr);
    EXPECT_EQ(size, 77u);
}

TEST(HalfTone, NegativeHeightDithersTheRowsTopDown) {
    CNewRaster e;
    std::vector<uint8_t> image = bitmap(16, 9, 0, 0, 0);
    // The bytes step by 37 and wrap at 256, which makes all nine rows differ, so a changed row
    // order can show in the result.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37);
    uint32_t upSize = 0, downSize = 0;
    uint8_t* up = e.HalfToneMono(image.data(), 9, 16, &upSize);
    uint8_t* down = e.HalfToneMono(image.data(), -9, 16, &downSize);
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    ASSERT_EQ(upSize, downSize);
    // Both calls read the same buffer, so equal results mean that the sign of the height does not
    // turn the rows round.
    EXPECT_EQ(std::vector<uint8_t>(up, up + upSize), std::vector<uint8_t>(down, down + downSize));
    EXPECT_GT(setBits(down, downSize), 0);
    void* p = up;
    e.FreeMemory(&p);
    p = down;
    e.FreeMemory(&p);
}

TEST(HalfTone, FastDitherMatchesTheRuleOnRandomBitmaps) {
    std::mt19937 rng(17);
    for (int width : {1, 7, 8, 9, 31, 32, 33, 100}) {
        const int rows = 11;
        plv::mono::HalftoneGeometry g;
        ASSERT_TRUE(plv::mono::halftoneGeometry(width, rows, &g));
        std::vector<uint8_t> image(static_cast<std::size_t>(g.inStride) * rows);
        for (auto& b : image) b = static_cast<uint8_t>(rng());
        // Every darkness from 0 to 255 and the extremes take part.
        for (int i = 0; i < 256 && 3 * i + 2 < static_cast<int>(image.size()); ++i)
            image[3 * i] = image[3 * i + 1] = image[3 * i + 2] = static_cast<uint8_t>(i);
        std::vector<uint8_t> fast(g.size, 0), plain(g.size, 0);
        plv::mono::ditherRows(image.data(), g.inStride, fast.data(), g.outStride, width, rows);
        plv::mono::ditherRowsReference(image.data(), g.inStride, plain.data(), g.outStride, width, rows);
        EXPECT_EQ(fast, plain) << width;
    }
}

// Every form of the dither this machine runs: the portable one and, where
// the processor has it, the vector one.
std::vector<plv::KernelForm> ditherForms() { return plvtest::kernelForms(plv::mono::halftoneForm); }

// Random pixels with, in every row, a run of neutral greys (every darkness
// 0..255 meets every matrix entry over the rows) and the extremes.
void fillDitherTest(std::vector<uint8_t>& image, int stride, int width, int rows, std::mt19937& rng) {
    for (auto& b : image) b = static_cast<uint8_t>(rng());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &image[static_cast<std::size_t>(y) * stride + 3 * x];
            // On average one pixel in four becomes a grey from the sweep, one in four black or
            // white, and the other half keep their random colours.
            const unsigned pick = rng() % 4;
            // The grey rises by 1 per pixel and 7 per row and wraps: x 250, y 1 gives 257, stored
            // as 1.
            if (pick == 0) px[0] = px[1] = px[2] = static_cast<uint8_t>(x + 7 * y);
            if (pick == 1) px[0] = px[1] = px[2] = rng() % 2 ? 255 : 0;
        }
}

// The image holds exactly the bytes the rows cover, so that a read past the
// last pixel shows under the address sanitizer.
TEST(HalfTone, EveryFormMatchesTheRuleAtEverySmallWidthAndStride) {
    std::mt19937 rng(29);
    std::vector<int> widths;
    for (int w = 1; w <= 40; ++w) widths.push_back(w);
    for (int w : {63, 64, 65, 95, 96, 97, 127, 160, 255}) widths.push_back(w);
    for (int width : widths)
        for (int extra : {0, 1, 3, 6}) {
            const int rows = 1 + static_cast<int>(rng() % 17);
            plv::mono::HalftoneGeometry g;
            ASSERT_TRUE(plv::mono::halftoneGeometry(width, rows, &g));
            // An extra of 1, 3 or 6 bytes moves rows off the 4-byte grid, so no form may count on
            // aligned rows.
            const int stride = g.inStride + extra;
            // The last row has no padding: width 5 with stride 16 and two rows takes 16 + 15 = 31
            // bytes.
            std::vector<uint8_t> image(static_cast<std::size_t>(stride) * (rows - 1) + 3 * width);
            fillDitherTest(image, stride, width, rows, rng);
            std::vector<uint8_t> plain(g.size, 0);
            plv::mono::ditherRowsReference(image.data(), stride, plain.data(), g.outStride, width, rows);
            for (plv::KernelForm simd : ditherForms()) {
                std::vector<uint8_t> fast(g.size, 0);
                plv::mono::ditherRows(image.data(), stride, fast.data(), g.outStride, width, rows, simd);
                ASSERT_EQ(fast, plain) << width << " x " << rows << " stride " << stride << " simd " << simd;
            }
        }
}

TEST(HalfTone, WholeCardMatchesTheRuleInEveryForm) {
    constexpr int kW = 1024, kH = 640;
    std::mt19937 rng(31);
    plv::mono::HalftoneGeometry g;
    ASSERT_TRUE(plv::mono::halftoneGeometry(kW, kH, &g));
    std::vector<uint8_t> image(static_cast<std::size_t>(g.inStride) * kH);
    fillDitherTest(image, g.inStride, kW, kH, rng);
    std::vector<uint8_t> plain(g.size, 0);
    plv::mono::ditherRowsReference(image.data(), g.inStride, plain.data(), g.outStride, kW, kH);
    for (plv::KernelForm simd : ditherForms()) {
        std::vector<uint8_t> fast(g.size, 0);
        plv::mono::ditherRows(image.data(), g.inStride, fast.data(), g.outStride, kW, kH, simd);
        ASSERT_TRUE(fast == plain) << "simd " << simd;
    }
    // The engine's result, bottom-up and top-down, is the same bits.
    CNewRaster e;
    for (int32_t height : {kH, -kH}) {
        uint32_t size = 0;
        uint8_t* out = e.HalfToneMono(image.data(), height, kW, &size);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(size, plain.size());
        // std::equal gets no end for out, so the size check before it is what keeps the comparison
        // inside the buffer.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out)) << height;
        void* p = out;
        e.FreeMemory(&p);
    }
}

TEST(Convert1BPP, ExpandsWithBothPolarities) {
    CNewRaster e;
    // 0xA5 is 1010 0101, the same from either end, so the expected bytes depend on the polarity
    // alone: 1 turns set bits into 255, while 0 and 2 turn them into 0.
    const uint8_t bits[1] = {0xA5};
    const struct { uint32_t polarity; std::vector<uint8_t> expected; } cases[] = {
        {1, {255, 0, 255, 0, 0, 255, 0, 255}},
        {0, {0, 255, 0, 255, 255, 0, 255, 0}},
        {2, {0, 255, 0, 255, 255, 0, 255, 0}},
    };
    for (const auto& c : cases) {
        uint8_t* out = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(e.Convert1BPPTo1Byte(bits, 1, &out, &size, c.polarity), 1);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), c.expected) << c.polarity;
        void* p = out;
        e.FreeMemory(&p);
    }
}

TEST(Convert1BPP, Refusals) {
    CNewRaster e;
    plvtest::MessageLog log(e);
    const uint8_t bits[2] = {0xFF, 0x00};
    // A marker address that is compared but never read through; it shows whether a call wrote to
    // out.
    uint8_t* sentinel = reinterpret_cast<uint8_t*>(0x1234);
    uint8_t* out = sentinel;
    uint32_t size = 5;
    EXPECT_EQ(e.Convert1BPPTo1Byte(nullptr, 2, &out, &size, 1), 0);
    EXPECT_EQ(e.Convert1BPPTo1Byte(bits, 0, &out, &size, 1), 0);
    EXPECT_EQ(e.Convert1BPPTo1Byte(bits, 1u << 29, &out, &size, 1), 0);  // 8 x count overflows
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(size, 5u);
    e.failAllocationAfter(0);
    EXPECT_EQ(e.Convert1BPPTo1Byte(bits, 2, &out, &size, 1), 0);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(size, 16u);  // written before the allocation
    // The three refusals above log nothing; the one message comes from the failed allocation.
    ASSERT_EQ(log.messages().size(), 1u);
    // rfind with start 0 can match only at the beginning, so this checks the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(log.messages()[0].rfind("CNewRaster::Convert1BPPTo1Byte - Exception: ", 0), 0u);
}

}  // namespace
