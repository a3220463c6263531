// The tool's quick forms held to the plain ones: panel previews against
// the panel decoder, opaque PNGs read straight against the alpha pass,
// fast preview PNGs read back pixel for pixel.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "image_io.h"
#include "pipeline/panel_format.h"
#include "preview.h"
#include "support/fixtures.h"

using namespace plvtool;

namespace {

std::vector<uint8_t> randomBytes(std::mt19937& random, std::size_t size, int inkPercent)
{
    std::vector<uint8_t> bytes(size);
    std::uniform_int_distribution<int> byte(0, 255), percent(0, 99);
    for (uint8_t& b : bytes) b = percent(random) < inkPercent ? uint8_t(byte(random)) : 0;
    return bytes;
}

// The reading every PNG had before opaque ones were read straight: RGBA,
// composited on white.
std::vector<uint8_t> readThroughAlpha(const std::string& path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
    std::vector<uint8_t> rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) rgb.push_back(compositeOnWhite(rgba[i + c], rgba[i + 3]));
    return rgb;
}

}  // namespace

// Every shift, on panels dense with dots and nearly empty ones (random
// bytes reach the unused units and the load values too).
TEST(ToolFastPaths, PanelPreviewIsTheDecodersLevelPicture)
{
    std::mt19937 random(8);
    for (int inkPercent : {100, 3}) {
        const std::vector<uint8_t> panel = randomBytes(random, plv::kPanelBytes, inkPercent);
        for (int shift : {0, 1, 7, 8, 15, 32}) {
            const GreyImage fast = panelPreview(panel, shift);
            const GreyImage plain = levelPicture(plv::decodePanel(panel.data(), shift).level);
            ASSERT_EQ(fast.width, plain.width);
            ASSERT_EQ(fast.height, plain.height);
            EXPECT_TRUE(fast.grey == plain.grey) << "shift " << shift << ", ink " << inkPercent << "%";
        }
    }
    // Out-of-range shifts are held to -32..32, as the packing holds them.
    const std::vector<uint8_t> panel = randomBytes(random, plv::kPanelBytes, 50);
    EXPECT_TRUE(panelPreview(panel, 40).grey == panelPreview(panel, 32).grey);
    EXPECT_TRUE(panelPreview(panel, -40).grey == panelPreview(panel, -32).grey);
    // A negative shift packed image row y at dot row y + shift: the rows
    // that went off the top are empty, the others are the unshifted
    // decoding moved down.
    for (int shift : {-3, -32}) {
        const GreyImage shifted = panelPreview(panel, shift);
        const GreyImage plain = panelPreview(panel, 0);
        const std::size_t cut = std::size_t(-shift) * 1024;
        EXPECT_TRUE(std::all_of(shifted.grey.begin(), shifted.grey.begin() + cut, [](uint8_t v) { return v == 255; }))
            << shift;
        EXPECT_TRUE(std::equal(shifted.grey.begin() + cut, shifted.grey.end(), plain.grey.begin())) << shift;
    }
    // A panel of the wrong size gives a white picture of the card's size.
    const GreyImage white = panelPreview(std::vector<uint8_t>(100, 0xff), 0);
    EXPECT_EQ(white.grey, std::vector<uint8_t>(std::size_t(1024) * 640, 255));
}

// Grey, colour, 16-bit, palette, with and without alpha: the straight
// reading of an opaque image gives what the alpha pass gave.
TEST(ToolFastPaths, OpaquePngReadsAsThroughTheAlphaPass)
{
    plvtest::TempDir dir;
    std::mt19937 random(10);
    const int width = 37, height = 11;
    const struct {
        const char* name;
        png_uint_32 format;
    } cases[] = {
        {"grey", PNG_FORMAT_GRAY},
        {"grey-alpha", PNG_FORMAT_GA},
        {"rgb", PNG_FORMAT_RGB},
        {"rgba", PNG_FORMAT_RGBA},
        {"bgr", PNG_FORMAT_BGR},
        {"grey16", PNG_FORMAT_LINEAR_Y},
        {"rgb16", PNG_FORMAT_LINEAR_RGB},
        {"rgba16", PNG_FORMAT_LINEAR_RGB_ALPHA},
        {"palette", PNG_FORMAT_RGB_COLORMAP},
        {"palette-alpha", PNG_FORMAT_RGBA_COLORMAP},
    };
    for (const auto& c : cases) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = c.format;
        std::vector<uint8_t> colormap;
        if (c.format & PNG_FORMAT_FLAG_COLORMAP) {
            image.colormap_entries = 16;
            colormap = randomBytes(random, 16 * 4, 100);
        }
        const std::size_t bytes = (c.format & PNG_FORMAT_FLAG_COLORMAP) ? std::size_t(width) * height
                                                                        : PNG_IMAGE_SIZE(image);
        std::vector<uint8_t> pixels = randomBytes(random, bytes, 100);
        if (c.format & PNG_FORMAT_FLAG_COLORMAP)
            for (uint8_t& p : pixels) p &= 15;
        const std::string path = dir.file(std::string(c.name) + ".png");
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0,
                                            colormap.empty() ? nullptr : colormap.data()))
            << c.name << ": " << image.message;
        const RgbImage read = readImage(path);
        ASSERT_EQ(read.width, width) << c.name;
        ASSERT_EQ(read.height, height) << c.name;
        if (!(c.format & PNG_FORMAT_FLAG_LINEAR)) {
            EXPECT_TRUE(read.rgb == readThroughAlpha(path)) << c.name;
            continue;
        }
        // Linear light (gAMA 1.0) is encoded as sRGB by the exact formula;
        // libpng's own coarser tables land up to eight steps away in the
        // darkest values (the exact values are held in the input tests).
        const std::vector<uint8_t> reference = readThroughAlpha(path);
        int worst = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::abs(read.rgb[i] - reference[i]));
        EXPECT_LE(worst, 8) << c.name;
    }
}

// The fast previews are ordinary PNGs with the same pixels.
TEST(ToolFastPaths, FastPngsReadBackPixelForPixel)
{
    plvtest::TempDir dir;
    std::mt19937 random(12);
    RgbImage colour(301, 77);
    colour.rgb = randomBytes(random, colour.rgb.size(), 60);
    GreyImage grey(300, 5);
    grey.grey = randomBytes(random, grey.grey.size(), 60);
    for (PngCompression compression : {PngCompression::kFast, PngCompression::kSmall}) {
        writePng(dir.file("colour.png"), colour, compression);
        writeGreyPng(dir.file("grey.png"), grey, compression);
        EXPECT_TRUE(readImage(dir.file("colour.png")).rgb == colour.rgb);
        EXPECT_TRUE(readImage(dir.file("grey.png")).rgb == toRgb(grey).rgb);
    }
    const std::vector<uint8_t> encoded = encodePng(colour, PngCompression::kFast);
    plvtest::writeFile(dir.file("memory.png"), std::string(encoded.begin(), encoded.end()));
    EXPECT_TRUE(readImage(dir.file("memory.png")).rgb == colour.rgb);
}

// A tile halved and then tinted is the tile tinted and then halved (the
// contact sheet halves first).
TEST(ToolFastPaths, HalfSizeOfGreyIsHalfSizeOfItsColour)
{
    std::mt19937 random(14);
    GreyImage grey(64, 18);
    grey.grey = randomBytes(random, grey.grey.size(), 100);
    EXPECT_TRUE(toRgb(halfSize(grey)).rgb == halfSize(toRgb(grey)).rgb);
    RgbImage odd(5, 3);
    odd.rgb = randomBytes(random, odd.rgb.size(), 100);
    const RgbImage half = halfSize(odd);
    ASSERT_EQ(half.width, 2);
    ASSERT_EQ(half.height, 1);
    EXPECT_EQ(half.pixel(1, 0)[2], (odd.pixel(2, 0)[2] + odd.pixel(3, 0)[2] + odd.pixel(2, 1)[2] +
                                     odd.pixel(3, 1)[2] + 2) / 4);
}
