// The command-line tool's image loading (PNG through libpng, JPEG through
// libjpeg) on arbitrary files: every input either loads or is refused with
// the tool's error, never a crash or an overrun.
#include <exception>

#include "fuzz_support.h"
#include "image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = plvfuzz::writeTemp("image", data, size);
    try {
        const plvtool::RgbImage image = plvtool::readImage(path);
        // Touch every byte, so an image shorter than its header says shows.
        unsigned sum = 0;
        for (uint8_t b : image.rgb) sum += b;
        if (image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) __builtin_trap();
        (void)sum;
    } catch (const std::exception&) {
    }
    return 0;
}
