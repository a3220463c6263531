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
        for (int p = 0; p < plv::kSubPlanes; ++p) out << "," << panel.dotCount[line][p];
        for (int p = 0; p < plv::kSubPlanes; ++p) out << "," << panel.loadValue[line][p];
        out << "\n";
    }
    return out.str();
}

}  // namespace

void addDecodeCommand(CLI::App& app, Context&)
{
    struct State {
        std::string panel;
        std::string png;
        std::string csv;
        int shift = 0;
    };
    auto state = std::make_shared<State>();
    CLI::App* command = app.add_subcommand("decode", "Read a panel file back: its level image and per-line dot data");
    command->add_option("PANEL", state->panel, "Panel file of 786432 bytes")->required();
    command->add_option("--png", state->png, "Write the level image (ink as darkness) to this PNG");
    command->add_option("--csv", state->csv, "Write per line the dot counts and load values of the 8 sub-planes");
    command->add_option("--shift", state->shift, "Vertical offset the panel was packed with (0..32)")
        ->check(CLI::Range(0, plv::kMaxYOffset))
        ->capture_default_str();
    command->callback([state] {
        const std::string data = readWholeFile(state->panel);
        const PanelReading reading =
            readPanel(reinterpret_cast<const uint8_t*>(data.data()), data.size(), state->shift);
        if (data.size() != std::size_t(plv::kPanelBytes)) throw fileError(state->panel, "the file is " + reading.problem);
        if (!reading.problem.empty()) throw fileError(state->panel, reading.problem);
        const plv::DecodedPanel& panel = reading.panel;
        if (!state->png.empty()) writeGreyPng(state->png, levelPicture(panel.level));
        if (!state->csv.empty()) writeTextAtomic(state->csv, panelCsv(panel));
        std::printf("%s: %s panel, %zu of %zu pixels with ink, mean level %.2f of 127\n", state->panel.c_str(),
                    panel.consistent ? "consistent" : "INCONSISTENT", reading.inkedPixels, panel.level.size(),
                    reading.meanLevel);
        if (!state->png.empty()) std::printf("  level image: %s\n", state->png.c_str());
        if (!state->csv.empty()) std::printf("  line data:   %s\n", state->csv.c_str());
    });
}

}  // namespace plvtool
