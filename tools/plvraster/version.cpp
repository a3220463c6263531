/*
 * Hands out the version string the build defines, else 0.0.0.
 */
#include "version.h"

#ifndef PLVRASTER_TOOL_VERSION
#define PLVRASTER_TOOL_VERSION "0.0.0"
#endif

namespace plvtool {

const char* toolVersion() { return PLVRASTER_TOOL_VERSION; }

}  // namespace plvtool
