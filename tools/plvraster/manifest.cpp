/*
 * Assembles the JSON record of one printed card from what the run gathered and what the engine
 * returned. It writes no file, and the only costly step is hashing panels whose digest the caller
 * left empty. Several values that do not apply are stored as null, so their keys are present
 * either way.
 */
#include "manifest.h"

#include "digest.h"
#include "version.h"

namespace plvtool {

nlohmann::json buildManifest(const ManifestInput& input, const CardResult& result)
{
    using nlohmann::json;
    json panels = json::object();
    for (int p = 0; p < kPanelCount; ++p) {
        const PanelBytes& data = result.panels[p];
        // The digest's key is named after input.panelDigest, so digests handed in must be of that
        // same kind. Handing them in saves hashing the panel again.
        panels[kPanelNames[p]] = {{"file", std::string(kPanelNames[p]) + ".bin"},
                                  {"size", data.size()},
                                  {panelDigestField(input.panelDigest),
                                   input.panelDigests[p].empty()
                                       ? panelDigestHex(input.panelDigest, data.data(), data.size())
                                       : input.panelDigests[p]}};
    }
    json m;
    m["tool"] = {{"name", "plvraster"}, {"version", toolVersion()}};
    m["input"] = {{"card", input.cardPath},
                  {"sha256", input.cardSha256.empty() ? json(nullptr) : json(input.cardSha256)},
                  {"width", input.cardWidth},
                  {"height", input.cardHeight},
                  {"fitted", input.fitted},
                  {"overlay", input.overlayPath.empty() ? json(nullptr) : json(input.overlayPath)}};
    // update() replaces equal keys, so a "width" in the record would win over the one above. It
    // needs an object, hence the test for a null record.
    if (input.cardRecord.is_object()) m["input"].update(input.cardRecord);
    // Set after the update, so cardRecord cannot replace it.
    m["input"]["overlay_input"] = input.overlayRecord.is_object() ? input.overlayRecord : json(nullptr);
    m["files"] = {{"params", input.files.params},
                  {"color_lut", input.files.colorLut},
                  {"black_lut", input.files.blackLut}};
    // The first two entries come from the result, the rest from the settings passed in.
    m["options"] = {{"black", result.resinBlack ? "resin" : "dye"},
                    {"resin_separation", result.resinBlack},
                    {"whiten", input.settings.whiten},
                    {"offset", input.settings.offset},
                    {"span_limit", input.settings.spanLimit},
                    {"overlay_channel", input.settings.overlayChannel}};
    m["panels"] = panels;
    m["color_span"] = {{"first", result.spanFirst}, {"last", result.spanLast}};
    m["wrinkle_compensation"] = result.wrinkleActive;
    // Only the resin step reports it.
    m["noSeparation"] = result.resinBlack ? json(int(result.noSeparation)) : json(nullptr);
    m["final_offset"] = result.finalOffset;
    m["resin"] = {{"code_area_pixels", result.codePixels}, {"dark_shape_pixels", result.shapePixels}};
    m["previews"] = input.previews;
    json ink = json::object();
    for (int p = 0; p < kPanelCount; ++p)
        ink[kPanelNames[p]] = {{"mean_level", input.ink[p].meanLevel}, {"dots_set", input.ink[p].dotsSet}};
    m["report"] = {{"ink", ink}, {"changes", input.changes}, {"warnings", input.warnings}};
    m["settings"] = input.runSettings;
    return m;
}

}  // namespace plvtool
