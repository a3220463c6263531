#include "commands.h"
#include "version.h"

namespace plvtool {

std::unique_ptr<CLI::App> makeApp(Context& context)
{
    auto app = std::make_unique<CLI::App>(
        "plvraster: card images in, printer panel files and previews out.\n"
        "Start with: plvraster print data/sample-card.png --out out/sample",
        "plvraster");
    app->set_version_flag("--version", std::string("plvraster ") + toolVersion());
    // Every command's help in one text, for the manual page.
    app->set_help_all_flag("--help-all", "Print the help of every command");
    app->footer(
        "Exit status: 0 success, 1 runtime error (a bad file, a failed write, a refused card), 2 usage error "
        "(a wrong command line).\n"
        "Messages go to standard error, each starting with \"plvraster:\"; summaries to standard output.\n\n"
        "Examples:\n"
        "  plvraster print data/sample-card.png --out out/sample\n"
        "  plvraster batch cards/*.png --out out/cards --json");
    app->require_subcommand(1);
    app->fallthrough();
    app->add_option("--data-dir", context.dataDir,
                    "Directory with the shipped default.params, color.lut and black.lut");
    addPrintCommand(*app, context);
    addBatchCommand(*app, context);
    addDecodeCommand(*app, context);
    addParamsCommand(*app, context);
    addLutCommand(*app, context);
    addMonoCommands(*app, context);
    addTuneCommand(*app, context);
    return app;
}

}  // namespace plvtool
