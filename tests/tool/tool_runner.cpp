/*
 * Runs the command-line tool for tests in two ways and hands back its exit code and both output
 * streams as a ToolRun. runTool builds one shell command, waits for it and reads the captured
 * files. RunningTool forks and execs without a shell, so that pid_ is the tool itself and signals
 * reach it directly; wait() collects the result, and the destructor ends a tool that was not
 * waited for and removes the files.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>

#include "support/fixtures.h"

#if defined(__SANITIZE_ADDRESS__)
// The font library that the input stage's PDF and SVG drawing loads keeps
// its caches for the life of the process and never frees them; tests that
// load templates in this process would otherwise fail the leak check.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif

namespace plvtest {

namespace {

// Single quotes keep the shell from expanding anything; a quote inside the word closes, escapes
// and reopens them, so it's becomes 'it'\''s'. An empty word becomes '' and still counts as an
// argument.
std::string quoted(const std::string& word)
{
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const std::string& workDir, const std::string& shellSetup)
{
    TempDir capture;
    // shellSetup goes in unquoted, being shell code itself. exec puts the tool in the shell's
    // place, so limits set there carry over and the status is the tool's own.
    std::string command = "cd " + quoted(workDir) + " && " + (shellSetup.empty() ? "" : shellSetup + "; ") +
                          "exec " + quoted(PLVRASTER_TOOL_PATH);
    for (const std::string& a : args) command += " " + quoted(a);
    command += " >" + quoted(capture.file("out")) + " 2>" + quoted(capture.file("err")) + " </dev/null";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(capture.file("out"));
    run.err = readFile(capture.file("err"));
    return run;
}

RunningTool::RunningTool(const std::vector<std::string>& args, const std::string& workDir,
                         const std::vector<int>& ignored)
{
    const std::string capture = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                "/plv-running-" + std::to_string(getpid()) + "-";
    static int count = 0;
    outPath_ = capture + std::to_string(++count) + ".out";
    errPath_ = capture + std::to_string(count) + ".err";
    std::vector<std::string> words = {PLVRASTER_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, which must not change before execv. It is built
    // before fork so that the child need not allocate.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Held back from the child's first moment until it ignores them, so
    // that one sent at once is not taken before the child is ready.
    sigset_t held, before;
    sigemptyset(&held);
    for (int number : ignored) sigaddset(&held, number);
    sigprocmask(SIG_BLOCK, &held, &before);
    pid_ = fork();
    if (pid_ != 0) sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid_ == 0) {
        if (chdir(workDir.c_str()) != 0) _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int number : ignored) ::signal(number, SIG_IGN);
        // Ignoring first discards a held signal that is already pending. The mask is then restored
        // because it survives execv, as SIG_IGN does.
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
}

RunningTool::~RunningTool()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
}

void RunningTool::signal(int number)
{
    if (pid_ > 0) kill(pid_, number);
}

ToolRun RunningTool::wait()
{
    ToolRun run;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        // Forgetting the reaped pid keeps signal() and the destructor off a number the system may
        // have given to another process.
        pid_ = -1;
    }
    run.out = readFile(outPath_);
    run.err = readFile(errPath_);
    return run;
}

std::string dataFile(const std::string& name) { return std::string(PLV_SOURCE_DIR) + "/data/" + name; }
std::string sampleCard() { return dataFile("sample-card.png"); }

}  // namespace plvtest
