#include "commands.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include "version.h"

namespace plvtool {

namespace {

// The help as the tool shows it: --help-all (which the manual page is made
// from) keeps each command's examples, and -q/-v do not announce that
// they exclude each other (the error says so when both are given).
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_expanded(const CLI::App* sub) const override
    {
        std::string out = CLI::Formatter::make_expanded(sub);
        const std::string footer = sub->get_footer();
        if (footer.empty()) return out;
        std::string indented = "  ";
        for (char c : footer) {
            indented += c;
            if (c == '\n') indented += "  ";
        }
        // Before the blank line that ends the command's block.
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out + "\n" + indented + "\n\n";
    }

    std::string make_option_opts(const CLI::Option* option) const override
    {
        std::string out = CLI::Formatter::make_option_opts(option);
        const std::size_t excludes = out.find(" Excludes:");
        if (excludes != std::string::npos) out.erase(excludes);
        return out;
    }
};

}  // namespace

// A card passes through many working planes of a megabyte or two. By
// default the C library maps each one fresh from the kernel and unmaps it
// when freed, so every card faults in some twenty megabytes of new pages:
// a quarter of its time, spent in the kernel where batch workers queue on
// one another. Keeping freed memory in the process (it stays at the peak
// of one card per worker) reuses the pages instead.
void keepFreedMemory()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // the largest the library allows
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
}

std::unique_ptr<CLI::App> makeApp(Context& context)
{
    auto app = std::make_unique<CLI::App>(
        "plvraster: card images in, printer panel files and previews out.\n"
        "Start with: plvraster print data/sample-card.png --out out/sample",
        "plvraster");
    app->formatter(std::make_shared<HelpFormatter>());
    app->set_version_flag("--version", std::string("plvraster ") + toolVersion());
    // Every command's help in one text, for the manual page.
    app->set_help_all_flag("--help-all", "Print the help of every command");
    app->footer(
        "Exit status: 0 success, 1 runtime error (a bad file, a failed write, a refused card), 2 usage error "
        "(a wrong command line);\nprint and batch stopped by SIGHUP, SIGINT or SIGTERM exit 129, 130 or 143.\n"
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
