// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

double CNewRaster::wrinkleScore(const uint8_t*) { return 0.0; }
void CNewRaster::setWrinkleValues(double) {}
