// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

bool CNewRaster::convertK(int16_t*, uint8_t*, int32_t, float*) { return false; }
bool CNewRaster::set_pixel(uint8_t*, int, int, int, uint32_t*, float*) { return false; }
