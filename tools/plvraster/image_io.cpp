/*
 * Reads PNG and JPEG files into 8-bit RGB and writes RGB, grey and 1-bit images as PNG. Reading
 * loads the whole file, chooses the decoder by its leading bytes and limits the pixel count before
 * the pixel buffer is allocated. Writing encodes completely in memory and only then hands the
 * bytes to the atomic file writer, so a failed encode does not touch the target. Both C libraries
 * report errors by a jump or a status, which the functions here turn into ToolError.
 */
#include "image_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "errors.h"
#include "output_file.h"

namespace plvtool {

namespace {

// Cards are small; refuse absurd headers before allocating for them.
constexpr long long kMaxPixels = 64LL * 1024 * 1024;

// Takes long long so that the product of two 32-bit sizes cannot overflow. 8192 x 8192 is exactly
// the limit and passes; 8193 x 8192 is refused.
void checkDimensions(const std::string& path, long long width, long long height)
{
    if (width <= 0 || height <= 0) throw fileError(path, "the image has no pixels");
    if (width * height > kMaxPixels)
        throw fileError(path, "the image is too large (" + std::to_string(width) + " x " +
                                  std::to_string(height) + ")");
}

RgbImage readPngData(const std::string& path, const std::string& data)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        throw fileError(path, std::string("not a valid PNG file (") + image.message + ")");
    // After a successful begin the image holds libpng memory, which has to be freed before the
    // exception travels on.
    try {
        checkDimensions(path, image.width, image.height);
    } catch (...) {
        png_image_free(&image);
        throw;
    }
    // An image without alpha is read straight into the card's layout;
    // otherwise straight alpha, no gamma processing: the composite on
    // white is ours.
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Setting the format between begin and finish makes libpng convert, so palette, grey and
    // 16-bit files also arrive as 8-bit RGB or RGBA.
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    RgbImage out(int(image.width), int(image.height));
    // PNG_IMAGE_SIZE depends on the format, so this must follow the assignment above. Without
    // alpha the buffer stays empty.
    std::vector<uint8_t> rgba(alpha ? PNG_IMAGE_SIZE(image) : 0);
    // A row stride of 0 asks for tightly packed rows, the layout the loop below and RgbImage rely
    // on.
    if (!png_image_finish_read(&image, nullptr, alpha ? rgba.data() : out.rgb.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        throw fileError(path, "corrupt PNG data (" + message + ")");
    }
    if (!alpha) return out;
    const std::size_t pixels = std::size_t(out.width) * out.height;
    const uint8_t* in = rgba.data();
    uint8_t* p = out.rgb.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 4, p += 3)
        for (int c = 0; c < 3; ++c) p[c] = compositeOnWhite(in[c], in[3]);
    return out;
}

struct JpegErrorManager {
    // Must stay the first member: libjpeg only knows a pointer to base, and jpegErrorExit casts it
    // back to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler does not return; its default one ends the process. The text
// is formatted before the jump, while the error details are still at hand.
void jpegErrorExit(j_common_ptr info)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// Drops warnings and trace output that libjpeg would print to stderr. Errors do not come this way;
// they go through jpegErrorExit.
void jpegQuiet(j_common_ptr, int) {}

// Kept free of C++ objects with destructors between setjmp and longjmp.
bool decodeJpeg(const std::string& data, std::vector<uint8_t>& rgb, int& width, int& height, char* message,
                std::size_t messageSize)
{
    jpeg_decompress_struct info;
    JpegErrorManager error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = jpegErrorExit;
    error.base.emit_message = jpegQuiet;
    error.message[0] = 0;
    // Set before the decompressor is created, since every libjpeg call from there on may fail and
    // land here.
    if (setjmp(error.jump)) {
        std::snprintf(message, messageSize, "%s", error.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), (unsigned long)data.size());
    jpeg_read_header(&info, TRUE);
    // The colour space is known once the header is read, so such files are turned away before any
    // decoding starts.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        std::snprintf(message, messageSize, "CMYK JPEG images are not supported; save the card as RGB");
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Has effect only between reading the header and starting. Grey JPEG files are expanded to
    // three equal channels by it.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // The output size is settled by the start call above, and the check must precede the resize
    // below.
    if ((long long)info.output_width * info.output_height > kMaxPixels) {
        std::snprintf(message, messageSize, "the image is too large");
        jpeg_destroy_decompress(&info);
        return false;
    }
    width = int(info.output_width);
    height = int(info.output_height);
    rgb.resize(std::size_t(width) * height * 3);
    while (info.output_scanline < info.output_height) {
        // libjpeg advances output_scanline itself, so it serves both as the loop counter and as
        // the row index into the packed buffer.
        JSAMPROW row = &rgb[std::size_t(info.output_scanline) * width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

RgbImage readJpegData(const std::string& path, const std::string& data)
{
    RgbImage out;
    // Larger than libjpeg's own message limit, so its texts fit without being cut.
    char message[JMSG_LENGTH_MAX + 64];
    if (!decodeJpeg(data, out.rgb, out.width, out.height, message, sizeof message))
        throw fileError(path, std::string("corrupt JPEG data (") + message + ")");
    return out;
}

bool startsWith(const std::string& data, const unsigned char* signature, std::size_t size)
{
    // The length is compared first, so a file shorter than the signature is never read past its
    // end.
    return data.size() >= size && std::memcmp(data.data(), signature, size) == 0;
}

// PNG bytes collected in memory. A failure to grow the buffer is turned
// into a libpng error (a longjmp) outside any C++ frame with destructors.
struct PngSink {
    // Borrowed from the caller, which keeps whatever was written even when encoding fails.
    std::vector<uint8_t>* bytes;
    bool failed = false;
};

void appendToSink(png_structp png, png_bytep data, png_size_t size)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->bytes->insert(sink->bytes->end(), data, data + size);
    } catch (...) {
        sink->failed = true;
    }
    if (sink->failed) png_error(png, "out of memory");
}

// Nothing to flush in memory, but a function must be given: with a null one libpng falls back to
// flushing the sink as if it were a FILE.
void flushSink(png_structp) {}

// Classic libpng writer (the simplified one has no 1-bit output). Kept
// free of C++ objects with destructors between setjmp and longjmp.
bool encodeRows(std::vector<uint8_t>& bytes, int width, int height, int bitDepth, int colorType,
                const uint8_t* rows, std::size_t stride, PngCompression compression)
{
    PngSink sink{&bytes};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both failures, because info stays null when png could not be created.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Any libpng error after this point, including the one raised by appendToSink, comes back here
    // and ends as a false result.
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
    // The stride only spaces the rows; libpng reads just the bytes the width needs. A 1-bit row of
    // 33 pixels uses 5 bytes even if the stride is 8.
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
    // Half the raw size is a starting guess that saves regrowing; the vector still grows if the
    // PNG turns out larger. A 1024 x 640 RGB image reserves 984064 bytes.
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

RgbImage readImage(const std::string& path)
{
    // The content decides the format, so a JPEG file named .png still reads.
    const std::string data = readWholeFile(path);
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    static const unsigned char jpegSignature[3] = {0xff, 0xd8, 0xff};
    if (startsWith(data, pngSignature, sizeof pngSignature)) return readPngData(path, data);
    if (startsWith(data, jpegSignature, sizeof jpegSignature)) return readJpegData(path, data);
    // An empty file matches neither signature and gets its own message here.
    if (data.empty()) throw fileError(path, "the file is empty");
    throw fileError(path, "not a PNG or JPEG image");
}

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

// Differs from encodePng in passing the path, so that an encoding error names the file.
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
    // A set bit is white and the high bit of a byte is the leftmost pixel, which is how
    // runHalftone's rows are laid out.
    writeBytes(path, encodeRowsOrThrow(width, height, 1, PNG_COLOR_TYPE_GRAY, bits, std::size_t(stride),
                                       PngCompression::kSmall, path));
}

GreyImage toGrey(const RgbImage& image)
{
    GreyImage out(image.width, image.height);
    const uint8_t* p = image.rgb.data();
    uint8_t* grey = out.grey.data();
    for (std::size_t i = 0; i < out.grey.size(); ++i, p += 3)
        grey[i] = uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
    return out;
}

RgbImage toRgb(const GreyImage& image)
{
    RgbImage out(image.width, image.height);
    const uint8_t* grey = image.grey.data();
    uint8_t* p = out.rgb.data();
    for (std::size_t i = 0; i < image.grey.size(); ++i, p += 3) p[0] = p[1] = p[2] = grey[i];
    return out;
}

}  // namespace plvtool
