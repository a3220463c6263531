// Every JSON document the tool writes (manifests, reports, the --json
// summaries) is made here, so that none of them can fail on a name.
#ifndef PLVRASTER_TOOL_JSON_DOCUMENT_H
#define PLVRASTER_TOOL_JSON_DOCUMENT_H

#include <string>

#include <nlohmann/json.hpp>

namespace plvtool {

// The text of `value`, ending in a newline. A JSON string must be UTF-8,
// but a file name on Linux is any bytes: a string that is not UTF-8 is
// written in its shown form, each stray byte as the four characters
// \xNN, the way the tool's messages name the same file.
// indent < 0: one line.
std::string jsonDocument(const nlohmann::json& value, int indent = 2);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_JSON_DOCUMENT_H
