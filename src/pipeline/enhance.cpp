// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

void CNewRaster::enhance(const int16_t*, int16_t*, int) {}
