// Runs the built plvraster binary and captures what it says.
#ifndef PLVRASTER_TESTS_TOOL_TOOL_RUNNER_H
#define PLVRASTER_TESTS_TOOL_TOOL_RUNNER_H

#include <string>
#include <vector>

namespace plvtest {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the tool with `args` (each passed as one word) in `workDir`.
ToolRun runTool(const std::vector<std::string>& args, const std::string& workDir);

// The shipped sample card in the source tree.
std::string sampleCard();
std::string dataFile(const std::string& name);

}  // namespace plvtest

#endif  // PLVRASTER_TESTS_TOOL_TOOL_RUNNER_H
