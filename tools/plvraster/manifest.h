// manifest.json of a printed card: what went in, which files were used,
// each panel's size, digest and ink, and what was changed or warned of.
#ifndef PLVRASTER_TOOL_MANIFEST_H
#define PLVRASTER_TOOL_MANIFEST_H

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_engine.h"
#include "digest.h"
#include "preview.h"

namespace plvtool {

struct ManifestInput {
    std::string cardPath;
    std::string cardSha256;  // of the file as read
    int cardWidth = 0;   // as read, before --fit
    int cardHeight = 0;
    bool fitted = false;
    std::string overlayPath;  // empty: full overlay
    // What the input stage found and did, for the card and the overlay
    // (null without an overlay file).
    nlohmann::json cardRecord;
    nlohmann::json overlayRecord;
    EngineFiles files;
    PrintSettings settings;
    std::vector<std::string> previews;  // file names written beside the panels
    // Lower-case hex digest of each panel, in kPanelNames order, when the
    // caller has them; an empty one is worked out here.
    std::array<std::string, kPanelCount> panelDigests;
    PanelDigest panelDigest = PanelDigest::kSha256;
    // The settings the outputs depend on (runSettings()), kept whole so
    // that a resumed batch can hold a card's against its own.
    nlohmann::json runSettings;
    std::array<InkCoverage, kPanelCount> ink;
    std::vector<std::string> changes;   // what was done to the image on the way in
    std::vector<std::string> warnings;
};

nlohmann::json buildManifest(const ManifestInput& input, const CardResult& result);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_MANIFEST_H
