// plvraster: the command-line tool over the engine.
#include <cstdio>
#include <exception>

#include "commands.h"
#include "errors.h"

int main(int argc, char** argv)
{
    plvtool::Context context;
    context.argv0 = argc > 0 ? argv[0] : "plvraster";
    std::unique_ptr<CLI::App> app = plvtool::makeApp(context);
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app->exit(e);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plvraster: %s\n", e.what());
        return 1;
    }
    return context.exitCode;
}
