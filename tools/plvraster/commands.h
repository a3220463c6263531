// The tool's commands. Each one registers itself on the CLI11 application
// and runs from its callback; failures are thrown as ToolError.
#ifndef PLVRASTER_TOOL_COMMANDS_H
#define PLVRASTER_TOOL_COMMANDS_H

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace plvtool {

// -q, -v and --json of the command that runs.
struct Output {
    bool quiet = false;
    bool verbose = false;
    bool json = false;
};

struct Context {
    const char* argv0 = nullptr;
    std::string dataDir;  // --data-dir, empty for the usual places
    int exitCode = 0;
    Output output;
};

void addPrintCommand(CLI::App& app, Context& context);
void addBatchCommand(CLI::App& app, Context& context);
void addDecodeCommand(CLI::App& app, Context& context);
void addParamsCommand(CLI::App& app, Context& context);
void addMonoCommands(CLI::App& app, Context& context);
void addTuneCommand(CLI::App& app, Context& context);
void addLutCommand(CLI::App& app, Context& context);

// Has the C library keep freed memory for the next card (main calls it
// first; a benchmark of the tool's steps does too).
void keepFreedMemory();

// Builds the whole application (used by main and by the tests).
std::unique_ptr<CLI::App> makeApp(Context& context);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_COMMANDS_H
