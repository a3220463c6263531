// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

void CNewRaster::thermalSmear(const int16_t*, int16_t*, double, double, double, double, double) {}
