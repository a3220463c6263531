// plvraster: the command-line tool over the engine.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>


#include "commands.h"
#include "errors.h"

namespace {


// The command the words on the line reached: the deepest one selected.
CLI::App* reachedCommand(CLI::App& app)
{
    CLI::App* command = &app;
    for (std::vector<CLI::App*> chosen = command->get_subcommands(); !chosen.empty();
         chosen = command->get_subcommands())
        command = chosen.front();
    return command;
}

std::string commandPath(const CLI::App& command)
{
    std::string path;
    for (const CLI::App* at = &command; at; at = at->get_parent())
        path = path.empty() ? at->get_name() : at->get_name() + " " + path;
    return path;
}

// A usage error as the neighbouring tools report one: what is wrong, then
// where to look, each line with the tool's name, and exit code 2. A word
// that names no command is called that, not a missing command.
int usageError(CLI::App& app, const CLI::ParseError& error)
{
    CLI::App* command = reachedCommand(app);
    const std::string path = commandPath(*command);
    std::string problem = error.what();
    const std::size_t words = problem.find("expected: ");
    if (dynamic_cast<const CLI::ExtrasError*>(&error) && words != std::string::npos) {
        // Name the first word no option took, as the other tools do.
        std::string extra = problem.substr(words + 10);
        extra = extra.substr(0, extra.find(' '));
        problem = (extra.size() > 1 && extra[0] == '-' ? "unknown option `" : "unexpected argument `") + extra + "`";
    }
    if (command->get_require_subcommand_min() > 0 && command->get_subcommands().empty()) {
        std::string names;
        for (const CLI::App* sub : command->get_subcommands([](CLI::App*) { return true; }))
            names += (names.empty() ? "" : ", ") + sub->get_name();
        // Words no command took may have been passed up to a parent.
        std::string unknown;
        for (const CLI::App* at = command; at && unknown.empty(); at = at->get_parent())
            for (const std::string& word : at->remaining())
                if (!word.empty()) {
                    unknown = word;
                    break;
                }
        if (unknown.empty())
            problem = "a command is needed: " + names;
        else if (unknown[0] == '-')
            problem = "unknown option `" + unknown + "`; a command is needed first: " + names;
        else
            problem = "unknown command `" + unknown + "`; the commands are " + names;
    }
    const std::string where = command == &app ? "" : path.substr(app.get_name().size() + 1) + ": ";
    std::fprintf(stderr, "plvraster: %s%s\nplvraster: see `%s --help`\n", where.c_str(),
                 plvtool::shown(problem).c_str(), path.c_str());
    return plvtool::kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    plvtool::keepFreedMemory();
    plvtool::Context context;
    context.argv0 = argc > 0 ? argv[0] : "plvraster";
    std::unique_ptr<CLI::App> app = plvtool::makeApp(context);
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end the parse the same way, with success.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app->exit(e);
        return usageError(*app, e);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plvraster: %s\n", plvtool::shown(e.what()).c_str());
        return plvtool::kExitFailure;
    } catch (...) {
        // Still one line and a failure, whatever was thrown.
        std::fprintf(stderr, "plvraster: an unexpected internal failure\n");
        return plvtool::kExitFailure;
    }
    return context.exitCode;
}
