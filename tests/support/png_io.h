// Reading and writing PNG files in tests (fixtures made by real code
// generators, debugging dumps).
#ifndef PLVRASTER_TESTS_SUPPORT_PNG_IO_H
#define PLVRASTER_TESTS_SUPPORT_PNG_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace plvtest {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // three bytes per pixel, rows without padding
};

// False in a test build without the PNG library (a cross build): the tests
// that read files made by real generators then skip (PLV_SKIP_WITHOUT_PNG).
bool pngAvailable();
#define PLV_SKIP_WITHOUT_PNG() \
    if (!::plvtest::pngAvailable()) GTEST_SKIP() << "this test build reads no PNG files"

// Any 8-bit or 16-bit PNG (grey, palette, RGB, with alpha composited on
// white) as RGB. Throws std::runtime_error when the file cannot be read.
RgbImage readPng(const std::string& path);
void writePng(const std::string& path, const RgbImage& image);
void writeGreyPng(const std::string& path, int width, int height, const uint8_t* grey);

// Pastes `src` into `dst` with its top-left corner at (x, y), clipped.
void paste(RgbImage& dst, const RgbImage& src, int x, int y);

// Runs a shell command (a code generator) and reports whether it succeeded.
bool runCommand(const std::string& command);

}  // namespace plvtest

#endif  // PLVRASTER_TESTS_SUPPORT_PNG_IO_H
