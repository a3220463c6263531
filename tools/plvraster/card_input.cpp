/*
 * Turns input bytes into a decoded image plus a record of what was done, taking the cheap PNG case
 * itself and passing the rest to a separately loaded module. The entry points read and identify
 * the bytes, then go through load(), whose toCard flag decides whether the result must be
 * card-sized; a page count goes straight to the module. Requests to the module carry borrowed
 * pointers, and its failures come back as text that is thrown here as ToolError. The state shared
 * between threads is the module's entry point, resolved once per process. The rest turns option
 * words into enums and a finished record into JSON, short phrases or console text.
 */
#include "card_input.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <utility>

#include "digest.h"
#include "errors.h"
#include "fit.h"
#include "input_module.h"
#include "input_stage.h"

namespace plvtool {

namespace fs = std::filesystem;

namespace {

// For messages; callers put the raw path back into the record after loading, so "-" survives
// there.
std::string displayName(const std::string& path)
{
    return path == "-" ? "standard input" : path;
}

#ifdef PLVRASTER_INPUT_LINKED
input::ModuleEntry moduleEntry() { return plvInputModuleRun; }
#else
// The module beside the tool in the build tree, then where the install
// puts it relative to the tool, then the places this build knows.
std::string findModule()
{
    // Order matters: the first regular file wins, and a later candidate is not tried if that one
    // then fails to load.
    std::vector<std::string> candidates;
    std::error_code error;
    // On Linux this link names the running binary, so the search does not depend on the working
    // directory. If it cannot be read, the two candidates relative to the tool are skipped.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        candidates.push_back((self.parent_path() / PLVRASTER_INPUT_MODULE_NAME).string());
        // Folds any ".." by text alone, without asking the file system.
        candidates.push_back((self.parent_path() / PLVRASTER_INPUT_MODULE_FROM_BIN).lexically_normal().string());
    }
    candidates.push_back(PLVRASTER_INPUT_MODULE_BUILD);
    candidates.push_back(PLVRASTER_INPUT_MODULE_INSTALL);
    // With an error code passed in, a missing path gives false instead of an exception.
    for (const std::string& candidate : candidates)
        if (fs::is_regular_file(candidate, error)) return candidate;
    return std::string();
}

input::ModuleEntry moduleEntry()
{
    // These three outlive the call: a failed first attempt returns normally from the lambda, so
    // call_once counts it as done and later calls throw the same stored problem without searching
    // again. Threads arriving during the first attempt wait for it.
    static std::once_flag once;
    static input::ModuleEntry entry = nullptr;
    static std::string problem;
    std::call_once(once, [] {
        const std::string path = findModule();
        if (path.empty()) {
            problem = std::string("the input stage's module (") + PLVRASTER_INPUT_MODULE_NAME +
                      ") is not installed beside the tool";
            return;
        }
        // RTLD_NOW makes an unresolved function fail here, with a message, rather than in the
        // middle of a card; RTLD_LOCAL keeps the module's symbols from serving libraries loaded
        // later. The handle is not closed after a successful load, because entry points into the
        // module.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror() clears its message when read, so it is called once and kept.
            const char* message = dlerror();
            problem = path + ": cannot load the input stage's module: " + (message ? message : "unknown error");
            return;
        }
        entry = reinterpret_cast<input::ModuleEntry>(dlsym(handle, "plvInputModuleRun"));
        if (!entry) problem = path + ": not the input stage's module";
    });
    if (!entry) throw ToolError(problem);
    return entry;
}
#endif

// The call is synchronous and the request holds pointers to the caller's name, bytes and options,
// which must stay alive until it returns. A non-null png spares the module a second decode.
LoadedCard runModule(const std::string& name, input::Format format, const uint8_t* data, std::size_t size,
                     const CardInputOptions& options, bool toCard, input::PngPage* png = nullptr)
{
    LoadedCard card;
    std::string error;
    const input::ModuleRequest request{&name, int(format), data, size, &options, toCard, false, png};
    input::ModuleResult result{&card, nullptr, &error};
    moduleEntry()(&request, &result);
    // The text is the sole failure signal, and a partly filled card is dropped with it.
    if (!error.empty()) throw ToolError(error);
    return card;
}

// The common card, an untagged (or sRGB) 8-bit PNG of the card's size, is
// taken here; everything else goes to the module.
LoadedCard load(const std::string& name, input::Format format, const uint8_t* data, std::size_t size,
                const CardInputOptions& options, bool toCard)
{
    if (options.page < 1) throw ToolError("--page counts from 1");
    if (format == input::Format::kPng && options.page == 1) {
        input::PngPage png = input::readPng(name, data, size, options.limits);
        LoadedCard card;
        card.record.source = name;
        card.record.format = "png";
        // kAuto counts as upright because automatic turning applies to portrait designs, and a
        // 1024 x 640 image is landscape. An explicit 180 keeps the size but still needs the
        // module.
        const bool upright = options.rotate == RotateMode::kAuto || options.rotate == RotateMode::k0;
        const bool cardSized = png.page.width == kCardWidth && png.page.height == kCardHeight;
        // takePngAsIs comes last because it writes to the record and image. For a card, a 1011 x
        // 638 PNG fails the size test and goes to the module to be fitted or refused; with toCard
        // false, any size is tried here.
        if ((!toCard || (cardSized && upright)) && input::takePngAsIs(png, options, card.record, card.image))
            return card;
        return runModule(name, format, data, size, options, toCard, &png);
    }
    return runModule(name, format, data, size, options, toCard);
}

}  // namespace

LoadedCard loadCard(const std::string& path, const CardInputOptions& options)
{
    // Owns the bytes that load() and the hash read, so it must live to the end of the function.
    const input::InputBytes in = input::readInput(path, options.limits);
    LoadedCard card = load(displayName(path), in.format, in.bytes.data(), in.bytes.size(), options, true);
    card.record.source = path;
    // Hashes the input as read, not the decoded pixels, so one design saved in two formats gives
    // two digests.
    card.sha256 = sha256Hex(in.bytes.data(), in.bytes.size());
    return card;
}

LoadedCard loadCardFromMemory(const void* data, std::size_t size, const std::string& name,
                              const CardInputOptions& options)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Bytes from memory skip readInput, so the limits are applied and the format found here.
    const input::Format format = input::checkBytes(name, bytes, size, options.limits);
    LoadedCard card = load(name, format, bytes, size, options, true);
    card.sha256 = sha256Hex(bytes, size);
    return card;
}

// Leaves sha256 empty, unlike the two card loaders.
LoadedCard loadImage(const std::string& path, const CardInputOptions& options)
{
    const input::InputBytes in = input::readInput(path, options.limits);
    LoadedCard image = load(displayName(path), in.format, in.bytes.data(), in.bytes.size(), options, false);
    image.record.source = path;
    return image;
}

int countPages(const std::string& path, const CardInputOptions& options)
{
    // Standard input can be read once only; it gives one card.
    if (path == "-") return 1;
    if (!input::mayHavePages(path)) return 1;
    const input::InputBytes in = input::readInput(path, options.limits);
    // Other formats count as one page without loading the module.
    if (in.format != input::Format::kPdf && in.format != input::Format::kTiff && in.format != input::Format::kRaster)
        return 1;
    const std::string name = displayName(path);
    int pages = 1;
    std::string error;
    // The two flags are toCard, then countPages. The module counts from page 1 and ignores
    // options.page.
    const input::ModuleRequest request{&name, int(in.format), in.bytes.data(), in.bytes.size(), &options, false, true,
                                       nullptr};
    // The card pointer may be null because a counting request writes to pages alone.
    input::ModuleResult result{nullptr, &pages, &error};
    moduleEntry()(&request, &result);
    if (!error.empty()) throw ToolError(error);
    return pages;
}

// Default options mean an sRGB target and no assigned profile; the record, with its warnings, is
// discarded.
RgbImage readImage(const std::string& path)
{
    return loadImage(path, CardInputOptions()).image;
}

namespace {

// One option word looked up in its list; the refusal names what the option
// takes (`shown`), which may leave out words kept for the page's own use.
template <class Mode>
Mode parseWord(const char* option, const char* shown, const std::string& word,
               std::initializer_list<std::pair<const char*, Mode>> words)
{
    // Compares whole words and case: "Cover" is refused.
    for (const auto& [name, mode] : words)
        if (word == name) return mode;
    throw ToolError(std::string(option) + " takes " + shown + ", not \"" + word + "\"");
}

}  // namespace

FitMode parseFitMode(const std::string& word)
{
    return parseWord<FitMode>("--fit", "contain, cover or stretch", word,
                              {{"contain", FitMode::kContain}, {"cover", FitMode::kCover},
                               {"stretch", FitMode::kStretch}, {"none", FitMode::kNone}});
}

RotateMode parseRotateMode(const std::string& word)
{
    return parseWord<RotateMode>("--rotate", "auto, 0, 90, 180 or 270", word,
                                 {{"auto", RotateMode::kAuto}, {"0", RotateMode::k0}, {"90", RotateMode::k90},
                                  {"180", RotateMode::k180}, {"270", RotateMode::k270}});
}

Intent parseIntent(const std::string& word)
{
    return parseWord<Intent>("--intent", "perceptual, relative, saturation or absolute", word,
                             {{"perceptual", Intent::kPerceptual}, {"relative", Intent::kRelative},
                              {"saturation", Intent::kSaturation}, {"absolute", Intent::kAbsolute}});
}

nlohmann::json CardInputRecord::toJson() const
{
    // In this brace form a list of string-keyed pairs becomes an object, while the two numbers of
    // "scale" become an array. An unstated resolution is written as null, not 0.
    return {{"source", source},
            {"format", format},
            {"source_width", sourceWidth},
            {"source_height", sourceHeight},
            {"pages", pages},
            {"page", page},
            {"vector", vector},
            {"resolution_dpi", resolutionX > 0 ? nlohmann::json::array({resolutionX, resolutionY}) : nlohmann::json(nullptr)},
            {"profile", profile},
            {"conversion", conversion},
            {"alpha_composited", alphaComposited},
            {"orientation", orientation},
            {"rotation", rotation},
            {"fit", fit},
            {"scale", {scaleX, scaleY}},
            {"resampled", resampled},
            {"crop", {{"left", cropLeft}, {"top", cropTop}, {"right", cropRight}, {"bottom", cropBottom}}},
            {"margins", {{"left", marginLeft}, {"top", marginTop}, {"right", marginRight}, {"bottom", marginBottom}}},
            {"warnings", warnings}};
}

std::vector<std::string> CardInputRecord::changes() const
{
    std::vector<std::string> out;
    if (orientation != 1) out.push_back("orientation tag " + std::to_string(orientation) + " applied");
    if (rotation == 90) out.push_back("rotated a quarter turn clockwise");
    if (rotation == 180) out.push_back("rotated a half turn");
    if (rotation == 270) out.push_back("rotated three quarter turns clockwise");
    // Tested first because a page placed at its physical size would otherwise be reported as
    // fitted to the whole card.
    if (fit == "physical") {
        char text[160];
        std::snprintf(text, sizeof text, "placed at its stated physical size (%d x %d at %g x %g dpi), centred on white",
                      sourceWidth, sourceHeight, resolutionX, resolutionY);
        out.push_back(text);
    } else if (fit != "none")
        out.push_back(std::string(vector ? "drawn" : "fitted") + " from " + std::to_string(sourceWidth) + " x " +
                      std::to_string(sourceHeight) + " to 1024 x 640 (" + fit + ")");
    if (alphaComposited) out.push_back("alpha composited on white");
    // Tests the prefix, since an untouched image may read "none", "none (the profile is sRGB)" or
    // "none (drawn in sRGB)".
    if (conversion.compare(0, 4, "none") != 0) out.push_back("colour converted: " + conversion);
    return out;
}

std::string CardInputRecord::summary() const
{
    std::ostringstream out;
    out << "  input:       " << format << " " << sourceWidth << " x " << sourceHeight << (vector ? " (vector)" : "");
    if (pages > 1) out << ", page " << page << " of " << pages;
    if (orientation != 1) out << ", orientation tag " << orientation << " applied";
    if (rotation) out << ", turned " << rotation << " degrees";
    if (fit != "none") {
        char scale[64];
        std::snprintf(scale, sizeof scale, "%.4g", scaleX);
        if (fit == "physical")
            out << ", placed at its stated physical size (scale " << scale;
        else
            out << ", " << fit << " at scale " << scale;
        // Whole-pixel rounding can split the scales even when the aspect is kept: 1011 x 638 under
        // cover becomes 1024 x 646, so 1024/1011 and 646/638 differ, yet both print as 1.013.
        if (scaleY != scaleX) {
            // The buffer can be reused because its first text is already in the stream.
            std::snprintf(scale, sizeof scale, "%.4g", scaleY);
            out << " x " << scale;
        }
        // Closes the bracket opened before the scale; the other fits open none.
        if (fit == "physical") out << ")";
        // In that cover example the 6 extra rows are split evenly, giving 0/3/0/3.
        if (cropLeft || cropTop || cropRight || cropBottom)
            out << ", cropped " << cropLeft << "/" << cropTop << "/" << cropRight << "/" << cropBottom
                << " px (left/top/right/bottom)";
        // Under contain the same design becomes 1014 x 640, and the 10 spare columns give margins
        // of 5/0/5/0.
        if (marginLeft || marginTop || marginRight || marginBottom)
            out << ", white margins " << marginLeft << "/" << marginTop << "/" << marginRight << "/" << marginBottom
                << " px";
    }
    if (alphaComposited) out << ", alpha on white";
    out << "\n  colour:      profile " << profile << "; conversion " << conversion << "\n";
    return out.str();
}

}  // namespace plvtool
