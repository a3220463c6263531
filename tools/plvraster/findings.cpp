/*
 * Counts findings by severity and renders them as one-line text or as a JSON array, both forms
 * taking their severity word from severityName.
 */
#include "findings.h"

#include <algorithm>

#include "text_shown.h"

namespace plvtool {

std::size_t Findings::count(Severity severity) const
{
    return std::size_t(std::count_if(items.begin(), items.end(),
                                     [severity](const Finding& f) { return f.severity == severity; }));
}

const char* severityName(Severity severity)
{
    switch (severity) {
        case Severity::kError:
            return "error";
        case Severity::kWarning:
            return "warning";
        case Severity::kNote:
            return "note";
    }
    // Reached only by a value outside the enumerators, which then reads as the gravest severity.
    return "error";
}

std::string formatFinding(const std::string& path, const Finding& finding, bool withSeverity)
{
    std::string out = shown(path) + ": ";
    if (finding.line > 0) out += "line " + std::to_string(finding.line) + ": ";
    if (withSeverity && finding.severity != Severity::kError) out += std::string(severityName(finding.severity)) + ": ";
    return out + shown(finding.text);
}

nlohmann::json findingsJson(const Findings& findings)
{
    nlohmann::json out = nlohmann::json::array();
    for (const Finding& f : findings.items)
        out.push_back({{"severity", severityName(f.severity)},
                       {"line", f.line == 0 ? nlohmann::json(nullptr) : nlohmann::json(f.line)},
                       {"message", f.text}});
    return out;
}

}  // namespace plvtool
