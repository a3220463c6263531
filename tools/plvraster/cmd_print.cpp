// plvraster print CARD [options]
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "output_set.h"
#include "print_job.h"
#include "reporting.h"
#include "stop_signals.h"

namespace plvtool {

void addPrintCommand(CLI::App& app, Context& context)
{
    struct State {
        std::string card;
        std::string out;
        PrintOptions options;
    };
    // Shared with the callback, because the options fill it during parsing, after this function
    // has returned.
    auto state = std::make_shared<State>();
    CLI::App* command = app.add_subcommand("print", "Make the five panels of a card, with previews and a manifest");
    command->add_option("CARD", state->card, "Card image, PNG or JPEG, 1024 x 640")->required();
    command->add_option("--out", state->out, "Output directory (default: out/<card name>, in letters, digits, -_.)");
    addPrintOptions(*command, state->options);
    addOutputOptions(*command, context);
    setExamples(*command, "plvraster print data/sample-card.png --out out/sample",
                "plvraster print card.jpg --fit --black dye --no-preview --json");
    command->callback([state, command, &context] {
        // An --out that is given is used as it stands; only the default is built from the card's
        // name, below "out" in the current directory.
        const std::string out = state->out.empty()
                                    ? (std::filesystem::path("out") / cardFolderName(state->card)).string()
                                    : state->out;
        // Options are resolved before the engine exists, so a mistake in them ends the command
        // before any printing starts.
        const RunSetup setup = prepareRun(*command, state->options, context);
        for (const std::string& warning : setup.warnings) warn(context, warning);
        catchStopSignals();
        // Only Stopped is handled here; other errors leave the callback as exceptions. The engine
        // lives inside the block, so it is already destroyed when the handler prints its message.
        try {
            CardEngine engine(setup.files);
            const PrintReport report = printCard(engine, state->card, out, setup, Threads::kSeveral);
            note(context, "engine threads for the card: " + std::to_string(engine.engine().threads()) +
                              ", the processors the run may use");
            // The report is printed before the late stop is looked at, so a finished card is
            // reported in either case.
            if (context.output.json)
                printJson(summaryJson(state->card, report));
            else
                printSummary(context, summarize(state->card, report));
            // A stop that came after the last point it could take effect:
            // the card is complete, and the run still says it was stopped.
            if (stopSignal()) context.exitCode = stoppedExitCode();
        } catch (const Stopped&) {
            // The card's files went with it; an earlier card in `out` is as it was.
            std::fprintf(stderr, "plvraster: %s: stopped by %s; nothing was written to %s\n",
                         shown(state->card).c_str(), stopSignalName(), shown(out).c_str());
            // The same code as for a stop after completion, so a caller sees one exit code for
            // both and tells them apart by the output.
            context.exitCode = stoppedExitCode();
        }
    });
}

}  // namespace plvtool
