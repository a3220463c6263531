// The lookup stage of every panel: one byte of each pixel becomes a plane
// level through a loaded table or the fixed mapping.
#include <cstddef>

#include "engine/CNewRaster.h"
#include "engine/platform.h"
#include "lookup/lut_kernels.h"
#include "pipeline/stage_kernels.h"

namespace plv {

namespace {

// The fewest rows a band of the lookup is given.
constexpr int kLookupBandRows = 32;

}  // namespace

// A negative `table` selects the fixed mapping and ignores `cardRemap`. The result keeps the
// `image` pointer, so the pixels must stay valid until lookupCard has read them.
PanelLookup cardLookup(const CNewRaster& engine, const uint8_t* image, int byteOffset, bool onePerPixel, int table,
                       bool cardRemap) {
    PanelLookup lookup{image, byteOffset, onePerPixel, {}};
    if (table < 0) {
        buildDefaultLevelMap(lookup.levels);
        return lookup;
    }
    WrinkleRemap remap;
    // Both the caller and the engine must ask for the remap; otherwise each byte indexes the table
    // directly and the coefficients go unread.
    remap.active = cardRemap && engine.wrinkleActive;
    remap.coefA = engine.wrinkleCoefA;
    remap.coefB = engine.wrinkleCoefB;
    remap.coefC = engine.wrinkleCoefC;
    remap.floor = engine.wrinkleFloor;
    remap.knee = engine.wrinkleKnee;
    // With coefA 0, coefB 1, coefC 20, floor 30 and knee 50, byte 5 gives 25 and is raised to
    // entry 30, byte 40 reads entry 60, and byte 50 stays at 50.
    buildLevelMap(engine.colorLut[table], remap, lookup.levels);
    return lookup;
}

// In row bands: a pixel's level depends on its own byte alone.
void lookupCard(CNewRaster& engine, const PanelLookup& lookup, int16_t* plane) {
    const int width = engine.cardWidth;
    const int height = engine.cardHeight;
    if (width <= 0 || height <= 0) return;
    const RowBands bands = engine.rowBands(height, kLookupBandRows);
    const KernelForm ceiling = engine.formCeiling();
    const std::size_t pixelBytes = lookup.onePerPixel ? 1 : 3;
    bands.run([&](int b) {
        const BandRows rows = bands.rows(b, height);
        // Widened before multiplying, so a large card cannot overflow int. At width 100, a band
        // from row 32 starts at plane element 3200 and, with three bytes per pixel, image byte
        // 9600.
        const std::size_t first = static_cast<std::size_t>(rows.begin) * static_cast<std::size_t>(width);
        // `byteOffset` is passed on separately because lookupPlane adds it itself.
        lookupPlane(lookup.image + first * pixelBytes, plane + first, width, rows.end - rows.begin, lookup.byteOffset,
                    lookup.onePerPixel, lookup.levels, ceiling);
    });
}

}  // namespace plv

void CNewRaster::applyLUT(const uint8_t* image, int16_t* plane, int byteOffset, int table, bool onePerPixel,
                          float coefA, float coefB, float coefC, float floor, float knee, bool wrinkle) {
    try {
        // Checked before `colorLut` is indexed; the throw lands in the handler below, leaving
        // `plane` unwritten. Negative tables are refused here, unlike in cardLookup.
        if (table < 0 || table >= plv::kLutTables) throw false;
        plv::WrinkleRemap remap;
        remap.active = wrinkle;
        remap.coefA = coefA;
        remap.coefB = coefB;
        remap.coefC = coefC;
        remap.floor = floor;
        remap.knee = knee;
        plv::PanelLookup lookup{image, byteOffset, onePerPixel, {}};
        plv::buildLevelMap(colorLut[table], remap, lookup.levels);
        plv::lookupCard(*this, lookup, plane);
    } catch (...) {
        trace("CNewRaster::applyLUT - Exception: %ld\n", plv::lastErrorCode());
    }
}

void CNewRaster::applyDefaultLUT(const uint8_t* image, int16_t* plane, int byteOffset, bool onePerPixel) {
    try {
        // Table -1 takes the fixed mapping: byte 100 becomes 155 * 64 = 9920.
        plv::lookupCard(*this, plv::cardLookup(*this, image, byteOffset, onePerPixel, -1, false), plane);
    } catch (...) {
        trace("CNewRaster::applyDefaultLUT - Exception: %ld\n", plv::lastErrorCode());
    }
}
