// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

int CNewRaster::Rasterize1(uint8_t*, float*, uint8_t**, uint8_t**, uint32_t*, uint8_t, uint8_t*, uint8_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t*, uint32_t*) { return 0; }
