// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

void CNewRaster::refineResinMask(const uint8_t*, uint8_t*, uint8_t*) {}
void CNewRaster::eraseShape(int, int, uint8_t*, int, int32_t, int32_t) {}
