// What a check of a lookup or parameter file found, line by line: the
// tool's checks report through this, so that `lut check`, `params check`,
// print and the tuning page say the same things the same way.
#ifndef PLVRASTER_TOOL_FINDINGS_H
#define PLVRASTER_TOOL_FINDINGS_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plvtool {

enum class Severity {
    kError,    // the file would not do what its user meant: refused by print
    kWarning,  // read as written, but unlikely to be meant
    kNote,     // worth knowing, shown with --verbose
};

struct Finding {
    Severity severity = Severity::kError;
    int line = 0;  // 1-based; 0 for the file as a whole
    std::string text;
};

struct Findings {
    std::vector<Finding> items;

    void add(Severity severity, int line, std::string text) { items.push_back({severity, line, std::move(text)}); }
    std::size_t count(Severity severity) const;
    bool hasErrors() const { return count(Severity::kError) != 0; }
};

const char* severityName(Severity severity);  // "error", "warning", "note"

// "FILE: line 12: warning: text" (the error form without "error: ");
// without the severity word when `withSeverity` is false.
std::string formatFinding(const std::string& path, const Finding& finding, bool withSeverity = true);

// [{"severity": ..., "line": ..., "message": ...}, ...]
nlohmann::json findingsJson(const Findings& findings);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_FINDINGS_H
