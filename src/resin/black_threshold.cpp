// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

void CNewRaster::localBlackThreshold(const uint8_t*, uint8_t*) {}
void CNewRaster::blockHistogram(const uint8_t*, int, int, int, uint32_t*) {}
