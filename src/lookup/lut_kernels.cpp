#include "lookup/lut_kernels.h"

#include <cstddef>

#include "engine/numeric.h"

namespace plv {

int lookupIndex(uint8_t v, const WrinkleRemap& remap) {
    const float fv = static_cast<float>(v);
    if (!remap.active || !(remap.knee > fv)) return v;
    // Each product and sum rounded to single precision, in this order.
    float q = fv * remap.coefA;
    q = q + remap.coefB;
    q = q * fv;
    q = q + remap.coefC;
    const int index = q > remap.floor ? truncToInt(q) : truncToInt(remap.floor);
    return index < 0 ? 0 : (index > kByteValues - 1 ? kByteValues - 1 : index);
}

int16_t entryLevel(double entry) {
    const uint32_t bits = static_cast<uint32_t>(truncToInt(entry));
    return static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFFu));
}

void buildLevelMap(const double* table, const WrinkleRemap& remap, int16_t* levels) {
    for (int v = 0; v < kByteValues; ++v) levels[v] = entryLevel(table[lookupIndex(static_cast<uint8_t>(v), remap)]);
}

void buildDefaultLevelMap(int16_t* levels) {
    for (int v = 0; v < kByteValues; ++v) levels[v] = static_cast<int16_t>((255 - v) * kDefaultLevelStep);
}

void lookupPlane(const uint8_t* image, int16_t* plane, int width, int height, int byteOffset, bool onePerPixel,
                 const int16_t* levels) {
    if (width <= 0 || height <= 0) return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const uint8_t* src = image + byteOffset;
    if (onePerPixel) {
        for (std::size_t i = 0; i < pixels; ++i) plane[i] = levels[src[i]];
    } else {
        for (std::size_t i = 0; i < pixels; ++i) plane[i] = levels[src[3 * i]];
    }
}

}  // namespace plv
