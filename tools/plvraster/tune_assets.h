// The tuning page's files (data/tune/) and the documentation of the
// parameter file, compiled into the tool so that the page works from any
// installation and without a network.
#ifndef PLVRASTER_TOOL_TUNE_ASSETS_H
#define PLVRASTER_TOOL_TUNE_ASSETS_H

#include <cstddef>
#include <string>
#include <string_view>

namespace plvtool {

struct EmbeddedFile {
    const char* name;
    const char* data;
    std::size_t size;
};

// The generated table (tune_assets_data.cpp).
const EmbeddedFile* embeddedFiles(std::size_t& count);

struct TuneAsset {
    std::string_view text;
    const char* contentType = "application/octet-stream";
    bool found = false;
};

// The file of that name, with the content type it is served as.
TuneAsset tuneAsset(const std::string& name);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_TUNE_ASSETS_H
