// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

int CNewRaster::readLUTS() { return 0; }
