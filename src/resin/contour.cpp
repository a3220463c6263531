// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

TraceResult CNewRaster::traceShape(int, int, const uint8_t*, const uint8_t*, int, int, uint8_t*) { return TraceResult{0, 0, 0}; }
void CNewRaster::visitContourPixel(int, int, const uint8_t*, const uint8_t*, int, int, uint8_t*, int32_t*, int32_t*) {}
