// One card from image file to panel files, previews and manifest; shared
// by `print` and `batch`.
#ifndef PLVRASTER_TOOL_PRINT_JOB_H
#define PLVRASTER_TOOL_PRINT_JOB_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "card_engine.h"

namespace plvtool {

struct Context;

struct PrintOptions {
    std::string overlay;
    std::string params;
    std::string colorLut;
    std::string blackLut;
    std::string black = "resin";
    bool whiten = false;
    bool noResin = false;
    float offset = 0.0f;
    int32_t spanLimit = 1024;
    bool fit = false;
    bool noPreview = false;
};

// Registers the options shared by print and batch.
void addPrintOptions(CLI::App& command, PrintOptions& options);

// The files to use: those named, else the shipped defaults.
EngineFiles resolveFiles(const PrintOptions& options, const Context& context);
PrintSettings toSettings(const PrintOptions& options);

struct PrintReport {
    std::string outDir;
    std::vector<std::string> panelFiles;
    std::vector<std::string> previewFiles;
    CardResult result;
};

// Reads the card (and overlay), runs the engine, writes the outputs into
// `outDir`: the panels and previews first, manifest.json last, each
// through a temporary name. Throws ToolError.
// With Threads::kSeveral the independent steps (the resin analysis, each
// preview, each PNG) run side by side; the files are the same.
PrintReport printCard(CardEngine& engine, const std::string& cardPath, const std::string& outDir,
                      const PrintOptions& options, const EngineFiles& files, Threads threads = Threads::kOne);

// The short summary of a printed card.
std::string summarize(const std::string& cardPath, const PrintReport& report);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_PRINT_JOB_H
