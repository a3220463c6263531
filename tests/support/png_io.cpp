/*
 * Moves RGB and grey images between memory and PNG files through libpng's simplified API, and
 * copies pixels between images. PLV_TEST_WITHOUT_PNG picks one of two builds; left undefined it
 * counts as 0 and libpng is used. Without libpng, reads and writes throw, so callers ask
 * pngAvailable() first. Pasting and running commands work in both builds.
 */
#include "support/png_io.h"

#if !PLV_TEST_WITHOUT_PNG
#include <png.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace plvtest {

#if PLV_TEST_WITHOUT_PNG

bool pngAvailable() { return false; }
RgbImage readPng(const std::string& path) { throw std::runtime_error("no PNG support in this test build: " + path); }
void writePng(const std::string& path, const RgbImage&) {
    throw std::runtime_error("no PNG support in this test build: " + path);
}
void writeGreyPng(const std::string& path, int, int, const uint8_t*) {
    throw std::runtime_error("no PNG support in this test build: " + path);
}

#else

bool pngAvailable() { return true; }

namespace {
struct FileCloser {
    void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
}  // namespace

RgbImage readPng(const std::string& path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        throw std::runtime_error("cannot read PNG " + path + ": " + img.message);
    // Set before PNG_IMAGE_SIZE, which computes the buffer size from it: a 2 x 2 image needs 12
    // bytes as RGB.
    img.format = PNG_FORMAT_RGB;
    RgbImage out;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.rgb.resize(PNG_IMAGE_SIZE(img));
    // RGB output has no alpha, so libpng blends transparent pixels onto this colour; with a null
    // background it would blend them onto the zeroed buffer, giving black.
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&img, &white, out.rgb.data(), 0, nullptr)) {
        png_image_free(&img);
        throw std::runtime_error("cannot decode PNG " + path + ": " + img.message);
    }
    return out;
}

// A row stride of 0 means rows without padding, so `data` must hold width x height x channels
// bytes; nothing here checks that.
static void writeWithFormat(const std::string& path, int width, int height, const uint8_t* data, png_uint_32 format) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(width);
    img.height = static_cast<png_uint_32>(height);
    img.format = format;
    if (!png_image_write_to_file(&img, path.c_str(), 0, data, 0, nullptr))
        throw std::runtime_error("cannot write PNG " + path + ": " + img.message);
}

void writePng(const std::string& path, const RgbImage& image) {
    writeWithFormat(path, image.width, image.height, image.rgb.data(), PNG_FORMAT_RGB);
}

void writeGreyPng(const std::string& path, int width, int height, const uint8_t* grey) {
    writeWithFormat(path, width, height, grey, PNG_FORMAT_GRAY);
}

#endif  // PLV_TEST_WITHOUT_PNG

void paste(RgbImage& dst, const RgbImage& src, int x, int y) {
    for (int sy = 0; sy < src.height; ++sy) {
        const int dy = y + sy;
        if (dy < 0 || dy >= dst.height) continue;
        for (int sx = 0; sx < src.width; ++sx) {
            // With x = -1, source column 0 is skipped and column 1 lands in column 0.
            const int dx = x + sx;
            if (dx < 0 || dx >= dst.width) continue;
            for (int c = 0; c < 3; ++c)
                dst.rgb[(static_cast<std::size_t>(dy) * dst.width + dx) * 3 + c] =
                    src.rgb[(static_cast<std::size_t>(sy) * src.width + sx) * 3 + c];
        }
    }
}

// A non-zero exit status and a shell that cannot start both give false.
bool runCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace plvtest
