// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

void CNewRaster::pixelBlendUnsharp(int16_t*, double, double) {}
void CNewRaster::blur3x3(const int16_t*, int16_t*) {}
void CNewRaster::dotScreen(const int16_t*, int16_t*) {}
