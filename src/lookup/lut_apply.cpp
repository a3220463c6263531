// The lookup stage of every panel: one byte of each pixel becomes a plane
// level through a loaded table or the fixed mapping.
#include "engine/CNewRaster.h"
#include "engine/platform.h"
#include "lookup/lut_kernels.h"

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
        plv::lookupPlane(image, plane, cardWidth, cardHeight, byteOffset, onePerPixel, levels, formCeiling());
    } catch (...) {
        trace("CNewRaster::applyLUT - Exception: %ld\n", plv::lastErrorCode());
    }
}

void CNewRaster::applyDefaultLUT(const uint8_t* image, int16_t* plane, int byteOffset, bool onePerPixel) {
    try {
        int16_t levels[plv::kByteValues];
        plv::buildDefaultLevelMap(levels);
        plv::lookupPlane(image, plane, cardWidth, cardHeight, byteOffset, onePerPixel, levels, formCeiling());
    } catch (...) {
        trace("CNewRaster::applyDefaultLUT - Exception: %ld\n", plv::lastErrorCode());
    }
}
