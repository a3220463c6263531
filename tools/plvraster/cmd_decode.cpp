// plvraster decode PANEL.bin [--png OUT] [--csv OUT] [--shift N]
#include <cstdio>
#include <sstream>

#include "commands.h"
#include "errors.h"
#include "image_io.h"
#include "output_file.h"
#include "panel_reading.h"
#include "pipeline/panel_format.h"
#include "preview.h"
#include "reporting.h"

namespace plvtool {

namespace {

// Per line record: the image column it holds, then the dot count and the
// load value of each of the eight sub-planes.
std::string panelCsv(const plv::DecodedPanel& panel)
{
    std::ostringstream out;
    out << "line,column";
    for (int p = 0; p < plv::kSubPlanes; ++p) out << ",dots" << p;
    for (int p = 0; p < plv::kSubPlanes; ++p) out << ",load" << p;
    out << "\n";
    for (std::size_t line = 0; line < panel.dotCount.size(); ++line) {
        out << line << "," << (plv::kPanelColumns - 1 - int(line));
        // All the dot counts first and then all the load values, in the order of the header built
        // above; change the two together.
        for (int p = 0; p < plv::kSubPlanes; ++p) out << "," << panel.dotCount[line][p];
        for (int p = 0; p < plv::kSubPlanes; ++p) out << "," << panel.loadValue[line][p];
        out << "\n";
    }
    return out.str();
}

}  // namespace

void addDecodeCommand(CLI::App& app, Context& context)
{
    // Lives on the heap because the parser fills it and the callback reads it after this function
    // has returned; the callback's copy of the pointer keeps it alive.
    struct State {
        std::string panel;
        std::string png;
        std::string csv;
        // Must match the offset the panel was packed with. With another one, an intact panel can
        // be reported as inconsistent.
        int shift = 0;
    };
    auto state = std::make_shared<State>();
    CLI::App* command = app.add_subcommand("decode", "Read a panel file back: its level image and per-line dot data");
    command->add_option("PANEL", state->panel, "Panel file of 786432 bytes")->required();
    command->add_option("--png", state->png, "Write the level image (ink as darkness) to this PNG");
    command->add_option("--csv", state->csv, "Write per line the dot counts and load values of the 8 sub-planes");
    // The offsets print takes, negative ones included.
    command->add_option("--shift", state->shift, "Vertical offset the panel was packed with (-32..32)")
        ->check(CLI::Range(-plv::kMaxYOffset, plv::kMaxYOffset))
        ->capture_default_str();
    addOutputOptions(*command, context);
    setExamples(*command, "plvraster decode out/sample/black.bin --png black-levels.png",
                "plvraster decode out/card/yellow.bin --shift -8 --csv yellow.csv --json");
    command->callback([state, &context] {
        const std::string data = readWholeFile(state->panel);
        // Called before the size is checked, because its problem text is what words the message
        // for a wrong size. The panel in the result is used only after both checks below have
        // passed.
        const PanelReading reading =
            readPanel(reinterpret_cast<const uint8_t*>(data.data()), data.size(), state->shift);
        // The size test has to come first: its problem text only completes the phrase "the file
        // is", while the other problems are passed on as they stand.
        if (data.size() != std::size_t(plv::kPanelBytes)) throw fileError(state->panel, "the file is " + reading.problem);
        // Problems reported this way end the command before anything is written. Inconsistent dots
        // are handled apart, through panel.consistent, and do not stop the output.
        if (!reading.problem.empty()) throw fileError(state->panel, reading.problem);
        const plv::DecodedPanel& panel = reading.panel;
        // The pictures of an inconsistent panel are still written: they
        // show where the dots went wrong.
        if (!state->png.empty()) writeGreyPng(state->png, levelPicture(panel.level));
        if (!state->csv.empty()) writeTextAtomic(state->csv, panelCsv(panel));
        if (context.output.json) {
            // Goes out for an inconsistent panel as well, so a script can read the flag and the
            // numbers. A picture or table that was not asked for is null rather than an empty
            // path.
            printJson({{"panel", state->panel},
                       {"shift", state->shift},
                       {"consistent", panel.consistent},
                       {"inked_pixels", reading.inkedPixels},
                       {"pixels", panel.level.size()},
                       {"mean_level", reading.meanLevel},
                       {"png", state->png.empty() ? nlohmann::json(nullptr) : nlohmann::json(state->png)},
                       {"csv", state->csv.empty() ? nlohmann::json(nullptr) : nlohmann::json(state->csv)}});
        } else {
            // Only the fixed text and the numbers pass through this buffer. The path, which can be
            // of any length, is put in front as a string, so a long one is not cut.
            char line[256];
            std::snprintf(line, sizeof line, ": %s panel, %zu of %zu pixels with ink, mean level %.2f of 127\n",
                          panel.consistent ? "consistent" : "inconsistent", reading.inkedPixels, panel.level.size(),
                          reading.meanLevel);
            std::string text = state->panel + line;
            if (!state->png.empty()) text += "  level image: " + state->png + "\n";
            if (!state->csv.empty()) text += "  line data:   " + state->csv + "\n";
            printSummary(context, text);
        }
        // A panel the packing cannot have made is a failure, not a result:
        // a script must not send it to a printer.
        if (!panel.consistent) {
            // On standard error, so that with --json the standard output still holds nothing but
            // the document.
            std::fprintf(stderr,
                         "plvraster: %s: the dots are not a panel packed with offset %d (a damaged file, another "
                         "offset, or not a panel)\n",
                         shown(state->panel).c_str(), state->shift);
            // Sets the code instead of throwing, as the files and the summary have already been
            // written and are meant to stay.
            context.exitCode = kExitFailure;
        }
    });
}

}  // namespace plvtool
