#include "lookup/lut_kernels.h"

#include <cstddef>
#include <cstring>

#include "engine/numeric.h"
#include "engine/kernel_form.h"

#if PLV_X86_FORMS
#include <immintrin.h>
#endif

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

// A level map that climbs (or falls) by the same step from each byte value
// to the next, in the 16-bit arithmetic of the plane: levels[v] is
// base + v * step modulo 2^16 for every v. The fixed mapping is one
// (16320, step -64); a loaded table may be one too.
struct LevelLine {
    bool straight = false;
    uint16_t base = 0;
    uint16_t step = 0;
};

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

#if PLV_X86_FORMS
// Sixteen pixels a step. The bytes of three-byte pixels are picked out
// with byte shuffles from four 16-byte loads (pixels 0-3, 4-7, 8-11,
// 12-15); the last of them reads 4 bytes past the 48 of the sixteen pixels,
// which the callers leave room for. The loads start at the pixel, not at
// the byte picked, so the byte offset must be 0, 1 or 2.
constexpr std::size_t kStep = 16;
constexpr std::size_t kThreeByteSlack = 2;  // whole pixels beyond the step that the loads may touch

PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m256i loadPixelQuads(const uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}

// Shuffle control taking byte `offset` of four three-byte pixels into
// lanes of `width` bytes (2 or 4) starting at lane `first`, zero elsewhere.
PLV_TARGET_AVX2 __m256i pickControl(int offset, int width, int first) {
    alignas(16) int8_t control[16];
    for (int b = 0; b < 16; ++b) control[b] = -128;
    for (int k = 0; k < 4; ++k) control[width * (first + k)] = static_cast<int8_t>(offset + 3 * k);
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(control)));
}

// Sixteen bytes as 16-bit words, in pixel order.
PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m256i threeByteWords(const uint8_t* p, __m256i pickLow, __m256i pickHigh) {
    const __m256i low = _mm256_shuffle_epi8(loadPixelQuads(p), pickLow);         // pixels 0-3 | 4-7
    const __m256i high = _mm256_shuffle_epi8(loadPixelQuads(p + 24), pickHigh);  // pixels 8-11 | 12-15
    return _mm256_permute4x64_epi64(_mm256_or_si256(low, high), 0xD8);
}

PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m256i lineLevels(__m256i v, __m256i base, __m256i step) {
    return _mm256_add_epi16(base, _mm256_mullo_epi16(v, step));
}

PLV_TARGET_AVX2 PLV_KERNEL_INLINE void store16(int16_t* d, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}

// Returns the first pixel it left for the plain loop.
PLV_TARGET_AVX2 std::size_t lineLevelsAvx2(const uint8_t* image, int16_t* plane, std::size_t pixels, int byteOffset,
                                           bool onePerPixel, const LevelLine& line) {
    const __m256i base = _mm256_set1_epi16(static_cast<short>(line.base));
    const __m256i step = _mm256_set1_epi16(static_cast<short>(line.step));
    std::size_t i = 0;
    if (onePerPixel) {
        const uint8_t* src = image + byteOffset;
        for (; i + kStep <= pixels; i += kStep) {
            const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
            store16(plane + i, lineLevels(v, base, step));
        }
    } else {
        const __m256i pickLow = pickControl(byteOffset, 2, 0);
        const __m256i pickHigh = pickControl(byteOffset, 2, 4);
        for (; i + kStep + kThreeByteSlack <= pixels; i += kStep)
            store16(plane + i, lineLevels(threeByteWords(image + 3 * i, pickLow, pickHigh), base, step));
    }
    return i;
}
#endif  // PLV_X86_FORMS

}  // namespace

KernelForm lookupForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

void lookupPlane(const uint8_t* image, int16_t* plane, int width, int height, int byteOffset, bool onePerPixel,
                 const int16_t* levels, KernelForm ceiling) {
    if (width <= 0 || height <= 0) return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const uint8_t* src = image + byteOffset;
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
