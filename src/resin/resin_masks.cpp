// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

void CNewRaster::findResinMasks(const uint8_t*, uint8_t, uint8_t*, uint8_t*) {}
