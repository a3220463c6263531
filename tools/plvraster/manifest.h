// manifest.json of a printed card: what went in, which files were used,
// and each panel's size and digest.
#ifndef PLVRASTER_TOOL_MANIFEST_H
#define PLVRASTER_TOOL_MANIFEST_H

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
};

nlohmann::json buildManifest(const ManifestInput& input, const CardResult& result);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_MANIFEST_H
