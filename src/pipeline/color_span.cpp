// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

int CNewRaster::findColorSpan(const uint8_t*, uint32_t*, uint32_t*, int32_t) { return 1; }
