// plvraster params defaults|check FILE|show FILE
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

namespace plvtool {

namespace fs = std::filesystem;

namespace {

// Prints three blocks: ten scalar values per channel, the kernel weights per channel, and the
// seven settings that belong to the engine as a whole. It only reads the engine, so the parameters
// must be loaded beforehand.
void showTable(const CNewRaster& engine)
{
    // The column widths repeat those of the row format below; change both together or the table no
    // longer lines up.
    std::printf("%-7s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "channel", "Scale", "Bias", "Sharp", "Noise",
                "Erosion", "HGF", "HLF", "SGF", "SLF", "Spread");
    for (int c = 0; c < plv::kChannelCount; ++c) {
        const ChannelParams& r = engine.channelParams[c];
        std::printf("%-7s %9g %9g %9g %9g %9g %9g %9g %9g %9g %9g\n", plv::kChannelNames[c], r.Scale, r.Bias, r.Sharp,
                    r.Noise, r.Erosion, r.HGF, r.HLF, r.SGF, r.SLF, r.Spread);
    }
    // The range in this heading is fixed text, while the loop below follows kKernelTaps.
    std::printf("\n%-7s kernel taps 0..12\n", "channel");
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

void addParamsCommand(CLI::App& app, Context& context)
{
    CLI::App* params = app.add_subcommand("params", "Process parameter files: the defaults, check one, show one");
    // Exactly one of defaults, check or show must be given; params alone is a parse error.
    params->require_subcommand(1);

    // Held by shared pointer because the option writes into the string during parsing, after this
    // function has returned. The context is captured by reference instead, so the caller must keep
    // it alive through the parse.
    auto defaultsOut = std::make_shared<std::string>();
    CLI::App* defaults =
        params->add_subcommand("defaults", "Write the shipped default parameter file (to stdout or --out FILE)");
    defaults->add_option("--out", *defaultsOut, "Write to this file instead of stdout");
    defaults->callback([defaultsOut, &context] {
        // The empty first argument means no file was named, so the shipped one is looked up, in
        // the --data-dir directory if that is set.
        const std::string shipped = dataFileOr("", "default.params", context.dataDir, context.argv0);
        CNewRaster engine;
        loadParams(engine, shipped);
        // Written by the engine's own writer, so the file is in its format.
        const TemporaryFile temporary;
        if (!engine.WriteProcessParams(temporary.path().c_str()))
            throw fileError(temporary.path(), "the engine could not write the parameter file");
        const std::string text = readWholeFile(temporary.path());
        // Standard output receives nothing but the parameter text, so it can be redirected into a
        // file.
        if (defaultsOut->empty())
            std::fputs(text.c_str(), stdout);
        else
            writeTextAtomic(*defaultsOut, text);
    });

    auto checkFile = std::make_shared<std::string>();
    CLI::App* check = params->add_subcommand("check", "Check that a process parameter file reads");
    check->add_option("FILE", *checkFile, "Process parameter file")->required();
    check->callback([checkFile] {
        CNewRaster engine;
        // Success is reported simply by getting past this call, so a file that does not read has
        // to leave it by an exception.
        loadParams(engine, *checkFile);
        std::printf("%s: reads completely (17 channels, 13 kernel weights each, 7 settings)\n", checkFile->c_str());
    });

    auto showFile = std::make_shared<std::string>();
    CLI::App* show = params->add_subcommand("show", "Show a process parameter file as a table of the 17 channels");
    show->add_option("FILE", *showFile, "Process parameter file")->required();
    show->callback([showFile] {
        CNewRaster engine;
        // Each callback starts from a new engine, so the table shows no values left over from
        // another file.
        loadParams(engine, *showFile);
        showTable(engine);
    });
}

}  // namespace plvtool
