/*
 * Takes one card from image file to a finished set of outputs, and turns the command-line options
 * into what that needs. printCard reads the images, runs the engine once, and derives digests,
 * previews and the manifest text from that one result. Work is handed out as futures that read
 * shared locals by reference, so those locals must stay unchanged until the futures are collected.
 * Card output starts only once all its bytes are ready, and the manifest closes the set.
 */
#include "print_job.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <sstream>

#include "commands.h"
#include "data_files.h"
#include "digest.h"
#include "errors.h"
#include "fit.h"
#include "image_io.h"
#include "manifest.h"
#include "output_file.h"
#include "preview.h"

namespace plvtool {

namespace fs = std::filesystem;

// CLI11 keeps references to the fields of `options` and fills them when the command line is
// parsed, so `options` must outlive the parse. Defaults shown in the help are captured here, from
// the values held at this call.
void addPrintOptions(CLI::App& command, PrintOptions& options)
{
    command.add_option("--overlay", options.overlay,
                       "Overlay image (dark = overlay), 1024 x 640; default: overlay on the whole card");
    command.add_option("--params", options.params, "Process parameter file (default: the shipped default.params)");
    command.add_option("--color-lut", options.colorLut, "Colour lookup file (default: the shipped color.lut)");
    command.add_option("--black-lut", options.blackLut, "Black lookup file (default: the shipped black.lut)");
    command.add_option("--black", options.black, "Print the black as resin (separated) or as dye")
        ->check(CLI::IsMember({"resin", "dye"}))
        ->capture_default_str();
    command.add_flag("--whiten", options.whiten,
                     "Paint the pixels given to the resin panel white before the colour panels are made");
    command.add_flag("--no-resin", options.noResin, "No resin separation: the black is printed as dye");
    command.add_option("--offset", options.offset, "Vertical offset in dot rows (the engine holds it to -32..32)")
        ->capture_default_str();
    command.add_option("--span-limit", options.spanLimit, "Widest colour span to report, in columns")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    command.add_flag("--fit", options.fit,
                     "Scale a card of another size to 1024 x 640 (aspect kept, centred on white; portrait turned)");
    command.add_flag("--no-preview", options.noPreview, "Write no preview PNGs");
}

// The overlay is not resolved here: it has no shipped default, and printCard reads it straight
// from the options.
EngineFiles resolveFiles(const PrintOptions& options, const Context& context)
{
    EngineFiles files;
    files.params = dataFileOr(options.params, "default.params", context.dataDir, context.argv0);
    files.colorLut = dataFileOr(options.colorLut, "color.lut", context.dataDir, context.argv0);
    files.blackLut = dataFileOr(options.blackLut, "black.lut", context.dataDir, context.argv0);
    return files;
}

// Overlay, fit and the preview switch are left out because printCard acts on them itself.
PrintSettings toSettings(const PrintOptions& options)
{
    PrintSettings settings;
    // Any word but `dye` counts as resin; the IsMember check lets only the two through.
    settings.dyeBlack = options.black == "dye";
    settings.noResin = options.noResin;
    settings.whiten = options.whiten;
    settings.offset = options.offset;
    settings.spanLimit = options.spanLimit;
    return settings;
}

namespace {

// A step that runs on a thread of its own when the card may use several,
// else when its result is asked for.
template <class Step>
auto startStep(Threads threads, Step step)
{
    // A deferred step runs inside get(), on the calling thread, and one never asked for never
    // runs. Either way an exception from the step comes out of get().
    return std::async(threads == Threads::kSeveral ? std::launch::async : std::launch::deferred, std::move(step));
}

// The preview files of a card, encoded, in the order they are listed.
struct EncodedPreviews {
    // names[i] belongs to bytes[i]; printCard writes them by a shared index.
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> bytes;
};

// Works in two rounds, because the contact sheet needs all decoded panels and the separation
// before it can be drawn; only then are the PNGs encoded.
EncodedPreviews makePreviews(const RgbImage& card, const CardResult& result, const std::string& title,
                             Threads threads)
{
    // The cast drops the fraction and negative offsets become 0, as panelPreview takes no negative
    // shift: 12.7 gives 12, -5.0 gives 0.
    const int shift = std::max(0, int(result.finalOffset));
    std::array<std::future<GreyImage>, kPanelCount> decoding;
    for (int p = 0; p < kPanelCount; ++p)
        decoding[p] = startStep(threads, [&result, p, shift] { return panelPreview(result.panels[p], shift); });
    std::future<RgbImage> separating =
        startStep(threads, [&] { return separationPreview(card, result.codeMask, result.shapeMask); });
    std::array<GreyImage, kPanelCount> panels;
    for (int p = 0; p < kPanelCount; ++p) panels[p] = decoding[p].get();
    const RgbImage separation = separating.get();

    std::vector<std::future<std::vector<uint8_t>>> encoding;
    EncodedPreviews out;
    const RgbImage sheet = contactSheet(card, separation, panels, title);
    // The largest first, so that it is not the one left running alone.
    encoding.push_back(startStep(threads, [&] { return encodePng(sheet, PngCompression::kFast); }));
    for (int p = 0; p < kPanelCount; ++p)
        encoding.push_back(
            startStep(threads, [&panels, p] { return encodeGreyPng(panels[p], PngCompression::kFast); }));
    encoding.push_back(startStep(threads, [&] { return encodePng(separation, PngCompression::kFast); }));
    // Held in encoding order, not listing order: index 0 is the sheet, 1 to 5 the panels, 6 the
    // separation. The lines below put the sheet last.
    std::vector<std::vector<uint8_t>> bytes;
    for (auto& e : encoding) bytes.push_back(e.get());

    for (int p = 0; p < kPanelCount; ++p) {
        out.names.push_back(std::string(kPanelNames[p]) + ".png");
        out.bytes.push_back(std::move(bytes[1 + p]));
    }
    out.names.push_back("separation.png");
    out.bytes.push_back(std::move(bytes[1 + kPanelCount]));
    out.names.push_back("contact-sheet.png");
    out.bytes.push_back(std::move(bytes[0]));
    return out;
}

}  // namespace

PrintReport printCard(CardEngine& engine, const std::string& cardPath, const std::string& outDir,
                      const PrintOptions& options, const EngineFiles& files, Threads threads)
{
    if (!std::isfinite(options.offset)) throw ToolError("--offset must be a finite number");
    const RgbImage original = readImage(cardPath);
    const RgbImage card = prepareCard(original, options.fit, cardPath);
    GreyImage overlay;
    if (!options.overlay.empty())
        overlay = toGrey(prepareCard(readImage(options.overlay), options.fit, options.overlay));

    PrintReport report;
    report.outDir = outDir;
    const PrintSettings settings = toSettings(options);
    // A null pointer, not the empty image, stands for no overlay given.
    report.result = engine.print(card, options.overlay.empty() ? nullptr : &overlay, settings, cardPath, threads);
    const CardResult& result = report.result;

    // Hashing overlaps the preview work when threads are allowed; otherwise it happens at the
    // get() below. The tasks read report.result in place, so it must not change or move before
    // then.
    std::array<std::future<std::string>, kPanelCount> digests;
    for (int p = 0; p < kPanelCount; ++p)
        digests[p] = startStep(threads, [&result, p] {
            return sha256Hex(result.panels[p].data(), result.panels[p].size());
        });

    // Everything is computed before the first file is written.
    EncodedPreviews previews;
    if (!options.noPreview) previews = makePreviews(card, result, fs::path(cardPath).filename().string(), threads);
    ManifestInput input;
    input.cardPath = cardPath;
    input.cardWidth = original.width;
    input.cardHeight = original.height;
    // Tells whether the size differed, not whether --fit was given: a 1024 x 640 card counts as
    // unfitted even with the option.
    input.fitted = original.width != kCardWidth || original.height != kCardHeight;
    input.overlayPath = options.overlay;
    input.files = files;
    input.settings = settings;
    input.previews = previews.names;
    for (int p = 0; p < kPanelCount; ++p) input.panelDigests[p] = digests[p].get();
    const std::string manifest = buildManifest(input, result).dump(2) + "\n";

    // First change on disk: an exception from any step above leaves an older set in outDir as it
    // was.
    makeDirectories(outDir);
    // A manifest marks a complete set: an old one goes before anything new
    // is written, the new one after everything else is in place.
    const fs::path dir(outDir);
    std::error_code ignored;
    // The error_code overload does not throw, and a missing manifest, as on a first run, is no
    // error.
    fs::remove(dir / "manifest.json", ignored);
    std::vector<std::future<void>> writing;
    for (int p = 0; p < kPanelCount; ++p) {
        const std::string name = std::string(kPanelNames[p]) + ".bin";
        // `name` is copied since it ends with this loop pass; `dir` and `result` outlive the
        // writes.
        writing.push_back(startStep(threads, [&result, &dir, name, p] {
            writeFileAtomic((dir / name).string(), result.panels[p].data(), result.panels[p].size());
        }));
        report.panelFiles.push_back(name);
    }
    for (std::size_t i = 0; i < previews.names.size(); ++i) {
        writing.push_back(startStep(threads, [&previews, &dir, i] {
            writeFileAtomic((dir / previews.names[i]).string(), previews.bytes[i].data(), previews.bytes[i].size());
        }));
    }
    report.previewFiles = previews.names;
    // Every write ends before the first failure, if any, is passed on.
    std::exception_ptr failure;
    // With deferred steps this loop does the writing itself, so later files are still tried after
    // one fails. The failure kept is the first in list order, which need not be the first in time.
    for (std::future<void>& w : writing) {
        try {
            w.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    // Leaves before the manifest is written, so an incomplete set never gets a new one.
    if (failure) std::rethrow_exception(failure);
    writeTextAtomic((dir / "manifest.json").string(), manifest);
    return report;
}

std::string summarize(const std::string& cardPath, const PrintReport& report)
{
    const CardResult& r = report.result;
    std::ostringstream out;
    out << cardPath << " -> " << report.outDir << "\n";
    out << "  panels:      ";
    for (const std::string& f : report.panelFiles) out << f << " ";
    out << "(786432 bytes each)\n";
    if (!report.previewFiles.empty()) {
        out << "  previews:    ";
        for (const std::string& f : report.previewFiles) out << f << " ";
        out << "\n";
    }
    out << "  manifest:    manifest.json\n";
    out << "  colour span: columns " << r.spanFirst << " to " << r.spanLast << "\n";
    out << "  wrinkle compensation: " << (r.wrinkleActive ? "on" : "off") << "\n";
    if (r.resinBlack)
        out << "  black: resin; " << r.codePixels << " pixels as code areas, " << r.shapePixels
            << " pixels as dark shapes\n";
    else
        out << "  black: dye (no resin separation)\n";
    char offset[32];
    // %g drops trailing zeros: 2.0 prints as 2, 0.5 as 0.5.
    std::snprintf(offset, sizeof offset, "%g", double(r.finalOffset));
    out << "  final offset: " << offset << "\n";
    return out.str();
}

}  // namespace plvtool
