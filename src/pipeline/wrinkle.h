// The wrinkle risk of a card: the largest square of it that is dark in one
// colour byte, that is, an area taking a heavy load of one dye.
#ifndef PLVRASTER_PIPELINE_WRINKLE_H
#define PLVRASTER_PIPELINE_WRINKLE_H

#include <cstddef>
#include <cstdint>
#include "engine/kernel_form.h"
#include "engine/row_bands.h"

namespace plv {

// The card is judged in blocks of this many pixels square; a block is dark
// when at least half of its pixels are dark in one colour byte.
constexpr int kWrinkleBlockSize = 32;
constexpr int kWrinkleDarkPixels = kWrinkleBlockSize * kWrinkleBlockSize / 2;
constexpr int kWrinkleColourBytes = 3;
constexpr int kWrinkleBlockRowBytes = kWrinkleBlockSize * kWrinkleColourBytes;  // one row of a block

// Bytes needed for the three block maps (one per colour byte) of a card.
std::size_t wrinkleBlockMapBytes(int width, int height);

// Fills the three block maps, map c at c x BW x BH, block (bx, by) at
// by x BW + bx, with 1 for a block whose byte c is below `threshold` in at
// least kWrinkleDarkPixels pixels, else 0. Image rows are 3 x width bytes.
// With `ceiling` a vector form is used where the processor has one; every
// form gives the same maps; `bands` share the block rows out.
void darkBlockMaps(const uint8_t* image, int width, int height, int threshold, uint8_t* maps,
                   KernelForm ceiling = loadedFormCeiling(), const RowBands& bands = RowBands{});
// The form of the block maps that runs under `ceiling`.
KernelForm darkBlockMapsForm(KernelForm ceiling);
// The AVX2 form of one block's dark counts per colour byte
// (x86/wrinkle_avx2.cpp).
void countDarkAvx2(const uint8_t* block, std::size_t stride, uint8_t lastDark, int count[kWrinkleColourBytes]);

// Side, in blocks, of the largest square of dark blocks that grows from a
// top-left corner outside the last block row and column.
int largestDarkSquare(const uint8_t* map, int blockColumns, int blockRows);

// The wrinkle score: the side in pixels of the largest dark square of any
// colour byte. `maps` holds wrinkleBlockMapBytes(width, height) bytes.
// The running best, in blocks, is kept in `bestBlocks` as the maps are
// searched, so that a caller who stops early still knows it.
int wrinkleSquareSide(const uint8_t* image, int width, int height, int threshold, uint8_t* maps, int& bestBlocks,
                      KernelForm ceiling, const RowBands& bands = RowBands{});

// The card's wrinkle compensation: the remap that lifts dark input bytes
// below the knee to coefA x v^2 + coefB x v + coefC, never below the floor.
struct WrinkleValues {
    float coefA;
    float coefB;
    float coefC;
    float knee;
    float floor;
    bool active;
};

// Compensation on when the score exceeds `sizeThreshold`; off otherwise.
WrinkleValues wrinkleValuesFor(double score, double sizeThreshold, double appliedScale, double xFactor);

}  // namespace plv

#endif  // PLVRASTER_PIPELINE_WRINKLE_H
