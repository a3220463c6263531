// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

int CNewRaster::rasterize2(const uint8_t*, const uint8_t*, float*, uint8_t**, uint8_t**, uint8_t**, uint32_t*, uint32_t) { return 0; }
