// Where the shipped data (lookup files, process parameter file, sample
// card) is found: an explicit directory, next to the executable in the
// build tree, or in the installation's share directory.
#ifndef PLVRASTER_TOOL_DATA_FILES_H
#define PLVRASTER_TOOL_DATA_FILES_H

#include <string>

namespace plvtool {

// The data directory. `explicitDir` (from --data-dir) wins when not empty;
// it must then hold the data. Throws ToolError when none is found.
std::string findDataDir(const std::string& explicitDir, const char* argv0);

// `given` when not empty, otherwise the shipped `name` in the data
// directory (looked up only then).
std::string dataFileOr(const std::string& given, const std::string& name, const std::string& explicitDir,
                       const char* argv0);

// Path of the running executable (argv0 as a fallback).
std::string executablePath(const char* argv0);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_DATA_FILES_H
