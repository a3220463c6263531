// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

int CNewRaster::codeTextureScore(const uint8_t*, int, int, int, int, int32_t*) { return 0; }
bool CNewRaster::isUniformBox(const uint8_t*, int, int, int, int, uint8_t) { return true; }
CodeBox CNewRaster::growUniformBox(const uint8_t*, int, int, int, uint8_t) { return CodeBox{0, 0, 0, 0}; }
void CNewRaster::findTwoDimensionalCodes(uint8_t*, uint8_t*) {}
