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
// `shellSetup`, when given, runs in the same shell first (a `ulimit`, say).
ToolRun runTool(const std::vector<std::string>& args, const std::string& workDir,
                const std::string& shellSetup = "");

// The tool started in the background, to be signalled while it runs.
class RunningTool {
public:
    // `ignored`: signals the tool starts with set to be ignored, as nohup
    // or a script's background job leaves them.
    RunningTool(const std::vector<std::string>& args, const std::string& workDir,
                const std::vector<int>& ignored = {});
    ~RunningTool();  // kills and reaps it if still running
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;
    void signal(int number);
    // Waits for it to end; exitCode is 128 + the signal when one ended it.
    ToolRun wait();

private:
    int pid_ = -1;
    std::string outPath_;
    std::string errPath_;
};

// The shipped sample card in the source tree.
std::string sampleCard();
std::string dataFile(const std::string& name);

}  // namespace plvtest

#endif  // PLVRASTER_TESTS_TOOL_TOOL_RUNNER_H
