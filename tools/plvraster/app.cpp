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
    app->require_subcommand(1);
    app->fallthrough();
    app->add_option("--data-dir", context.dataDir,
                    "Directory with the shipped default.params, color.lut and black.lut");
    addPrintCommand(*app, context);
    addBatchCommand(*app, context);
    addDecodeCommand(*app, context);
    addParamsCommand(*app, context);
    addMonoCommands(*app, context);
    addTuneCommand(*app, context);
    return app;
}

}  // namespace plvtool
