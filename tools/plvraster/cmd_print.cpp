// plvraster print CARD [options]
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "print_job.h"

namespace plvtool {

void addPrintCommand(CLI::App& app, Context& context)
{
    struct State {
        std::string card;
        std::string out;
        PrintOptions options;
    };
    // The card, the output path and all print options are bound by reference, so the callback
    // shares ownership to keep them valid during parsing.
    auto state = std::make_shared<State>();
    CLI::App* command = app.add_subcommand("print", "Make the five panels of a card, with previews and a manifest");
    command->add_option("CARD", state->card, "Card image, PNG or JPEG, 1024 x 640")->required();
    command->add_option("--out", state->out, "Output directory (default: out/<card name>)");
    addPrintOptions(*command, state->options);
    command->callback([state, &context] {
        // Only the last extension is removed: cards/front.png goes to out/front. Cards of the same
        // name from different directories therefore share a default output directory.
        const std::string out = state->out.empty()
                                    ? (std::filesystem::path("out") / std::filesystem::path(state->card).stem()).string()
                                    : state->out;
        // The same resolved files build the engine and are passed on to printCard.
        const EngineFiles files = resolveFiles(state->options, context);
        CardEngine engine(files);
        const PrintReport report = printCard(engine, state->card, out, state->options, files, Threads::kSeveral);
        std::fputs(summarize(state->card, report).c_str(), stdout);
    });
}

}  // namespace plvtool
