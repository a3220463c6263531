/*
 * Encodes RGB, grey and 1-bit images as PNG in memory through libpng, and converts between RGB and
 * grey. The public encoders and writers describe their rows to encodeRowsOrThrow, which runs the
 * setjmp-guarded encodeRows and turns its failure into a ToolError. A writer has the complete PNG
 * in memory before writeFileAtomic is called, so a failed encode never touches the target file.
 */
#include "image_io.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "errors.h"
#include "output_file.h"

namespace plvtool {

namespace {

// PNG bytes collected in memory. A failure to grow the buffer is turned
// into a libpng error (a longjmp) outside any C++ frame with destructors.
struct PngSink {
    // Not owned: the vector lives in encodeRowsOrThrow, outside the setjmp frame, so it is still
    // destroyed normally after a longjmp.
    std::vector<uint8_t>* bytes;
    bool failed = false;
};

void appendToSink(png_structp png, png_bytep data, png_size_t size)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->bytes->insert(sink->bytes->end(), data, data + size);
    } catch (...) {
        // Only noted here; png_error waits until the handler has ended, since a longjmp out of a
        // catch block would skip the clean-up of the exception.
        sink->failed = true;
    }
    if (sink->failed) png_error(png, "out of memory");
}

// Nothing to flush in memory. It is passed all the same, because given null libpng would install
// its own flush, which treats the sink pointer as a FILE.
void flushSink(png_structp) {}

// Classic libpng writer (the simplified one has no 1-bit output). Kept
// free of C++ objects with destructors between setjmp and longjmp.
bool encodeRows(std::vector<uint8_t>& bytes, int width, int height, int bitDepth, int colorType,
                const uint8_t* rows, std::size_t stride, PngCompression compression)
{
    PngSink sink{&bytes};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failed allocations: png_destroy_write_struct accepts a pointer to a null png.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // An error in a libpng call below comes back here as a nonzero return. png and info do not
    // change between this point and the last call that can fail, so both are still valid for the
    // clean-up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, appendToSink, flushSink);
    if (compression == PngCompression::kFast) {
        png_set_compression_level(png, 1);
        // Grey previews pack best unfiltered; colour ones gain from the
        // row above (flat areas and tiles repeat from row to row).
        png_set_filter(png, PNG_FILTER_TYPE_BASE,
                       colorType == PNG_COLOR_TYPE_GRAY ? PNG_FILTER_NONE : PNG_FILTER_UP);
    }
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bitDepth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng reads only the bytes a row needs, so the stride may be larger: a 1-bit row of 10
    // pixels uses 2 bytes, whatever follows them.
    for (int y = 0; y < height; ++y) png_write_row(png, rows + std::size_t(y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// `path` names the file in the error, when there is one yet.
std::vector<uint8_t> encodeRowsOrThrow(int width, int height, int bitDepth, int colorType, const uint8_t* rows,
                                       std::size_t stride, PngCompression compression,
                                       const std::string& path = std::string())
{
    std::vector<uint8_t> bytes;
    // A starting guess that spares most regrowth: half the raw rows plus 1024, so 984,064 bytes
    // for a 1024 x 640 RGB image. Longer output still grows in appendToSink.
    bytes.reserve(stride * std::size_t(height) / 2 + 1024);
    if (!encodeRows(bytes, width, height, bitDepth, colorType, rows, stride, compression))
        throw path.empty() ? ToolError("out of memory while making a PNG")
                           : fileError(path, "out of memory while writing the PNG");
    return bytes;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    writeFileAtomic(path, bytes.data(), bytes.size());
}

}  // namespace

std::vector<uint8_t> encodePng(const RgbImage& image, PngCompression compression)
{
    return encodeRowsOrThrow(image.width, image.height, 8, PNG_COLOR_TYPE_RGB, image.rgb.data(),
                             std::size_t(image.width) * 3, compression);
}

std::vector<uint8_t> encodeGreyPng(const GreyImage& image, PngCompression compression)
{
    return encodeRowsOrThrow(image.width, image.height, 8, PNG_COLOR_TYPE_GRAY, image.grey.data(),
                             std::size_t(image.width), compression);
}

void writePng(const std::string& path, const RgbImage& image, PngCompression compression)
{
    writeBytes(path, encodeRowsOrThrow(image.width, image.height, 8, PNG_COLOR_TYPE_RGB, image.rgb.data(),
                                       std::size_t(image.width) * 3, compression, path));
}

void writeGreyPng(const std::string& path, const GreyImage& image, PngCompression compression)
{
    writeBytes(path, encodeRowsOrThrow(image.width, image.height, 8, PNG_COLOR_TYPE_GRAY, image.grey.data(),
                                       std::size_t(image.width), compression, path));
}

void writeBitPng(const std::string& path, int width, int height, const uint8_t* bits, int stride)
{
    // One-bit grey PNG packs its pixels the same way, with 1 as white, so the rows go in
    // unchanged.
    writeBytes(path, encodeRowsOrThrow(width, height, 1, PNG_COLOR_TYPE_GRAY, bits, std::size_t(stride),
                                       PngCompression::kSmall, path));
}

GreyImage toGrey(const RgbImage& image)
{
    GreyImage out(image.width, image.height);
    const uint8_t* p = image.rgb.data();
    uint8_t* grey = out.grey.data();
    // The weights add up to 1000 and the 500 rounds to nearest: pure red gives (76245 + 500) /
    // 1000 = 76, and white gives 255500 / 1000 = 255, so the result always fits a byte.
    for (std::size_t i = 0; i < out.grey.size(); ++i, p += 3)
        grey[i] = uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
    return out;
}

RgbImage toRgb(const GreyImage& image)
{
    RgbImage out(image.width, image.height);
    const uint8_t* grey = image.grey.data();
    uint8_t* p = out.rgb.data();
    // Equal channels make this reversible: toGrey returns the same grey value, since (1000 * g +
    // 500) / 1000 is g.
    for (std::size_t i = 0; i < image.grey.size(); ++i, p += 3) p[0] = p[1] = p[2] = grey[i];
    return out;
}

}  // namespace plvtool
