#include "lookup/lut_kernels.h"

#include <cstddef>
#include <cstring>

#include "engine/numeric.h"
#include "engine/kernel_form.h"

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

namespace {

LevelLine levelLine(const int16_t* levels) {
    LevelLine line;
    line.base = static_cast<uint16_t>(levels[0]);
    line.step = static_cast<uint16_t>(static_cast<uint16_t>(levels[1]) - line.base);
    for (int v = 0; v < kByteValues; ++v)
        if (static_cast<uint16_t>(levels[v]) != static_cast<uint16_t>(line.base + v * line.step)) return line;
    line.straight = true;
    return line;
}

struct TableLevel {
    const int16_t* levels;
    int16_t operator()(uint8_t v) const { return levels[v]; }
};

struct LineLevel {
    uint16_t base;
    uint16_t step;
    int16_t operator()(uint8_t v) const { return static_cast<int16_t>(static_cast<uint16_t>(base + v * step)); }
};

// Pixels from .. to - 1, one at a time; `stride` is the pixel's size.
template <typename Level>
void lookupPixels(const uint8_t* src, int16_t* plane, std::size_t from, std::size_t to, std::size_t stride,
                  Level level) {
    for (std::size_t i = from; i < to; ++i) plane[i] = level(src[stride * i]);
}

// A table lookup is three memory operations a pixel (the byte, the level,
// the store); eight levels gathered in a local block leave the store to
// one wide write, and the fixed pixel size keeps the byte reads to plain
// offsets. Gathering instructions were slower than this on the machines
// measured.
constexpr std::size_t kTableBlock = 8;

template <std::size_t kStride>
void tableLevels(const uint8_t* src, int16_t* plane, std::size_t pixels, const int16_t* levels) {
    std::size_t i = 0;
    for (; i + kTableBlock <= pixels; i += kTableBlock) {
        int16_t block[kTableBlock];
        for (std::size_t k = 0; k < kTableBlock; ++k) block[k] = levels[src[kStride * (i + k)]];
        std::memcpy(plane + i, block, sizeof block);
    }
    lookupPixels(src, plane, i, pixels, kStride, TableLevel{levels});
}

}  // namespace

KernelForm lookupForm(KernelForm ceiling) { return avx512OrAvx2OrPortable(ceiling); }

void lookupPlane(const uint8_t* image, int16_t* plane, int width, int height, int byteOffset, bool onePerPixel,
                 const int16_t* levels, KernelForm ceiling) {
    if (width <= 0 || height <= 0) return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const uint8_t* src = image + byteOffset;
#if PLV_X86_FORMS
    if (lookupForm(ceiling) == KernelForm::Avx512) {
        tableLevelsAvx512(src, plane, pixels, onePerPixel, levels);
        return;
    }
#endif
    const LevelLine line = levelLine(levels);
    if (!line.straight) {
        if (onePerPixel) {
            tableLevels<1>(src, plane, pixels, levels);
        } else {
            tableLevels<3>(src, plane, pixels, levels);
        }
        return;
    }
    std::size_t done = 0;
#if PLV_X86_FORMS
    if (lookupForm(ceiling) == KernelForm::Avx2 && (onePerPixel || (byteOffset >= 0 && byteOffset <= 2)))
        done = lineLevelsAvx2(image, plane, pixels, byteOffset, onePerPixel, line);
#else
    (void)ceiling;
#endif
    lookupPixels(src, plane, done, pixels, onePerPixel ? 1 : 3, LineLevel{line.base, line.step});
}

}  // namespace plv
