// Reading a process parameter file into an engine with a clear error.
#ifndef PLVRASTER_TOOL_PARAM_CHECK_H
#define PLVRASTER_TOOL_PARAM_CHECK_H

#include <string>

#include "engine/CNewRaster.h"

namespace plvtool {

// Reads `path` into `engine`. On failure throws ToolError "PATH: <the
// library's message>; reading stopped at line L, item I (...)". The
// engine's message sink is replaced for the call.
void loadParams(CNewRaster& engine, const std::string& path);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_PARAM_CHECK_H
