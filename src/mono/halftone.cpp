// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

uint8_t* CNewRaster::HalfToneMono(const uint8_t*, int32_t, int32_t, uint32_t*) { return nullptr; }
int CNewRaster::imageHalfTone(const uint8_t*, int, uint8_t*, int, int, int) { return 1; }
int CNewRaster::Convert1BPPTo1Byte(const uint8_t*, uint32_t, uint8_t**, uint32_t*, uint32_t) { return 0; }
