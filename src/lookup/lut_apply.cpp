// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

void CNewRaster::applyLUT(const uint8_t*, int16_t*, int, int, bool, float, float, float, float, float, bool) {}
void CNewRaster::applyDefaultLUT(const uint8_t*, int16_t*, int, bool) {}
