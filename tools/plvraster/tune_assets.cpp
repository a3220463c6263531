/*
 * Looks a name up in the embedded table and picks a content type from the name's ending.
 */
#include "tune_assets.h"

namespace plvtool {

namespace {

bool endsWith(const std::string& s, const char* suffix)
{
    const std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

TuneAsset tuneAsset(const std::string& name)
{
    std::size_t count = 0;
    const EmbeddedFile* files = embeddedFiles(count);
    TuneAsset asset;
    for (std::size_t i = 0; i < count; ++i)
        if (name == files[i].name) {
            // The view points into the table's data without copying it. The loop runs on after a
            // match, so among duplicate names the last entry wins.
            asset.text = std::string_view(files[i].data, files[i].size);
            asset.found = true;
        }
    // The type depends on the name alone and is set even when no file was found; other endings
    // keep the default type.
    if (endsWith(name, ".html")) asset.contentType = "text/html; charset=utf-8";
    else if (endsWith(name, ".js")) asset.contentType = "text/javascript; charset=utf-8";
    else if (endsWith(name, ".css")) asset.contentType = "text/css; charset=utf-8";
    else if (endsWith(name, ".md")) asset.contentType = "text/plain; charset=utf-8";
    else if (endsWith(name, ".svg")) asset.contentType = "image/svg+xml";
    return asset;
}

}  // namespace plvtool
