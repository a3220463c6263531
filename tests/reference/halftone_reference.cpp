#include <cstddef>

#include "mono/halftone_kernels.h"

namespace plv {
namespace mono {

// The darkness rule as written, one pixel at a time: the reference the
// dither is tested against.
void ditherRowsReference(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width, int rows) {
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = image + static_cast<std::size_t>(inStride) * y + 3 * static_cast<std::size_t>(x);
            const int k = ((255 - px[1]) * 59 + (255 - px[2]) * 30 + (255 - px[0]) * 11) / 100;
            uint8_t& byte = output[static_cast<std::size_t>(outStride) * y + x / 8];
            const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
            if (k == 255) byte &= static_cast<uint8_t>(~bit);
            else if (k == 0) byte |= bit;
            else if (k < kHalftoneMatrix[x % 8][y % 8]) byte |= bit;
            else byte &= static_cast<uint8_t>(~bit);
        }
}

}  // namespace mono
}  // namespace plv
