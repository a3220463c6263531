/*
 * Rebuilds a JSON value with its strings and object keys passed through utf8Form, then dumps the
 * copy, because by default nlohmann's dump() throws on a string that is not valid UTF-8.
 */
#include "json_document.h"

#include "text_shown.h"

namespace plvtool {

namespace {

std::string utf8Form(const std::string& text) { return isUtf8(text) ? text : shown(text); }

nlohmann::json utf8Copy(const nlohmann::json& value)
{
    if (value.is_string()) return utf8Form(value.get_ref<const std::string&>());
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const nlohmann::json& item : value) out.push_back(utf8Copy(item));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        // Keys whose shown forms are equal merge here, and the later one wins.
        for (auto it = value.begin(); it != value.end(); ++it) out[utf8Form(it.key())] = utf8Copy(it.value());
        return out;
    }
    return value;
}

}  // namespace

std::string jsonDocument(const nlohmann::json& value, int indent)
{
    return utf8Copy(value).dump(indent) + "\n";
}

}  // namespace plvtool
