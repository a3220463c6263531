// The lookup stage of every panel: one byte of each pixel becomes a plane
// level through a loaded table or the fixed mapping.
#include <cstddef>

#include "engine/CNewRaster.h"
#include "engine/platform.h"
#include "lookup/lut_kernels.h"

namespace {

// The fewest rows a band of the lookup is given.
constexpr int kLookupBandRows = 32;

// The card's pixels through the level map, in row bands: a pixel's level
// depends on its own byte alone.
void lookupInBands(CNewRaster& engine, const uint8_t* image, int16_t* plane, int byteOffset, bool onePerPixel,
                   const int16_t* levels) {
    const int width = engine.cardWidth;
    const int height = engine.cardHeight;
    if (width <= 0 || height <= 0) return;
    const plv::RowBands bands = engine.rowBands(height, kLookupBandRows);
    const plv::KernelForm ceiling = engine.formCeiling();
    const std::size_t pixelBytes = onePerPixel ? 1 : 3;
    bands.run([&](int b) {
        const plv::BandRows rows = bands.rows(b, height);
        const std::size_t first = static_cast<std::size_t>(rows.begin) * static_cast<std::size_t>(width);
        plv::lookupPlane(image + first * pixelBytes, plane + first, width, rows.end - rows.begin, byteOffset,
                         onePerPixel, levels, ceiling);
    });
}

}  // namespace

void CNewRaster::applyLUT(const uint8_t* image, int16_t* plane, int byteOffset, int table, bool onePerPixel,
                          float coefA, float coefB, float coefC, float floor, float knee, bool wrinkle) {
    try {
        if (table < 0 || table >= plv::kLutTables) throw false;
        plv::WrinkleRemap remap;
        remap.active = wrinkle;
        remap.coefA = coefA;
        remap.coefB = coefB;
        remap.coefC = coefC;
        remap.floor = floor;
        remap.knee = knee;
        int16_t levels[plv::kByteValues];
        plv::buildLevelMap(colorLut[table], remap, levels);
        lookupInBands(*this, image, plane, byteOffset, onePerPixel, levels);
    } catch (...) {
        trace("CNewRaster::applyLUT - Exception: %ld\n", plv::lastErrorCode());
    }
}

void CNewRaster::applyDefaultLUT(const uint8_t* image, int16_t* plane, int byteOffset, bool onePerPixel) {
    try {
        int16_t levels[plv::kByteValues];
        plv::buildDefaultLevelMap(levels);
        lookupInBands(*this, image, plane, byteOffset, onePerPixel, levels);
    } catch (...) {
        trace("CNewRaster::applyDefaultLUT - Exception: %ld\n", plv::lastErrorCode());
    }
}
