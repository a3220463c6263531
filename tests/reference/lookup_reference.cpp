// The plain lookup: one pixel at a time, the form the fast ones are held to.
#include <cstddef>

#include "lookup/lut_kernels.h"

namespace plv {

void lookupPlaneReference(const uint8_t* image, int16_t* plane, int width, int height, int byteOffset,
                          bool onePerPixel, const int16_t* levels) {
    if (width <= 0 || height <= 0) return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const uint8_t* src = image + byteOffset;
    const std::size_t stride = onePerPixel ? 1 : 3;
    for (std::size_t i = 0; i < pixels; ++i) plane[i] = levels[src[stride * i]];
}

}  // namespace plv
