// Wrinkle score and compensation. A large area that takes a heavy load of
// one dye wrinkles the ribbon; such cards get their darkest input bytes
// lifted before the colour lookups.
#include "pipeline/wrinkle.h"

#include <algorithm>
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "engine/kernel_form.h"

namespace plv {

std::size_t wrinkleBlockMapBytes(int width, int height) {
    if (width < kWrinkleBlockSize || height < kWrinkleBlockSize) return 0;
    return static_cast<std::size_t>(width / kWrinkleBlockSize) * static_cast<std::size_t>(height / kWrinkleBlockSize) *
           kWrinkleColourBytes;
}

namespace {

// Dark bytes of one block, per colour byte, counted the plain way: per
// position of a block row, added over its 32 rows (at most 32, so a byte
// holds it), then the positions of each colour byte (period 3) added up.
void countDarkPortable(const uint8_t* block, std::size_t stride, uint8_t lastDark, int count[kWrinkleColourBytes]) {
    uint8_t dark[kWrinkleBlockRowBytes] = {};
    for (int r = 0; r < kWrinkleBlockSize; ++r) {
        const uint8_t* row = block + static_cast<std::size_t>(r) * stride;
        for (int k = 0; k < kWrinkleBlockRowBytes; ++k) dark[k] = static_cast<uint8_t>(dark[k] + (row[k] <= lastDark));
    }
    for (int c = 0; c < kWrinkleColourBytes; ++c) count[c] = 0;
    for (int k = 0; k < kWrinkleBlockRowBytes; k += kWrinkleColourBytes) {
        count[0] += dark[k];
        count[1] += dark[k + 1];
        count[2] += dark[k + 2];
    }
}

}  // namespace

KernelForm darkBlockMapsForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

void darkBlockMaps(const uint8_t* image, int width, int height, int threshold, uint8_t* maps, KernelForm ceiling,
                   const RowBands& bands) {
    const std::size_t total = wrinkleBlockMapBytes(width, height);
    if (total == 0) return;
    if (threshold <= 0) {  // no byte lies below it
        std::memset(maps, 0, total);
        return;
    }
    const int blockColumns = width / kWrinkleBlockSize;
    const int blockRows = height / kWrinkleBlockSize;
    const std::size_t blocks = static_cast<std::size_t>(blockColumns) * blockRows;
    const std::size_t stride = static_cast<std::size_t>(width) * kWrinkleColourBytes;
    // A byte is dark when it is below the threshold, that is, at most this.
    const uint8_t lastDark = static_cast<uint8_t>(threshold > 255 ? 255 : threshold - 1);
    void (*countDark)(const uint8_t*, std::size_t, uint8_t, int*) = countDarkPortable;
#if PLV_X86_FORMS
    if (darkBlockMapsForm(ceiling) == KernelForm::Avx2) countDark = countDarkAvx2;
#else
    (void)ceiling;
#endif

    // A block's counts are its own: the block rows are shared out as they are.
    bands.run([&](int band) {
        const BandRows rows = bands.rows(band, blockRows);
        for (int by = rows.begin; by < rows.end; ++by) {
            const uint8_t* blockTop = image + static_cast<std::size_t>(by) * kWrinkleBlockSize * stride;
            for (int bx = 0; bx < blockColumns; ++bx) {
                int count[kWrinkleColourBytes];
                countDark(blockTop + static_cast<std::size_t>(bx) * kWrinkleBlockRowBytes, stride, lastDark, count);
                const std::size_t at = static_cast<std::size_t>(by) * blockColumns + bx;
                for (int c = 0; c < kWrinkleColourBytes; ++c)
                    maps[c * blocks + at] = count[c] >= kWrinkleDarkPixels ? 1 : 0;
            }
        }
    });
}

int largestDarkSquare(const uint8_t* map, int blockColumns, int blockRows) {
    const auto dark = [&](int bx, int by) { return map[static_cast<std::size_t>(by) * blockColumns + bx] != 0; };
    int best = 0;
    for (int by = 0; by + 1 < blockRows; ++by) {
        for (int bx = 0; bx + 1 < blockColumns; ++bx) {
            if (!dark(bx, by)) continue;
            // Grow the square by its new right column and bottom row while
            // they are dark; a square that reaches the last block row or
            // column stops there, counting the edge it has just checked.
            int s = 1;
            int side;
            for (;;) {
                bool all = true;
                for (int d = 0; d <= s && all; ++d) all = dark(bx + s, by + d) && dark(bx + d, by + s);
                if (!all) {
                    side = s;
                    break;
                }
                if (bx + s < blockColumns - 1 && by + s < blockRows - 1) {
                    ++s;
                    continue;
                }
                side = s + 1;
                break;
            }
            best = std::max(best, side);
        }
    }
    return best;
}

int wrinkleSquareSide(const uint8_t* image, int width, int height, int threshold, uint8_t* maps, int& bestBlocks,
                      KernelForm ceiling, const RowBands& bands) {
    if (wrinkleBlockMapBytes(width, height) == 0) return bestBlocks * kWrinkleBlockSize;
    darkBlockMaps(image, width, height, threshold, maps, ceiling, bands);
    const int blockColumns = width / kWrinkleBlockSize;
    const int blockRows = height / kWrinkleBlockSize;
    const std::size_t blocks = static_cast<std::size_t>(blockColumns) * blockRows;
    for (int c = 0; c < kWrinkleColourBytes; ++c)
        bestBlocks = std::max(bestBlocks, largestDarkSquare(maps + c * blocks, blockColumns, blockRows));
    return bestBlocks * kWrinkleBlockSize;
}

WrinkleValues wrinkleValuesFor(double score, double sizeThreshold, double appliedScale, double xFactor) {
    if (!(score > sizeThreshold)) return WrinkleValues{0.0f, 1.0f, 0.0f, 0.0f, 0.0f, false};
    // The floor and knee are worked out in double precision and kept as
    // floats; the coefficients are single-precision throughout, so that the
    // curve meets the identity at the knee exactly as the printer's does.
    const float floorLevel = static_cast<float>((1.0 - appliedScale) * 255.0 + 0.5);
    const float knee = static_cast<float>(xFactor * 2.0 * static_cast<double>(floorLevel));
    WrinkleValues v;
    v.coefA = floorLevel / (knee * knee);
    v.coefB = 1.0f - (floorLevel / knee) * 2.0f;
    v.coefC = floorLevel;
    v.knee = knee;
    v.floor = floorLevel;
    v.active = true;
    return v;
}

}  // namespace plv

namespace {

// The fewest block rows (of 32 image rows) a band of the maps is given.
constexpr int kWrinkleBandBlockRows = 2;

}  // namespace

double CNewRaster::wrinkleScore(const uint8_t* image) {
    // A missing block map is the caller's failure: it reaches the caller's
    // own catch-all.
    const std::size_t bytes = plv::wrinkleBlockMapBytes(cardWidth, cardHeight);
    plv::EngineBytes maps(*this, bytes, plv::OnNoMemory::Throw);
    int bestBlocks = 0;
    try {
        plv::wrinkleSquareSide(image, cardWidth, cardHeight, plv::truncToInt(WrinkleDarkThreshold), maps.get(),
                               bestBlocks, formCeiling(),
                               rowBands(cardHeight / plv::kWrinkleBlockSize, kWrinkleBandBlockRows));
    } catch (...) {
        trace("CNewRaster::wrinkleScore - Exception: %ld\n", plv::lastErrorCode());
    }
    return static_cast<double>(bestBlocks) * plv::kWrinkleBlockSize;
}

void CNewRaster::setWrinkleValues(double score) {
    const plv::WrinkleValues v =
        plv::wrinkleValuesFor(score, WrinkleSizeThreshold, WrinkleAppliedScale, WrinkleXfactor);
    wrinkleCoefA = v.coefA;
    wrinkleCoefB = v.coefB;
    wrinkleCoefC = v.coefC;
    wrinkleKnee = v.knee;
    wrinkleFloor = v.floor;
    wrinkleActive = v.active;
}
