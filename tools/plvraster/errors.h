// The tool's one error type: a message that already names the file and the
// problem, printed as one line by main().
#ifndef PLVRASTER_TOOL_ERRORS_H
#define PLVRASTER_TOOL_ERRORS_H

#include <stdexcept>
#include <string>

#include "text_shown.h"

namespace plvtool {

// The exit codes, as the neighbouring image tools use them.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the work could not be done: a bad file, a failed write
constexpr int kExitUsage = 2;    // the command line itself is wrong

class ToolError : public std::runtime_error {
public:
    // The message is kept as it will be shown: a NUL byte or a terminal
    // control byte from a file or a file name must neither cut the line
    // short nor reach the terminal.
    explicit ToolError(const std::string& message) : std::runtime_error(shown(message)) {}
};

// "FILE: problem"
inline ToolError fileError(const std::string& path, const std::string& problem)
{
    return ToolError(path + ": " + problem);
}

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_ERRORS_H
