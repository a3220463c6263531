// The tool's version (the project's).
#ifndef PLVRASTER_TOOL_VERSION_H
#define PLVRASTER_TOOL_VERSION_H

namespace plvtool {

const char* toolVersion();

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_VERSION_H
