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

// Names the lookup files to `engine` and loads them. A missing file gets
// a plain message; otherwise throws ToolError "FILE: <the library's
// message>" naming the file the library complained about. The engine's
// message sink is replaced for the call.
void loadLookupFiles(CNewRaster& engine, const std::string& colorLut, const std::string& blackLut);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_PARAM_CHECK_H
