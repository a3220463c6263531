// The tool's one error type: a message that already names the file and the
// problem, printed as one line by main().
#ifndef PLVRASTER_TOOL_ERRORS_H
#define PLVRASTER_TOOL_ERRORS_H

#include <stdexcept>
#include <string>

namespace plvtool {

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// "FILE: problem"
inline ToolError fileError(const std::string& path, const std::string& problem)
{
    return ToolError(path + ": " + problem);
}

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_ERRORS_H
