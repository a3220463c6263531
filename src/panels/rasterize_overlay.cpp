// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

int CNewRaster::RasterizeO(const uint8_t*, float*, uint8_t**, uint32_t*, uint8_t, uint32_t) { return 0; }
int CNewRaster::rasterizeO(const uint8_t*, float*, uint8_t**, uint32_t*, uint8_t, uint32_t) { return 0; }
