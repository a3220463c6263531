// manifest.json of a printed card: what went in, which files were used,
// and each panel's size and digest.
#ifndef PLVRASTER_TOOL_MANIFEST_H
#define PLVRASTER_TOOL_MANIFEST_H

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_engine.h"

namespace plvtool {

struct ManifestInput {
    std::string cardPath;
    int cardWidth = 0;   // as read, before --fit
    int cardHeight = 0;
    bool fitted = false;
    std::string overlayPath;  // empty: full overlay
    EngineFiles files;
    PrintSettings settings;
    std::vector<std::string> previews;  // file names written beside the panels
    // Lower-case hex SHA-256 of each panel, in kPanelNames order, when the
    // caller has them; an empty one is worked out here.
    std::array<std::string, kPanelCount> panelDigests;
};

nlohmann::json buildManifest(const ManifestInput& input, const CardResult& result);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_MANIFEST_H
