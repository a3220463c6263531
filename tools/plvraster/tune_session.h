// One open tuning page: its own engine, its card and overlay, the values it
// started from and the last values it rendered, and the lookup and
// parameter files it may use. Everything a page may name is one of these
// by id; no request names a path.
#ifndef PLVRASTER_TOOL_TUNE_SESSION_H
#define PLVRASTER_TOOL_TUNE_SESSION_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_engine.h"
#include "card_input.h"
#include "image_io.h"
#include "tune_input.h"
#include "tune_values.h"
#include "user_scales.h"

namespace plvtool {

// What the command line gave, shared by every page.
struct TuneSetup {
    EngineFiles files;          // resolved: named or shipped
    bool paramsNamed = false;   // --params was given
    std::string shippedParams;  // the shipped default.params
    CardInputOptions input;     // as print takes them; the page chooses the fit of uploads
    std::string cardLabel;
    RgbImage card;
    std::string overlayLabel;   // empty: no overlay image
    GreyImage overlay;
    std::optional<UserScales> userScales;  // read from beside the parameter file
    std::string userScalesLabel;
    std::string paramsDocumentation;       // the text of default.params.md
};

// Reads the command line's files; throws ToolError.
std::shared_ptr<const TuneSetup> makeTuneSetup(const EngineFiles& files, bool paramsNamed,
                                               const std::string& shippedParams, const std::string& cardPath,
                                               const std::string& overlayPath,
                                               const CardInputOptions& input);

// A request the page made that cannot be served as asked: a 400 (or 409
// for a save the page must confirm) with its message.
class RequestRefused : public std::runtime_error {
public:
    RequestRefused(int status, const std::string& message, std::string field = "")
        : std::runtime_error(message), status_(status), field_(std::move(field)) {}
    int status() const { return status_; }
    const std::string& field() const { return field_; }

private:
    int status_;
    std::string field_;
};

struct RenderWants {
    bool card = false;        // the card's pixels, when the page has not got them
    bool separation = true;   // the separation picture
};

class TuneSession {
public:
    explicit TuneSession(std::shared_ptr<const TuneSetup> setup);

    // The values, the lookup choices and what is loaded.
    nlohmann::json describe() const;
    std::vector<std::string> lutIds() const;

    // Runs the card with `values` and returns the page's binary answer:
    // "PLVT", a 4-byte little-endian header length, the JSON header, then
    // the pictures it lists (raw RGB or grey rows).
    std::string render(const TuneValues& values, const RenderWants& wants);

    // Uploads. Each throws RequestRefused with the reason on a bad file
    // and leaves the session as it was.
    // `fit` is a word of --fit (cover, contain, stretch, none).
    void loadCard(const std::string& bytes, const std::string& label, const std::string& fit);
    void loadOverlay(const std::string& bytes, const std::string& label, const std::string& fit);
    TuneValues loadParams(const std::string& bytes, const std::string& label);
    std::string loadLut(const std::string& bytes, const std::string& label, bool colour);
    TuneValues loadUserScales(const std::string& bytes, const std::string& label);

    // The parameter file of the last rendered values, by the engine's own
    // writer, and the user scales file beside it.
    std::string paramsText();
    std::string userScalesText() const;
    // Writes both next to each other; the shipped defaults only when
    // `overwriteDefaults`. Returns {"params": path, "userScales": path,
    // "changes": [...]}.
    nlohmann::json save(bool overwriteDefaults);

    std::mutex& mutex() { return mutex_; }

private:
    struct Lut {
        std::string id;
        std::string label;
        bool colour = true;
        std::string path;
        std::shared_ptr<MemoryFile> memory;  // an upload
    };
    const Lut& lut(const std::string& id) const;
    CardEngine& engineFor(const TuneValues& values);
    nlohmann::json changes() const;

    std::shared_ptr<const TuneSetup> setup_;
    std::mutex mutex_;
    RgbImage card_;
    std::string cardLabel_;
    int cardVersion_ = 1;
    GreyImage overlay_;
    std::string overlayLabel_;
    std::vector<Lut> luts_;
    int uploads_ = 0;
    TuneValues loaded_;   // the parameter file (and user scales) loaded
    TuneValues current_;  // the last values rendered
    std::string paramsLabel_;
    std::vector<std::string> warnings_;  // of the last upload
    std::string engineColour_, engineBlack_;
    std::unique_ptr<CardEngine> engine_;
};

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_TUNE_SESSION_H
