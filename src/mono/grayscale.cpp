// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

int CNewRaster::ImageGrayScale(uint8_t*, int, int, int, int, int16_t, int16_t, uint32_t) { return 0; }
uint8_t CNewRaster::greyLum(const uint8_t*) { return 0; }
uint8_t CNewRaster::brightness(uint8_t v, int16_t) { return v; }
uint8_t CNewRaster::contrast(uint8_t v, int32_t) { return v; }
void CNewRaster::pixelLinerize(uint8_t*, uint8_t, uint8_t) {}
uint8_t CNewRaster::pixelIdeal(const uint8_t*) { return 0; }
uint8_t CNewRaster::pixelBlkWht1(const uint8_t*, uint8_t, bool) { return 0; }
void CNewRaster::burkesThis2(uint8_t, uint8_t, uint8_t*, int) {}
void CNewRaster::burkesThis1a(int, uint8_t*, int) {}
void CNewRaster::burkesNext2(uint8_t, uint8_t, uint8_t*, int, int) {}
void CNewRaster::burkesNext1a(int, uint8_t*, int, int) {}
