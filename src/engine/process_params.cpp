// Placeholder until this stage is built.
#include "engine/CNewRaster.h"

int CNewRaster::WriteProcessParams(const char*) { return 0; }
bool CNewRaster::ReadProcessParams(const char*) { return false; }
