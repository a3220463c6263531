/*
 * Runs the tool through the shell on behalf of tests: words are quoted into one command line, both
 * output streams go to files in a temporary directory, and these are read back once std::system
 * returns.
 */
#include "tool_runner.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/fixtures.h"

namespace plvtest {

namespace {

std::string quoted(const std::string& word)
{
    std::string out = "'";
    for (char c : word) {
        // Single quotes cannot be escaped inside single quotes, so the string is closed and
        // reopened around one: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const std::string& workDir)
{
    TempDir capture;
    std::string command = "cd " + quoted(workDir) + " && " + quoted(PLVRASTER_TOOL_PATH);
    for (const std::string& a : args) command += " " + quoted(a);
    command += " >" + quoted(capture.file("out")) + " 2>" + quoted(capture.file("err")) + " </dev/null";
    const int status = std::system(command.c_str());
    ToolRun run;
    // -1 stands for a shell that did not exit normally; a failed cd shows up as the shell's own
    // nonzero code.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(capture.file("out"));
    run.err = readFile(capture.file("err"));
    return run;
}

std::string dataFile(const std::string& name) { return std::string(PLV_SOURCE_DIR) + "/data/" + name; }
std::string sampleCard() { return dataFile("sample-card.png"); }

}  // namespace plvtest
