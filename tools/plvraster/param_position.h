// Where the reading of a process parameter file stops: the file is taken
// as the engine's reader takes it (white-space-separated items, names and
// keywords of at most 99 characters, numbers as formatted input reads
// them), so that a failure can be shown with its line and item.
#ifndef PLVRASTER_TOOL_PARAM_POSITION_H
#define PLVRASTER_TOOL_PARAM_POSITION_H

#include <optional>
#include <string>

namespace plvtool {

struct ParamStop {
    int line = 0;          // 1-based line of the item that did not read
    int item = 0;          // 1-based position of that item on its line
    std::string expected;  // what the reader wanted there, e.g. "the 4th kernel weight of C"
    std::string found;     // the text there, empty at the end of the file
    bool endOfFile = false;
};

// The first item that does not read, or nothing when the whole file reads.
std::optional<ParamStop> findParamStop(const std::string& content);

// "line 171, item 5 (the 3rd kernel weight of Y): found "abc""
std::string describe(const ParamStop& stop);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_PARAM_POSITION_H
