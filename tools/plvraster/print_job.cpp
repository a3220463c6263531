/*
 * Carries a print command from its options to the panel files, previews and manifest of each card.
 * The option functions bind the command line to PrintOptions, and prepareRun turns the parsed
 * result once into a RunSetup: checked options, resolved files, their digests, the overlay and the
 * warnings. printCard takes that setup unchanged for each card, computes everything in memory and
 * then writes, with the manifest last. alreadyPrinted reads such a manifest back and compares it
 * with runSettings, so what runSettings holds decides which cards are made again. The two summary
 * functions turn the finished PrintReport into JSON or text.
 */
#include "print_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <sstream>

#include "commands.h"
#include "data_files.h"
#include "digest.h"
#include "errors.h"
#include "image_io.h"
#include "json_document.h"
#include "lut_check.h"
#include "manifest.h"
#include "output_file.h"
#include "output_set.h"
#include "param_lint.h"
#include "pipeline/panel_format.h"
#include "preview.h"
#include "reporting.h"
#include "stop_signals.h"
#include "user_scales.h"

namespace plvtool {

namespace fs = std::filesystem;

// The options are bound by reference, so the PrintOptions object must outlive the parsing of the
// command. The values it holds before parsing stay as the defaults, and capture_default_str shows
// them in the help.
void addPrintOptions(CLI::App& command, PrintOptions& options)
{
    command.add_option("--overlay", options.overlay,
                       "Overlay image (dark = overlay), 1024 x 640; default: overlay on the whole card");
    command.add_option("--params", options.params, "Process parameter file (default: the shipped default.params)");
    command.add_option("--color-lut", options.colorLut, "Colour lookup file (default: the shipped color.lut)");
    command.add_option("--black-lut", options.blackLut, "Black lookup file (default: the shipped black.lut)");
    command.add_option("--user-scales", options.userScales,
                       "User scales and biases of the channels (the file the tuning page saves beside the "
                       "parameter file)");
    command.add_option("--black", options.black, "Print the black as resin (separated) or as dye")
        ->check(CLI::IsMember({"resin", "dye"}))
        ->capture_default_str();
    command.add_flag("--whiten", options.whiten,
                     "Paint the pixels given to the resin panel white before the colour panels are made");
    command.add_flag("--no-resin", options.noResin, "No resin separation: the black is printed as dye");
    command.add_option("--offset", options.offset, "Vertical offset in dot rows (the engine holds it to -32..32)")
        ->capture_default_str();
    command.add_option("--span-limit", options.spanLimit, "Widest colour span to report, in columns")
        ->check(CLI::Range(0, std::numeric_limits<int32_t>::max()))
        ->capture_default_str();
    command.add_flag("--no-preview", options.noPreview, "Write no preview PNGs");
    // The flag reaches only vetLookupFiles, through prepareRun. It is not part of runSettings, so
    // adding it does not by itself make a finished card print again.
    command.add_flag("--force", options.force,
                     "Print even with a lookup file that fails its checks (too few lines, a colour file as the black "
                     "file)");
    addInputOptions(command, options.input, true);
}

// With `withGeometry` false, the fit, rotation, page and antialias options are not offered and
// those fields keep the values they came with; the profile, intent and limit options are added
// either way. The callbacks hold `options` by reference and run during parsing, so it must live
// until then.
void addInputOptions(CLI::App& command, CardInputOptions& options, bool withGeometry)
{
    if (withGeometry) {
        // expected(0, 1) lets the option stand without a word; the callback then gets an empty
        // string and reads it as "cover".
        command
            .add_option_function<std::string>(
                "--fit", [&options](const std::string& word) { options.fit = parseFitMode(word.empty() ? "cover" : word); },
                "Bring a design of another size to 1024 x 640: cover (fill the card, crop the overflow; the default "
                "when no word is given), contain (whole design on white margins) or stretch (aspect within 2 %)")
            ->expected(0, 1);
        command.add_option_function<std::string>(
            "--rotate", [&options](const std::string& word) { options.rotate = parseRotateMode(word); },
            "Turn the design clockwise: auto (a portrait design when fitting), 0, 90, 180 or 270; the file's own "
            "orientation tag is always applied first");
        command.add_option("--page", options.page,
                           "Page of a document (PDF, TIFF, print-dialog raster) to print, from 1 (default 1)")
            ->check(CLI::PositiveNumber);
        command.add_option_function<std::string>(
            "--antialias", [&options](const std::string& word) {
                // Checked by hand because the field is a bool set from a word: anything but the
                // exact words on and off throws, so a misspelling cannot pass as off.
                if (word != "on" && word != "off") throw ToolError("--antialias takes on or off, not \"" + word + "\"");
                options.antialias = word == "on";
            },
            "on (default) or off: off draws PDF and SVG templates with hard edges, so that vector barcodes stay "
            "pure black");
    }
    command.add_option("--input-profile", options.inputProfile, "ICC profile of an untagged image (default: sRGB)");
    command.add_option("--card-profile", options.cardProfile,
                       "ICC profile of the card space the lookup tables expect (default: sRGB)");
    command.add_option_function<std::string>(
        "--intent", [&options](const std::string& word) { options.intent = parseIntent(word); },
        "Colour conversion intent: perceptual, relative (default, with black-point compensation), saturation, "
        "absolute");
    command.add_option("--max-pixels", options.limits.maxPixels,
                       "Refuse an input whose header claims more pixels (default 100000000)")
        ->check(CLI::PositiveNumber);
    command.add_option("--max-file-size", options.limits.maxFileBytes,
                       "Refuse an input of more bytes (default 268435456)")
        ->check(CLI::PositiveNumber);
    // The option counts in MB and the limit in bytes: 1024 becomes 1024 << 20 = 1073741824. The
    // range check stops at 2^30 MB, which shifts to 2^50, so the result cannot overflow 64 bits.
    command.add_option_function<uint64_t>(
               "--max-memory", [&options](uint64_t megabytes) { options.limits.maxDecoderBytes = megabytes << 20; },
               "Refuse an input whose decoding needs more memory, in MB (default 1024)")
        ->check(CLI::Range(uint64_t(1), uint64_t(1) << 30));
    command.add_option("--max-pages", options.limits.maxPages, "Refuse a document of more pages (default 1000)")
        ->check(CLI::PositiveNumber);
}

// Each file is settled on its own, so a run can mix a given parameter file with the shipped lookup
// files. The paths are noted so that the user sees which files were really taken.
EngineFiles resolveFiles(const PrintOptions& options, const Context& context)
{
    EngineFiles files;
    files.params = dataFileOr(options.params, "default.params", context.dataDir, context.argv0);
    files.colorLut = dataFileOr(options.colorLut, "color.lut", context.dataDir, context.argv0);
    files.blackLut = dataFileOr(options.blackLut, "black.lut", context.dataDir, context.argv0);
    note(context, "parameters: " + files.params + ", colour lookup: " + files.colorLut +
                      ", black lookup: " + files.blackLut);
    return files;
}

// The dye and no-resin choices stay two separate fields here; runSettings folds them into one
// word. The offset goes on as asked, neither cut nor held to the range.
PrintSettings toSettings(const PrintOptions& options)
{
    PrintSettings settings;
    settings.dyeBlack = options.black == "dye";
    settings.noResin = options.noResin;
    settings.whiten = options.whiten;
    settings.offset = options.offset;
    settings.spanLimit = options.spanLimit;
    return settings;
}

namespace {

// What the engine makes of an offset: whole dot rows, the fraction cut
// off, held to the packing's range.
int offsetRows(float offset)
{
    // Cutting goes towards zero, so 3.7 gives 3 and -0.7 gives 0; 40.9 is cut to 40 and then held
    // to 32. The clamp comes before the conversion to int, since a huge float would not fit one.
    // The offset must not be NaN, which clamp lets through; prepareRun refuses it.
    const double rows = std::trunc(double(offset));
    return int(std::clamp(rows, double(-plv::kMaxYOffset), double(plv::kMaxYOffset)));
}

// %g drops trailing zeros and keeps six significant digits, so 40.0 reads "40" and 3.70 reads
// "3.7" in messages.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A usage error: main hands CLI11's errors to CLI11, which prints the
// message and exits with the code it carries.
class OptionConflict : public CLI::ParseError {
public:
    // The last argument is the exit code, 2.
    explicit OptionConflict(const std::string& message) : CLI::ParseError("OptionConflict", message, 2) {}
};

[[noreturn]] void usageError(const std::string& message) { throw OptionConflict(message); }

std::string digestOf(const std::string& path) { return sha256File(path); }

}  // namespace

// The input options a card's pixels depend on, for the resume check.
nlohmann::json inputSettings(const CardInputOptions& input)
{
    // Profiles enter by the digest of their contents, not by path: a moved profile still matches,
    // while one edited in place does not. No profile gives an empty string. The size and memory
    // limits are left out, since they decide only whether an input is accepted. A new option that
    // changes pixels belongs here, or alreadyPrinted would accept cards made without it.
    return {{"fit", int(input.fit)},
            {"rotate", int(input.rotate)},
            {"page", input.page},
            {"input_profile", input.inputProfile.empty() ? std::string() : digestOf(input.inputProfile)},
            {"card_profile", input.cardProfile.empty() ? std::string() : digestOf(input.cardProfile)},
            {"intent", int(input.intent)},
            {"antialias", input.antialias}};
}

// Runs once before the cards. The contradictions are checked first, so a wrong command line fails
// before any file is read. Warnings about the offset, the lookup files and the parameter file
// gather in the setup, and printCard copies them into each card's report.
RunSetup prepareRun(const CLI::App& command, const PrintOptions& options, const Context& context)
{
    // Contradictions: one of the two would be dropped without a word.
    const bool blackGiven = command.count("--black") > 0;
    // Only a --black typed by the user counts as a contradiction. Without the count, a field that
    // holds "resin" by default would make --no-resin fail on its own.
    if (options.noResin && blackGiven && options.black == "resin")
        usageError("--black resin and --no-resin contradict each other (--no-resin prints the black as dye)");
    const bool dye = options.black == "dye" || options.noResin;
    if (options.whiten && dye)
        usageError(std::string("--whiten whitens what the resin separation takes; there is none with ") +
                   (options.noResin ? "--no-resin" : "--black dye"));
    // This must come before offsetRows, whose conversion to int has no defined result for NaN.
    if (!std::isfinite(options.offset)) usageError("--offset must be a finite number");

    RunSetup setup;
    setup.options = options;
    const int rows = offsetRows(options.offset);
    // Two cases get different warnings. An offset of 40.5 is cut to 40 but held to 32, so it is
    // reported as out of range; 3.7 is cut to 3 and held to 3, so only the lost fraction is
    // reported. 32.5 falls in the second case, since its whole part is still in range.
    if (std::trunc(double(options.offset)) != double(rows))
        setup.warnings.push_back("--offset " + number(options.offset) + " is outside -32..32 dot rows; the engine holds it to " +
                                 std::to_string(rows));
    else if (double(options.offset) != double(rows))
        setup.warnings.push_back("--offset " + number(options.offset) + " is not a whole number of dot rows; the panels are shifted by " +
                                 std::to_string(rows));
    setup.files = resolveFiles(options, context);
    for (std::string& warning : vetLookupFiles(setup.files.colorLut, setup.files.blackLut, options.force, context))
        setup.warnings.push_back(std::move(warning));
    for (std::string& warning : paramFileWarnings(setup.files.params)) setup.warnings.push_back(std::move(warning));
    // The digests are taken here once and shared by the cards of the run. The overlay key is
    // present even without an overlay, as null, so that adding or dropping one changes the
    // settings alreadyPrinted compares.
    setup.fileDigests = {{"params", digestOf(setup.files.params)},
                         {"color_lut", digestOf(setup.files.colorLut)},
                         {"black_lut", digestOf(setup.files.blackLut)},
                         {"overlay", nullptr}};
    if (!options.overlay.empty()) {
        // The overlay is one picture of its own: always its first page.
        CardInputOptions overlayOptions = options.input;
        overlayOptions.page = 1;
        // The overlay goes through the same loading as a card, with the card's fit, rotation,
        // profiles and limits, and is then reduced to grey.
        const LoadedCard overlay = loadCard(options.overlay, overlayOptions);
        setup.overlay = toGrey(overlay.image);
        setup.overlayRecord = overlay.record.toJson();
        setup.hasOverlay = true;
        setup.fileDigests["overlay"] = overlay.sha256;
    }
    // Unlike the overlay, this key exists only when a scales file was given. A run with one and a
    // run without still compare as different, because the digest objects differ by a key.
    if (!options.userScales.empty()) {
        setup.userScales = readUserScales(options.userScales);
        setup.fileDigests["user_scales"] = digestOf(options.userScales);
    }
    return setup;
}

// alreadyPrinted compares this object as a whole with the one in an earlier manifest, so adding,
// renaming or retyping a key makes earlier cards print again. --black dye and --no-resin both give
// "dye" and count as the same run. The offset is the one asked for: 40 and 32 count as different
// though both shift by 32 rows. The panel digest kind is left out, since alreadyPrinted handles it
// apart.
nlohmann::json runSettings(const RunSetup& setup)
{
    const PrintSettings settings = toSettings(setup.options);
    return {{"black", settings.dyeBlack || settings.noResin ? "dye" : "resin"},
            {"whiten", settings.whiten},
            {"offset", settings.offset},
            {"span_limit", settings.spanLimit},
            {"overlay_channel", settings.overlayChannel},
            {"input", inputSettings(setup.options.input)},
            {"previews", !setup.options.noPreview},
            {"file_digests", setup.fileDigests}};
}

namespace {

// A step that runs on a thread of its own when the card may use several,
// else when its result is asked for.
template <class Step>
auto startStep(Threads threads, Step step)
{
    // A deferred step runs inside get(), on the calling thread, and not at all if nobody asks. A
    // step on its own thread is waited for when its future is destroyed. Steps often hold
    // references, so what they refer to must outlive the future.
    return std::async(threads == Threads::kSeveral ? std::launch::async : std::launch::deferred, std::move(step));
}

// The preview files of a card, encoded, in the order they are listed.
struct EncodedPreviews {
    // Parallel lists: names[i] is the file name for bytes[i].
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> bytes;
};

// Encoding order and listing order differ. The encoders start with the contact sheet in slot 0,
// the panels in slots 1 to kPanelCount and the separation, if any, in the slot after them; the
// result lists panels, separation, then contact sheet. A new preview has to keep both orders in
// step.
EncodedPreviews makePreviews(const RgbImage& card, const CardResult& result,
                             const std::array<GreyImage, kPanelCount>& panels, const std::string& title,
                             Threads threads)
{
    // Only a resin black has a separation to show.
    RgbImage separation;
    if (result.resinBlack) separation = separationPreview(card, result.codeMask, result.shapeMask);
    std::vector<std::future<std::vector<uint8_t>>> encoding;
    EncodedPreviews out;
    const RgbImage sheet = contactSheet(card, result.resinBlack ? &separation : nullptr, panels, title);
    // The largest first, so that it is not the one left running alone.
    encoding.push_back(startStep(threads, [&] { return encodePng(sheet, PngCompression::kFast); }));
    for (int p = 0; p < kPanelCount; ++p)
        encoding.push_back(
            startStep(threads, [&panels, p] { return encodeGreyPng(panels[p], PngCompression::kFast); }));
    if (result.resinBlack)
        encoding.push_back(startStep(threads, [&] { return encodePng(separation, PngCompression::kFast); }));
    std::vector<std::vector<uint8_t>> bytes;
    // Gathered in the order they were started; with one thread this is where the encoding really
    // happens. A failed encoder throws here, before anything is written.
    for (auto& e : encoding) bytes.push_back(e.get());

    for (int p = 0; p < kPanelCount; ++p) {
        out.names.push_back(std::string(kPanelNames[p]) + ".png");
        // Slot 0 is the contact sheet, so panel p sits at 1 + p.
        out.bytes.push_back(std::move(bytes[1 + p]));
    }
    if (result.resinBlack) {
        out.names.push_back("separation.png");
        out.bytes.push_back(std::move(bytes[1 + kPanelCount]));
    }
    out.names.push_back("contact-sheet.png");
    out.bytes.push_back(std::move(bytes[0]));
    return out;
}

// The steady clock does not jump when the system time is set, so a step cannot come out negative.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Works in four timed stages: read, engine, previews with manifest, and write, with a stopPoint
// after each of the first three and another just before the commit. The engine is shared between
// cards, so whatever a card needs set in it is set again here. `setup` is only read.
PrintReport printCard(CardEngine& engine, const std::string& cardPath, const std::string& outDir,
                      const RunSetup& setup, Threads threads)
{
    const PrintOptions& options = setup.options;
    const auto started = std::chrono::steady_clock::now();
    PrintReport report;
    report.outDir = outDir;
    report.warnings = setup.warnings;
    report.files = setup.files;
    report.fileDigests = setup.fileDigests;

    auto step = std::chrono::steady_clock::now();
    LoadedCard loaded = loadCard(cardPath, options.input);
    const RgbImage& card = loaded.image;
    const std::string inputDigest = loaded.sha256;
    report.input = loaded.record;
    for (const std::string& change : loaded.record.changes()) report.changes.push_back(change);
    for (const std::string& warning : loaded.record.warnings) report.warnings.push_back(warning);
    report.seconds.read = secondsSince(step);
    stopPoint();

    step = std::chrono::steady_clock::now();
    const PrintSettings settings = toSettings(options);
    // Reading the parameter file reset them; they are set again per card.
    if (setup.userScales) applyUserScales(*setup.userScales, engine.engine());
    // Without previews the masks are only counted.
    report.result = engine.print(card, setup.hasOverlay ? &setup.overlay : nullptr, settings, cardPath, threads,
                                 options.noPreview ? Masks::kCounted : Masks::kKept);
    const CardResult& result = report.result;
    // Compares whole rows, so a dropped fraction is not reported as a change: 3.7 against 3
    // agrees, while 40 against 32 is reported. prepareRun has already warned of the fraction.
    if (std::trunc(double(result.finalOffset)) != std::trunc(double(options.offset)))
        report.changes.push_back("offset held to " + number(result.finalOffset) + " dot rows");

    // Hashing starts now and is collected only for the manifest, so with several threads it
    // overlaps the ink count and the previews. The futures are declared after `report`, so on an
    // early exit they are destroyed, and waited for, before the panels they read.
    std::array<std::future<std::string>, kPanelCount> digests;
    for (int p = 0; p < kPanelCount; ++p)
        digests[p] = startStep(threads, [&result, p, kind = options.panelDigest] {
            return panelDigestHex(kind, result.panels[p].data(), result.panels[p].size());
        });
    for (int p = 0; p < kPanelCount; ++p) report.ink[p] = inkCoverage(result.panels[p].data(), result.panels[p].size());
    // The real offset, so that a preview shows the rows it moved off the panel.
    const int shift = offsetRows(result.finalOffset);
    std::array<GreyImage, kPanelCount> panelPictures;
    if (!options.noPreview) {
        std::array<std::future<GreyImage>, kPanelCount> decoding;
        for (int p = 0; p < kPanelCount; ++p)
            decoding[p] = startStep(threads, [&result, p, shift] { return panelPreview(result.panels[p].data(), result.panels[p].size(), shift); });
        // All pictures are collected before the time is taken, so decoding counts as engine time.
        for (int p = 0; p < kPanelCount; ++p) panelPictures[p] = decoding[p].get();
    }
    report.seconds.engine = secondsSince(step);
    stopPoint();

    // Everything is computed before the first file is written.
    step = std::chrono::steady_clock::now();
    // Stays empty with --no-preview; the manifest and the report then list no previews and the
    // loop that writes them does nothing.
    EncodedPreviews previews;
    if (!options.noPreview)
        previews = makePreviews(card, result, panelPictures, fs::path(cardPath).filename().string(), threads);
    ManifestInput input;
    input.cardPath = cardPath;
    input.cardSha256 = inputDigest;
    // The size of the source picture, before any fitting or turning, not that of the card image
    // the engine printed.
    input.cardWidth = loaded.record.sourceWidth;
    input.cardHeight = loaded.record.sourceHeight;
    input.fitted = loaded.record.fit != "none" || loaded.record.rotation != 0;
    input.cardRecord = loaded.record.toJson();
    input.overlayRecord = setup.overlayRecord;
    input.overlayPath = options.overlay;
    input.files = setup.files;
    input.settings = settings;
    input.runSettings = runSettings(setup);
    input.previews = previews.names;
    // Waits for each hash, or computes it here when the steps are deferred, in which case the time
    // falls under previews. Each future can be asked only once.
    for (int p = 0; p < kPanelCount; ++p) input.panelDigests[p] = digests[p].get();
    input.panelDigest = options.panelDigest;
    for (int p = 0; p < kPanelCount; ++p) input.ink[p] = report.ink[p];
    input.changes = report.changes;
    input.warnings = report.warnings;
    const std::string manifest = jsonDocument(buildManifest(input, result));
    report.seconds.previews = secondsSince(step);
    stopPoint();

    step = std::chrono::steady_clock::now();
    // Declared before the futures that write into it, so they end before the set is destroyed.
    // With several threads, add() is called on it from several at once, each with a different
    // name.
    OutputSet set(outDir);
    std::vector<std::future<void>> writing;
    for (int p = 0; p < kPanelCount; ++p) {
        const std::string name = std::string(kPanelNames[p]) + ".bin";
        // `name` and `p` are taken by copy, since both change or end with the loop pass while the
        // write may still be running.
        writing.push_back(startStep(threads, [&result, &set, name, p] {
            set.add(name, result.panels[p].data(), result.panels[p].size());
        }));
        report.panelFiles.push_back(name);
    }
    for (std::size_t i = 0; i < previews.names.size(); ++i) {
        writing.push_back(startStep(threads, [&previews, &set, i] {
            set.add(previews.names[i], previews.bytes[i].data(), previews.bytes[i].size());
        }));
    }
    report.previewFiles = previews.names;
    // Every write ends before the first failure, if any, is passed on.
    std::exception_ptr failure;
    for (std::future<void>& w : writing) {
        try {
            w.get();
        } catch (...) {
            // Keeps the first failure in the order of the list, not in time; later ones are
            // dropped.
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    // The last moment a stop leaves nothing behind; after it the card is done.
    stopPoint();
    // The manifest goes in only after every panel and preview has been written without failure.
    // alreadyPrinted starts from this file, so a directory that never got it counts as not
    // printed.
    set.commit("manifest.json", manifest);
    report.seconds.write = secondsSince(step);
    report.seconds.total = secondsSince(started);
    return report;
}

// True only if the settings, the card's contents and every panel still match the manifest in
// `outDir`. The checks run from cheap to costly: settings first, then the card's digest, then the
// panels. `pages` may be null and is written only when the answer is true.
bool alreadyPrinted(const std::string& cardPath, const std::string& outDir, const RunSetup& setup, int* pages)
{
    try {
        const fs::path dir(outDir);
        const nlohmann::json m = nlohmann::json::parse(readWholeFile((dir / "manifest.json").string()));
        // A manifest without settings yields null here, which never equals the object runSettings
        // makes, so the card is made again.
        if (m.value("settings", nlohmann::json()) != runSettings(setup)) return false;
        if (m["input"].value("sha256", std::string()) != digestOf(cardPath)) return false;
        // Each panel as its manifest holds its digest: SHA-256 (print's, and
        // every batch's before XXH3-128 was its default) or XXH3-128. A run
        // that asks for SHA-256 makes again a card that has the other only.
        const char* asked = panelDigestField(setup.options.panelDigest);
        for (const char* panel : kPanelNames) {
            const nlohmann::json& entry = m["panels"][panel];
            if (!entry.contains(asked) && setup.options.panelDigest == PanelDigest::kSha256) return false;
            // Picks the digest to verify with: the kind asked for if the entry has it, else
            // whichever it does have. With XXH3-128 asked and only SHA-256 stored, the file is
            // checked by SHA-256 and accepted; the opposite case has already returned false above.
            const PanelDigest kind = entry.contains(asked) ? setup.options.panelDigest
                                     : entry.contains("sha256") ? PanelDigest::kSha256
                                                                : PanelDigest::kXxh3;
            const std::string file = (dir / entry["file"].get<std::string>()).string();
            // Hashes the panel file as it is on disk now, so a cut-off or altered file is found,
            // not just a missing one.
            if (panelDigestFile(kind, file) != entry[panelDigestField(kind)].get<std::string>()) return false;
        }
        // Previews are only checked for being there; a preview with changed contents does not
        // cause a reprint.
        for (const auto& preview : m["previews"])
            if (!fs::is_regular_file(dir / preview.get<std::string>())) return false;
        // A manifest that holds no page count stands for a single page.
        if (pages) *pages = m["input"].value("pages", 1);
        return true;
    } catch (const std::exception&) {
        // Anything missing or unreadable: the card is made again.
        return false;
    }
}

// Mirrors summarize for programs, with raw values: dots_set stays a share from 0 to 1 where the
// text shows a percentage, and the digests are whole, with the overlay's null if there is none.
nlohmann::json summaryJson(const std::string& cardPath, const PrintReport& report)
{
    const CardResult& r = report.result;
    nlohmann::json ink = nlohmann::json::object();
    for (int p = 0; p < kPanelCount; ++p)
        ink[kPanelNames[p]] = {{"mean_level", report.ink[p].meanLevel}, {"dots_set", report.ink[p].dotsSet}};
    return {{"card", cardPath},
            {"out", report.outDir},
            {"panels", report.panelFiles},
            {"previews", report.previewFiles},
            {"manifest", "manifest.json"},
            {"color_span", {{"first", r.spanFirst}, {"last", r.spanLast}}},
            {"wrinkle_compensation", r.wrinkleActive},
            {"black", r.resinBlack ? "resin" : "dye"},
            {"code_area_pixels", r.codePixels},
            {"dark_shape_pixels", r.shapePixels},
            {"final_offset", r.finalOffset},
            {"files",
             {{"params", report.files.params}, {"color_lut", report.files.colorLut}, {"black_lut", report.files.blackLut}}},
            {"file_sha256", report.fileDigests},
            {"ink", ink},
            {"changes", report.changes},
            {"warnings", report.warnings}};
}

// Builds the whole text before returning it, so the caller can print a card's lines in one piece.
std::string summarize(const std::string& cardPath, const PrintReport& report)
{
    const CardResult& r = report.result;
    std::ostringstream out;
    out << cardPath << " -> " << report.outDir << "\n";
    out << "  panels:      ";
    for (const std::string& f : report.panelFiles) out << f << " ";
    out << "(786432 bytes each)\n";
    if (!report.previewFiles.empty()) {
        out << "  previews:   ";
        for (const std::string& f : report.previewFiles) out << " " << f;
        out << "\n";
    }
    out << "  manifest:    manifest.json\n";
    out << report.input.summary();
    out << "  colour span: columns " << r.spanFirst << " to " << r.spanLast << "\n";
    out << "  wrinkle compensation: " << (r.wrinkleActive ? "on" : "off") << "\n";
    if (r.resinBlack)
        out << "  black: resin; " << r.codePixels << " pixels as code areas, " << r.shapePixels
            << " pixels as dark shapes\n";
    else
        out << "  black: dye (no resin separation)\n";
    out << "  final offset: " << number(r.finalOffset) << "\n";
    // Twelve hex digits are enough to tell files apart by eye. A digest that is absent gives an
    // empty string, on which substr(0, 12) is still valid.
    out << "  files:       " << fs::path(report.files.params).filename().string() << " "
        << report.fileDigests.value("params", std::string()).substr(0, 12) << ", "
        << fs::path(report.files.colorLut).filename().string() << " "
        << report.fileDigests.value("color_lut", std::string()).substr(0, 12) << ", "
        << fs::path(report.files.blackLut).filename().string() << " "
        << report.fileDigests.value("black_lut", std::string()).substr(0, 12) << " (sha256)\n";
    out << "  ink (mean level of 127, dots set):";
    for (int p = 0; p < kPanelCount; ++p) {
        char ink[64];
        // dotsSet is a share, so 0.25 prints as 25.0%. snprintf cuts the entry to the buffer
        // rather than running past it.
        std::snprintf(ink, sizeof ink, " %s %.1f %.1f%%", kPanelNames[p], report.ink[p].meanLevel,
                      100.0 * report.ink[p].dotsSet);
        // The comma goes before every entry except the first, so none trails at the end.
        out << (p ? "," : "") << ink;
    }
    out << "\n";
    for (const std::string& change : report.changes) out << "  changed:     " << change << "\n";
    for (const std::string& warning : report.warnings) out << "  warning:     " << warning << "\n";
    return out.str();
}

}  // namespace plvtool
