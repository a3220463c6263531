// One card from image file to panel files, previews and manifest; shared
// by `print` and `batch`.
#ifndef PLVRASTER_TOOL_PRINT_JOB_H
#define PLVRASTER_TOOL_PRINT_JOB_H

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "card_engine.h"
#include "card_input.h"
#include "digest.h"
#include "user_scales.h"
#include "preview.h"

namespace plvtool {

struct Context;

struct PrintOptions {
    std::string overlay;
    std::string params;
    std::string colorLut;
    std::string blackLut;
    std::string userScales;  // file of user scales and biases, see user_scales.h
    std::string black = "resin";
    bool whiten = false;
    bool noResin = false;
    float offset = 0.0f;
    int32_t spanLimit = 1024;
    bool noPreview = false;
    bool force = false;  // print with lookup files that fail their checks
    PanelDigest panelDigest = PanelDigest::kSha256;  // of the panels, in the manifest
    // How the card and the overlay are read (fit, turn, page, colour, limits).
    CardInputOptions input;
};

// Registers the options of the input stage (fit, rotation, page, profiles,
// anti-aliasing, limits) into `options`; `withGeometry` false leaves out
// those that only a card of the engine's size needs.
void addInputOptions(CLI::App& command, CardInputOptions& options, bool withGeometry);

// Registers the options shared by print and batch.
void addPrintOptions(CLI::App& command, PrintOptions& options);

// The files to use: those named, else the shipped defaults.
EngineFiles resolveFiles(const PrintOptions& options, const Context& context);
PrintSettings toSettings(const PrintOptions& options);

// What every card of a run shares, worked out once before the first one,
// so that a batch refuses a bad overlay or a contradiction once, not once
// per card.
struct RunSetup {
    PrintOptions options;
    EngineFiles files;
    nlohmann::json fileDigests;  // SHA-256 of params, color_lut, black_lut, overlay (or null)
    bool hasOverlay = false;
    GreyImage overlay;           // prepared to the card's size
    std::optional<UserScales> userScales;
    nlohmann::json overlayRecord;  // what the input stage did to it (null without one)
    std::vector<std::string> warnings;  // about the options, the same for every card
};

// Refuses options that contradict one another as a usage error (exit 2),
// warns where the engine will hold a value, resolves, checks (the lookup
// files: vetLookupFiles, refused unless --force) and digests the files
// and reads the overlay. `command` is the parsed print or batch
// command (it tells an option given from a default). Throws ToolError.
RunSetup prepareRun(const CLI::App& command, const PrintOptions& options, const Context& context);

// The settings a card's outputs depend on besides its image, as the
// manifest records them: a resumed batch skips a card only when they match.
nlohmann::json runSettings(const RunSetup& setup);

// Seconds spent on a card's steps.
struct CardTimings {
    double read = 0;
    double engine = 0;
    double previews = 0;
    double write = 0;
    double total = 0;
};

struct PrintReport {
    std::string outDir;
    CardInputRecord input;
    std::vector<std::string> panelFiles;
    std::vector<std::string> previewFiles;
    CardResult result;
    std::array<InkCoverage, kPanelCount> ink;
    std::vector<std::string> changes;   // what was done to the image on the way in
    std::vector<std::string> warnings;  // the run's and this card's
    EngineFiles files;
    nlohmann::json fileDigests;
    CardTimings seconds;
};

// Reads the card, runs the engine and writes the outputs into `outDir` as
// one set (see OutputSet): the folder holds this card's files only, or,
// when anything fails or a stop is asked for, what it held before. Throws
// ToolError (Stopped for a stop).
// With Threads::kSeveral the independent steps (the resin analysis, each
// preview, each PNG) run side by side; the files are the same.
PrintReport printCard(CardEngine& engine, const std::string& cardPath, const std::string& outDir,
                      const RunSetup& setup, Threads threads = Threads::kOne);

// Whether `outDir` already holds this card made with these settings
// (manifest, input digest, settings and every file it lists); `pages`, when
// given, receives the input's page count the manifest records.
bool alreadyPrinted(const std::string& cardPath, const std::string& outDir, const RunSetup& setup,
                    int* pages = nullptr);

// The short summary of a printed card, as text and as the --json object.
std::string summarize(const std::string& cardPath, const PrintReport& report);
nlohmann::json summaryJson(const std::string& cardPath, const PrintReport& report);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_PRINT_JOB_H
