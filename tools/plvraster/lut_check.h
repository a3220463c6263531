// Checks of a lookup file before the engine loads it. The engine's loader
// follows its file format (a short file repeats its last line, text after
// the numbers a line needs is ignored, any number is taken), so a wrong
// file loads without a word and spoils every card; these checks say what
// the file holds. Used by `lut check`, print, batch and the tuning page.
#ifndef PLVRASTER_TOOL_LUT_CHECK_H
#define PLVRASTER_TOOL_LUT_CHECK_H

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "findings.h"

namespace plvtool {

enum class LutKind {
    kColour,  // 256 lines of three levels: yellow, magenta, cyan
    kBlack,   // 256 lines of one level: black dye
};

// The range of a level on the ink scale (16320 is the level of a black
// byte without a table).
constexpr double kLutLevelMin = 0.0;
constexpr double kLutLevelMax = 16383.0;
constexpr int kLutLines = 256;

struct LutReport {
    LutKind kind = LutKind::kColour;
    int lines = 0;               // lines in the file
    bool loads = false;          // the engine's loader accepts the file
    bool loadsShort = false;     // ... repeating its last line for the missing ones
    bool looksLikeOtherKind = false;  // e.g. a colour file named as the black file
    // What the engine would load, per image value (one column for a black
    // file), as far as it reads.
    std::vector<std::array<double, 3>> levels;
    Findings findings;

    // Errors, and a file the engine would load short: print refuses it
    // unless forced.
    bool refused() const { return findings.hasErrors(); }
};

// Checks the text of a lookup file of `kind`.
LutReport checkLutText(const std::string& text, LutKind kind);

// Reads and checks a file; throws ToolError when it cannot be read.
LutReport checkLutFile(const std::string& path, LutKind kind);

const char* lutKindName(LutKind kind);  // "colour lookup file", "black lookup file"

// The one-line verdict: "FILE: colour lookup file, 256 lines: loads as written, 1 warning".
std::string lutSummary(const std::string& path, const LutReport& report);

// The report as one JSON object (file, kind, lines, loads, findings...).
nlohmann::json lutReportJson(const std::string& path, const LutReport& report);

struct Context;

// The checks run before a card is printed with these files. A file with
// an error (the engine would refuse it, load it short, or it is the other
// kind of file) is refused with a ToolError naming the file and the first
// error, unless `force` is given; forced, its errors count as warnings.
// Returns the warnings ("FILE: line N: text"), for the run to report and
// record; notes are shown with --verbose.
std::vector<std::string> vetLookupFiles(const std::string& colourPath, const std::string& blackPath, bool force,
                                        const Context& context);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_LUT_CHECK_H
