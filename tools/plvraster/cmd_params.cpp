// plvraster params defaults|check FILE|show FILE
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "data_files.h"
#include "engine/CNewRaster.h"
#include "errors.h"
#include "output_file.h"
#include "param_check.h"
#include "param_lint.h"
#include "tune_values.h"
#include "reporting.h"

namespace plvtool {

namespace fs = std::filesystem;

namespace {

// Nine significant digits, without trailing zeros: 0.5 prints as 0.5 and a third as 0.333333333.
// Sign, digits, point and exponent stay far below the 64 characters.
std::string numberText(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// One value that differs, with a from the first file and b from the second.
struct ParamDifference {
    std::string name;  // "Y Scale", "M Kernel 3", "WrinkleXfactor"
    double a;
    double b;
};

// Every value the reader assigns, by the place it fills. NaN differs from
// everything but NaN.
std::vector<ParamDifference> paramDifferences(const CNewRaster& a, const CNewRaster& b)
{
    // Filled in a fixed order: the row values channel by channel, then the kernels channel by
    // channel, then the settings. Two runs on the same files therefore list the same lines in the
    // same order.
    std::vector<ParamDifference> out;
    auto compare = [&out](std::string name, double x, double y) {
        // NaN is unequal even to itself, so without the first test a NaN in both files would be
        // listed as a difference. The comparison is otherwise exact, with no tolerance, and 0
        // equals -0.
        const bool same = (std::isnan(x) && std::isnan(y)) || x == y;
        if (!same) out.push_back({std::move(name), x, y});
    };
    // Entry k is paired with kRowValueNames[k] by position alone. A change to the order in one
    // list must be made in the other, or differences appear under the wrong name.
    const double ChannelParams::*const rowFields[kRowValueCount] = {
        &ChannelParams::Scale, &ChannelParams::Bias, &ChannelParams::Sharp, &ChannelParams::Noise,
        &ChannelParams::Erosion, &ChannelParams::HGF, &ChannelParams::HLF, &ChannelParams::SGF,
        &ChannelParams::SLF, &ChannelParams::Spread};
    for (int c = 0; c < plv::kChannelCount; ++c)
        for (int k = 0; k < kRowValueCount; ++k)
            compare(std::string(plv::kChannelNames[c]) + " " + kRowValueNames[k], a.channelParams[c].*rowFields[k],
                    b.channelParams[c].*rowFields[k]);
    // Taps are numbered from 1 in the names, so Kernel[2] of channel M is reported as "M Kernel
    // 3". The table of the show command counts the same taps from 0.
    for (int c = 0; c < plv::kChannelCount; ++c)
        for (int k = 0; k < plv::kKernelTaps; ++k)
            compare(std::string(plv::kChannelNames[c]) + " Kernel " + std::to_string(k + 1),
                    a.channelParams[c].Kernel[k], b.channelParams[c].Kernel[k]);
    // Same pairing by position as the row fields, here with kSettingNames.
    const double CNewRaster::*const settings[kSettingCount] = {
        &CNewRaster::ParasiticResistance, &CNewRaster::WrinkleDarkThreshold, &CNewRaster::WrinkleSizeThreshold,
        &CNewRaster::WrinkleAppliedScale, &CNewRaster::WrinkleXfactor,       &CNewRaster::pixelBlendUnsharpRadius,
        &CNewRaster::pixelBlendUnsharpAmount};
    for (int s = 0; s < kSettingCount; ++s) compare(kSettingNames[s], a.*settings[s], b.*settings[s]);
    return out;
}

// Prints straight to stdout with %g, six significant digits, so it is a view for reading and not a
// form to load again.
void showTable(const CNewRaster& engine)
{
    std::printf("%-7s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "channel", "Scale", "Bias", "Sharp", "Noise",
                "Erosion", "HGF", "HLF", "SGF", "SLF", "Spread");
    // The widths repeat those of the header line, 7 for the name and 9 for each number. A column
    // added to one has to be added to the other to keep the table aligned.
    for (int c = 0; c < plv::kChannelCount; ++c) {
        const ChannelParams& r = engine.channelParams[c];
        std::printf("%-7s %9g %9g %9g %9g %9g %9g %9g %9g %9g %9g\n", plv::kChannelNames[c], r.Scale, r.Bias, r.Sharp,
                    r.Noise, r.Erosion, r.HGF, r.HLF, r.SGF, r.SLF, r.Spread);
    }
    std::printf("\n%-7s kernel taps 0..12\n", "channel");
    // The kernels get a table of their own, one line per channel, as their taps would not fit
    // beside the ten row values.
    for (int c = 0; c < plv::kChannelCount; ++c) {
        std::printf("%-7s", plv::kChannelNames[c]);
        for (int k = 0; k < plv::kKernelTaps; ++k) std::printf(" %7g", engine.channelParams[c].Kernel[k]);
        std::printf("\n");
    }
    std::printf("\nParasiticResistance     %g\nWrinkleDarkThreshold    %g\nWrinkleSizeThreshold    %g\n"
                "WrinkleAppliedScale     %g\nWrinkleXfactor          %g\npixelBlendUnsharpRadius %g\n"
                "pixelBlendUnsharpAmount %g\n",
                engine.ParasiticResistance, engine.WrinkleDarkThreshold, engine.WrinkleSizeThreshold,
                engine.WrinkleAppliedScale, engine.WrinkleXfactor, engine.pixelBlendUnsharpRadius,
                engine.pixelBlendUnsharpAmount);
}

}  // namespace

// The options and callbacks share their strings through shared pointers, since parsing happens
// after this function has returned.
void addParamsCommand(CLI::App& app, Context& context)
{
    CLI::App* params =
        app.add_subcommand("params", "Process parameter files: the defaults, check one, show one, compare two");
    // Exactly one of the subcommands must be named; a bare "params" is a usage error.
    params->require_subcommand(1);
    setExamples(*params, "plvraster params check my.params", "plvraster params diff data/default.params my.params");

    auto defaultsOut = std::make_shared<std::string>();
    CLI::App* defaults =
        params->add_subcommand("defaults", "Write the shipped default parameter file (to stdout or --out FILE)");
    defaults->add_option("--out", *defaultsOut, "Write to this file instead of stdout");
    setExamples(*defaults, "plvraster params defaults --out my.params", "plvraster params defaults | less");
    defaults->callback([defaultsOut, &context] {
        // The empty first argument means no file was given, so this is the shipped file from the
        // data directory, whatever else the command line holds.
        const std::string shipped = dataFileOr("", "default.params", context.dataDir, context.argv0);
        CNewRaster engine;
        loadParams(engine, shipped);
        // Written by the engine's own writer, so the file is in its format.
        const TemporaryFile temporary;
        if (!engine.WriteProcessParams(temporary.path().c_str()))
            throw fileError(temporary.path(), "the engine could not write the parameter file");
        // The whole text is in memory before stdout or the target is touched, so a failure in
        // loading or writing above leaves no partial output.
        const std::string text = readWholeFile(temporary.path());
        if (defaultsOut->empty())
            std::fputs(text.c_str(), stdout);
        else
            writeTextAtomic(*defaultsOut, text);
    });

    auto checkFile = std::make_shared<std::string>();
    CLI::App* check = params->add_subcommand(
        "check", "Check a process parameter file: that it reads, and that every line holds what its place needs");
    check->add_option("FILE", *checkFile, "Process parameter file")->required();
    addOutputOptions(*check, context);
    setExamples(*check, "plvraster params check my.params", "plvraster params check my.params --json");
    check->callback([checkFile, &context] {
        // Read outside the try block: a file that cannot be read at all ends the command with that
        // error and does not become a finding.
        const std::string text = readWholeFile(*checkFile);
        // The layout's findings first, each at its line: they are the
        // causes; where the reader stops is their consequence.
        Findings findings = lintParams(text);
        // The reader's own verdict: where it would stop, if it does.
        std::string stoppedAt;
        // A failed load is turned into a finding, so the layout findings already gathered are
        // still reported with it. Only ToolError is handled this way; other exceptions pass
        // through.
        try {
            CNewRaster engine;
            loadParams(engine, *checkFile);
        } catch (const ToolError& e) {
            std::string message = e.what();
            const std::string prefix = shown(*checkFile) + ": ";
            // The report is given the path separately, so a leading "my.params: " is cut from the
            // message. A message that starts differently is kept whole.
            if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
            findings.add(Severity::kError, 0, message);
            stoppedAt = message;
        }
        // The message doubles as the flag: empty means that loadParams returned normally.
        const bool reads = stoppedAt.empty();
        reportFindings(context, *checkFile, findings, true);
        // Counted after the reader's error was added, so a file that does not read also counts as
        // having errors.
        const std::size_t errors = findings.count(Severity::kError);
        const std::size_t warnings = findings.count(Severity::kWarning);
        if (context.output.json) {
            printJson({{"file", *checkFile},
                       {"reads", reads},
                       {"errors", errors},
                       {"warnings", warnings},
                       {"findings", findingsJson(findings)}});
        } else {
            // Whether the file reads is decided first, as a failed load brings an error with it
            // and would otherwise get the second verdict. Two errors and a warning in a readable
            // file give "reads, but not as its names say, 2 errors, 1 warning".
            std::string verdict = !reads    ? "does not read"
                                  : errors ? "reads, but not as its names say"
                                           : "reads completely (17 channels, 13 kernel weights each, 7 settings)";
            std::string counts;
            if (errors) counts += ", " + std::to_string(errors) + (errors == 1 ? " error" : " errors");
            if (warnings) counts += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
            printSummary(context, *checkFile + ": " + verdict + counts + "\n");
        }
        // Set instead of thrown, so the full report is out before the command ends in failure.
        // Warnings alone leave the exit code as it was.
        if (errors) context.exitCode = kExitFailure;
    });

    struct DiffState {
        std::string a;
        std::string b;
    };
    auto diff = std::make_shared<DiffState>();
    CLI::App* diffCommand =
        params->add_subcommand("diff", "List the values that differ between two process parameter files");
    diffCommand->add_option("A", diff->a, "Process parameter file")->required();
    diffCommand->add_option("B", diff->b, "Process parameter file")->required();
    addOutputOptions(*diffCommand, context);
    setExamples(*diffCommand, "plvraster params diff data/default.params my.params",
                "plvraster params diff old.params new.params --json");
    diffCommand->callback([diff, &context] {
        // Each file gets an engine of its own, and both must load before anything is printed.
        CNewRaster a, b;
        loadParams(a, diff->a);
        loadParams(b, diff->b);
        const std::vector<ParamDifference> differences = paramDifferences(a, b);
        if (context.output.json) {
            // Starts as an explicit array, so that files without differences give [] and not null.
            nlohmann::json list = nlohmann::json::array();
            for (const ParamDifference& d : differences)
                list.push_back({{"value", d.name}, {"a", d.a}, {"b", d.b}});
            printJson({{"a", diff->a}, {"b", diff->b}, {"differences", list}});
            return;
        }
        std::string text;
        for (const ParamDifference& d : differences)
            text += d.name + ": " + numberText(d.a) + " -> " + numberText(d.b) + "\n";
        // The closing line is there even without differences, so the text is not empty.
        // Differences do not touch the exit code.
        text += differences.empty() ? "no values differ\n"
                                    : std::to_string(differences.size()) +
                                          (differences.size() == 1 ? " value differs\n" : " values differ\n");
        printSummary(context, text);
    });

    auto showFile = std::make_shared<std::string>();
    CLI::App* show = params->add_subcommand("show", "Show a process parameter file as a table of the 17 channels");
    show->add_option("FILE", *showFile, "Process parameter file")->required();
    setExamples(*show, "plvraster params show data/default.params", "plvraster params show my.params | grep Kd");
    // No context is captured, as the table has neither a JSON form nor a quiet one.
    show->callback([showFile] {
        CNewRaster engine;
        loadParams(engine, *showFile);
        showTable(engine);
    });
}

}  // namespace plvtool
