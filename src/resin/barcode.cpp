// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

void CNewRaster::findCodeMask(const uint8_t*, uint8_t, uint8_t*) {}
void CNewRaster::columnRun(const uint8_t*, int, int, int*, int*) {}
void CNewRaster::rowRun(const uint8_t*, int, int, int*, int*) {}
void CNewRaster::measureColumnBar(const uint8_t*, int, int, int*, int*, int*, int*) {}
void CNewRaster::measureRowBar(const uint8_t*, int, int, int*, int*, int*, int*) {}
