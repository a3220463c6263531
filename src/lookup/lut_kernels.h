// The lookup stage as plain functions: an image byte becomes a 16-bit
// plane level through a table of 256 levels. The level of a byte depends
// on the byte alone, so every caller first reduces its table (and the
// wrinkle remap, which only bends the index) to one level per byte value,
// and the pass over the card is a single table lookup per pixel.
#ifndef PLVRASTER_LOOKUP_LUT_KERNELS_H
#define PLVRASTER_LOOKUP_LUT_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "engine/kernel_form.h"

namespace plv {

constexpr int kByteValues = 256;

// The fixed mapping of the overlay and resin black panels: a white byte
// (255) gives no ink, a black one (0) gives 16320.
constexpr int kDefaultLevelStep = 64;

// The wrinkle remap lifts the darkest bytes of a card at risk of film
// wrinkling toward lighter table entries. Below the knee a byte v is
// looked up at (v * coefA + coefB) * v + coefC, never below the floor;
// the curve is evaluated in single precision, as the printer tuned it.
struct WrinkleRemap {
    bool active = false;
    float coefA = 1.0f;
    float coefB = 0.0f;
    float coefC = 0.0f;
    float floor = 0.0f;
    float knee = 0.0f;
};

// The table index a byte is looked up at, always within 0..255: the remap
// of settings far outside the tuned range would otherwise leave the table.
int lookupIndex(uint8_t v, const WrinkleRemap& remap);

// A table entry as a plane level: truncated toward zero (saturating, so
// huge, infinite and NaN entries stay defined) and kept to its low 16 bits.
int16_t entryLevel(double entry);

// One level per byte value: `table` read through the remap.
void buildLevelMap(const double* table, const WrinkleRemap& remap, int16_t* levels);
// One level per byte value for the fixed mapping (255 - v) x 64.
void buildDefaultLevelMap(int16_t* levels);

// Fills plane[width * y + x] with levels[v] for every pixel, v being the
// byte at `byteOffset` of the pixel: image[i + byteOffset] with one byte
// per pixel, image[3 * i + byteOffset] with three. Rows follow each other
// without padding. Rows top to bottom, each left to right.
//
// lookupPlaneReference is the plain form, one pixel at a time; lookupPlane
// gives the same plane with the vector form where the processor has one
// and `ceiling` permits it, and computes the levels instead of reading
// them where the level map is a straight line (as the fixed mapping is).
void lookupPlaneReference(const uint8_t* image, int16_t* plane, int width, int height, int byteOffset,
                          bool onePerPixel, const int16_t* levels);
void lookupPlane(const uint8_t* image, int16_t* plane, int width, int height, int byteOffset, bool onePerPixel,
                 const int16_t* levels, KernelForm ceiling = loadedFormCeiling());
KernelForm lookupForm(KernelForm ceiling);

// A level map that climbs (or falls) by the same step from each byte value
// to the next, in the 16-bit arithmetic of the plane: levels[v] is
// base + v * step modulo 2^16 for every v. The fixed mapping is one
// (16320, step -64); a loaded table may be one too.
struct LevelLine {
    bool straight = false;
    uint16_t base = 0;
    uint16_t step = 0;
};

// The AVX2 form for a straight level map (x86/lut_kernels_avx2.cpp);
// returns the first pixel it left for the portable loop.
std::size_t lineLevelsAvx2(const uint8_t* image, int16_t* plane, std::size_t pixels, int byteOffset, bool onePerPixel,
                           const LevelLine& line);

// The AVX-512 form for any level map (x86/lut_kernels_avx512.cpp): the byte
// of pixel i is src[i] (one per pixel) or src[3 * i]; it does every pixel,
// reading nothing past the last pixel's byte, and returns their count.
std::size_t tableLevelsAvx512(const uint8_t* src, int16_t* plane, std::size_t pixels, bool onePerPixel,
                              const int16_t* levels);

}  // namespace plv

#endif  // PLVRASTER_LOOKUP_LUT_KERNELS_H
