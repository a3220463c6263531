// Images in memory, and previews out as PNG through libpng. Images come
// in through the input stage (card_input.h).
#ifndef PLVRASTER_TOOL_IMAGE_IO_H
#define PLVRASTER_TOOL_IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace plvtool {

// Three bytes per pixel (red, green, blue), rows without padding.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    RgbImage() = default;
    RgbImage(int w, int h, uint8_t fill = 255) : width(w), height(h), rgb(std::size_t(w) * h * 3, fill) {}
    uint8_t* pixel(int x, int y) { return &rgb[(std::size_t(y) * width + x) * 3]; }
    const uint8_t* pixel(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

// One byte per pixel.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> grey;

    GreyImage() = default;
    GreyImage(int w, int h, uint8_t fill = 255) : width(w), height(h), grey(std::size_t(w) * h, fill) {}
};

// A pixel with coverage `alpha` over white: the straight-alpha blend,
// rounded to the nearest byte.
inline uint8_t compositeOnWhite(uint8_t value, uint8_t alpha)
{
    return uint8_t((unsigned(value) * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// Any image the input stage reads, at its own size, with the default
// limits and no profile options (loadImage of card_input.h). Throws
// ToolError "FILE: problem".
RgbImage readImage(const std::string& path);

// How hard the PNG writer squeezes. Previews are looked at once and
// thrown away: the fastest deflate level with one fixed row filter makes
// them several times faster for files a third larger. Results of the
// monochrome tools keep the library's default, smallest form.
enum class PngCompression { kSmall, kFast };

// The bytes of a PNG file of the image, made in memory (so that a card's
// previews are all made before the first file is written).
std::vector<uint8_t> encodePng(const RgbImage& image, PngCompression compression);
std::vector<uint8_t> encodeGreyPng(const GreyImage& image, PngCompression compression);

// Writes through a temporary file and renames it into place.
void writePng(const std::string& path, const RgbImage& image,
              PngCompression compression = PngCompression::kSmall);
void writeGreyPng(const std::string& path, const GreyImage& image,
                  PngCompression compression = PngCompression::kSmall);
// One bit per pixel, rows of `stride` bytes, the first pixel in the high
// bit; a set bit is white.
void writeBitPng(const std::string& path, int width, int height, const uint8_t* bits, int stride);

// Grey from RGB, ITU-R 601 weights rounded to the nearest byte (for
// previews; the engine has its own conversions).
GreyImage toGrey(const RgbImage& image);
RgbImage toRgb(const GreyImage& image);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_IMAGE_IO_H
