// plvraster lut check FILE [--black]
#include "commands.h"
#include "errors.h"
#include "lut_check.h"
#include "reporting.h"

namespace plvtool {

// The lut command only groups others and has no action of its own; the work hangs on its check
// subcommand.
void addLutCommand(CLI::App& app, Context& context)
{
    CLI::App* lut = app.add_subcommand("lut", "Lookup files: check one before it goes to the engine");
    // Exactly one subcommand must be given, so a bare "plvraster lut" is refused by the parser
    // instead of quietly doing nothing.
    lut->require_subcommand(1);
    setExamples(*lut, "plvraster lut check my-color.lut", "plvraster lut check --black my-black.lut");

    struct State {
        std::string file;
        // Without the flag the file is read as a colour lookup file; the kind is not detected from
        // its contents.
        bool black = false;
    };
    auto state = std::make_shared<State>();
    CLI::App* check = lut->add_subcommand(
        "check", "Check a lookup file: 256 lines, the numbers each needs, levels within 0..16383, the curve");
    check->add_option("FILE", state->file, "Lookup file")->required();
    check->add_flag("--black", state->black, "The file is a black lookup file (one level a line), not a colour one");
    addOutputOptions(*check, context);
    setExamples(*check, "plvraster lut check data/color.lut", "plvraster lut check --black my-black.lut --json");
    check->callback([state, &context] {
        const LutReport report = checkLutFile(state->file, state->black ? LutKind::kBlack : LutKind::kColour);
        // The findings are reported before the result and in both output forms, so --json does not
        // hide them.
        reportFindings(context, state->file, report.findings, true);
        if (context.output.json)
            printJson(lutReportJson(state->file, report));
        else
            printSummary(context, lutSummary(state->file, report) + "\n");
        // Only a refused file changes the exit code; findings that do not lead to a refusal are
        // reported and the command still succeeds.
        if (report.refused()) context.exitCode = kExitFailure;
    });
}

}  // namespace plvtool
