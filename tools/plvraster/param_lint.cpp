#include "param_lint.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/CNewRaster.h"
#include "output_file.h"
#include "tune_values.h"

namespace plvtool {

namespace {

// Ranges in which a value does what default.params.md describes; they are
// wide, to catch a slipped digit or a value meant for another key.
const PlausibleRange kRowRanges[kRowValueCount] = {
    {0.0, 4.0},       // Scale: a gain
    {-256.0, 256.0},  // Bias: 1/256 of full scale
    {-4.0, 4.0},      // Sharp
    {0.0, 1000.0},    // Noise: on the 14-bit ink scale
    {0.0, 255.0},     // Erosion: a grey byte
    {0.0, 21845.0},   // HGF: HGF x 6 / 131072 per line, at most all of it
    {0.0, 65536.0},   // HLF: a fraction of 65536
    {0.0, 2048.0},    // SGF: 32 x SGF / 65536, at most all of it
    {0.0, 65536.0},   // SLF: a fraction of 65536
    {0.0, 0.5},       // Spread: per side, at most half to each neighbour
};
const PlausibleRange kSettingRanges[kSettingCount] = {
    {0.0, 1.0},       // ParasiticResistance: a share per dot
    {0.0, 255.0},     // WrinkleDarkThreshold: a colour byte
    {0.0, 655360.0},  // WrinkleSizeThreshold: pixels of the card
    {0.0, 1.0},       // WrinkleAppliedScale
    {0.0, 4.0},       // WrinkleXfactor
    {0.0, 32.0},      // pixelBlendUnsharpRadius: pixels
    {0.0, 16.0},      // pixelBlendUnsharpAmount
};

// The engine's writer prints a weight in eight characters; a wider one
// runs into the word before it and the file cannot be read back.
constexpr PlausibleRange kPlausibleKernel{-16.0, 16.0};
constexpr double kKernelPrintableMin = -99.999;
constexpr double kKernelPrintableMax = 999.999;
constexpr std::size_t kItemMaxChars = 99;

enum class Kind { kRow, kKernel, kSetting };

struct Expected {
    Kind kind;
    int channel;  // rows and kernels
    int key;      // rows: 0..9, settings: 0..6
    std::string label;  // "Y Bias", "M Kernel", "WrinkleXfactor"
};

std::vector<Expected> expectedLayout()
{
    std::vector<Expected> out;
    for (int c = 0; c < plv::kChannelCount; ++c)
        for (int k = 0; k < kRowValueCount; ++k)
            out.push_back({Kind::kRow, c, k, std::string(plv::kChannelNames[c]) + " " + kRowValueNames[k]});
    for (int c = 0; c < plv::kChannelCount; ++c)
        out.push_back({Kind::kKernel, c, 0, std::string(plv::kChannelNames[c]) + " Kernel"});
    for (int s = 0; s < kSettingCount; ++s) out.push_back({Kind::kSetting, 0, s, kSettingNames[s]});
    return out;
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::string cut(const std::string& text) { return text.size() > 40 ? text.substr(0, 40) + "..." : text; }
std::string ticked(const std::string& text) { return "`" + cut(text) + "`"; }

std::string numberText(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// What a value's text reads as. Formatted input takes the longest number
// at the start of the item and leaves the rest for the next item, so
// anything but a whole finite number is an error here.
bool checkValue(const std::string& text, const std::string& what, int line, Findings& findings, double& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    const std::size_t used = std::size_t(end - text.c_str());
    if (used == 0) {
        findings.add(Severity::kError, line, "the value of " + what + " is " + ticked(text) + ", not a number");
        return false;
    }
    if (used < text.size()) {
        const std::string rest = text.substr(used);
        const bool comma = rest[0] == ',' && rest.size() > 1 && std::isdigit(static_cast<unsigned char>(rest[1]));
        if (comma)
            findings.add(Severity::kError, line,
                         "the value of " + what + " is " + ticked(text) + ", with a decimal comma: the reader takes " +
                             ticked(text.substr(0, used)) + " and then " + ticked(rest) +
                             " as the next item, so every later value shifts (write " +
                             ticked(text.substr(0, used) + "." + rest.substr(1)) + ")");
        else
            findings.add(Severity::kError, line,
                         "the value of " + what + " is " + ticked(text) + ": the reader takes " +
                             ticked(text.substr(0, used)) + " and then " + ticked(rest) +
                             " as the next item, so every later value shifts");
        return false;
    }
    if (std::isnan(value)) {
        findings.add(Severity::kError, line, "the value of " + what + " is " + ticked(text) + ", not a number (NaN)");
        return false;
    }
    if (std::isinf(value)) {
        const bool overflow = errno == ERANGE;
        findings.add(Severity::kError, line,
                     "the value of " + what + " is " + ticked(text) +
                         (overflow ? ", beyond the range of a number: it reads as infinity" : ", infinite"));
        return false;
    }
    return true;
}

void checkRange(double value, PlausibleRange range, const std::string& what, int line, Findings& findings)
{
    if (value >= range.min && value <= range.max) return;
    findings.add(Severity::kWarning, line,
                 what + " is " + numberText(value) + ", outside the plausible " + numberText(range.min) + " to " +
                     numberText(range.max) + " (default.params.md)");
}

// The label a line carries, as far as it has one.
std::string foundLabel(const std::vector<std::string>& w, Kind kind)
{
    if (w.empty()) return "";
    if (kind == Kind::kSetting || w.size() == 1) return w[0];
    return w[0] + " " + w[1];
}

bool labelMatches(const std::vector<std::string>& w, const Expected& e)
{
    if (e.kind == Kind::kSetting) return !w.empty() && w[0] == e.label;
    const std::string name = plv::kChannelNames[e.channel];
    const std::string key = e.kind == Kind::kKernel ? "Kernel" : kRowValueNames[e.key];
    return w.size() >= 2 && w[0] == name && w[1] == key;
}

// Whether a line with `found` belongs a few places before or after
// `index`: then a line is missing, doubled or moved.
bool belongsNearby(const std::vector<Expected>& layout, std::size_t index, const std::vector<std::string>& w)
{
    for (int d = -3; d <= 3; ++d) {
        if (d == 0) continue;
        const long j = long(index) + d;
        if (j < 0 || j >= long(layout.size())) continue;
        if (labelMatches(w, layout[std::size_t(j)])) return true;
    }
    return false;
}

}  // namespace

PlausibleRange plausibleRowRange(int key) { return kRowRanges[key]; }
PlausibleRange plausibleKernelRange() { return kPlausibleKernel; }
PlausibleRange plausibleSettingRange(int setting) { return kSettingRanges[setting]; }

Findings lintParams(const std::string& text)
{
    Findings findings;
    const std::vector<Expected> layout = expectedLayout();
    std::size_t next = 0;  // the expected line the next non-blank line is
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;  // the reader skips blank lines
        if (next == layout.size()) {
            findings.add(Severity::kWarning, lineNumber,
                         "text after the last setting, " + ticked(line) + ": the reader ignores it");
            break;
        }
        const Expected& e = layout[next++];
        for (const std::string& item : w)
            if (item.size() > kItemMaxChars) {
                findings.add(Severity::kError, lineNumber,
                             "an item of " + std::to_string(item.size()) + " characters (at most 99): " +
                                 ticked(item) + "; the reader stops there");
                return findings;
            }

        if (!labelMatches(w, e)) {
            const std::string found = foundLabel(w, e.kind);
            std::string problem = "expected " + ticked(e.label) + ", found " + ticked(found);
            if (e.kind == Kind::kKernel && w.size() >= 2 && w[0] == plv::kChannelNames[e.channel] &&
                w[1].compare(0, 6, "Kernel") == 0) {
                findings.add(Severity::kError, lineNumber,
                             problem + ": the first weight runs into the word Kernel (a weight must print within "
                                       "8 characters, -99.999 to 999.999)");
                return findings;
            }
            if (belongsNearby(layout, next - 1, w)) {
                findings.add(Severity::kError, lineNumber,
                             problem + ": a line is missing or out of place, and the reader takes values by "
                                       "position, so every later value lands in the wrong place");
                return findings;
            }
            findings.add(Severity::kError, lineNumber,
                         problem + " (the reader does not look at names: this value is read as " + e.label + ")");
        }

        // The items this line should hold: label words, then the values.
        const std::size_t labelWords = e.kind == Kind::kSetting ? 1 : 2;
        const std::size_t values = e.kind == Kind::kKernel ? std::size_t(plv::kKernelTaps) : 1;
        const std::size_t got = w.size() > labelWords ? w.size() - labelWords : 0;
        if (got < values) {
            findings.add(Severity::kError, lineNumber,
                         e.kind == Kind::kKernel
                             ? "the kernel line of " + std::string(plv::kChannelNames[e.channel]) + " holds " +
                                   std::to_string(got) + " weights; it needs 13, and the reader takes the next "
                                                         "line's items for the rest"
                             : e.label + " has no value; the reader takes the next item for it");
            return findings;
        }
        for (std::size_t v = 0; v < values; ++v) {
            const std::string what =
                e.kind == Kind::kKernel ? "weight " + std::to_string(v + 1) + " of the " + e.label + " line" : e.label;
            double value = 0.0;
            if (!checkValue(w[labelWords + v], what, lineNumber, findings, value)) continue;
            if (e.kind == Kind::kRow) checkRange(value, kRowRanges[e.key], e.label, lineNumber, findings);
            if (e.kind == Kind::kSetting) checkRange(value, kSettingRanges[e.key], e.label, lineNumber, findings);
            if (e.kind == Kind::kKernel) {
                if (value < kKernelPrintableMin || value > kKernelPrintableMax)
                    findings.add(Severity::kWarning, lineNumber,
                                 "weight " + std::to_string(v + 1) + " of the " + e.label + " line is " +
                                     numberText(value) +
                                     ": it prints wider than 8 characters, so a file the engine writes with it "
                                     "cannot be read back");
                else
                    checkRange(value, kPlausibleKernel, what, lineNumber, findings);
            }
        }
        if (got > values) {
            std::string rest;
            for (std::size_t i = labelWords + values; i < w.size(); ++i) rest += (rest.empty() ? "" : " ") + w[i];
            findings.add(Severity::kError, lineNumber,
                         "text after the value" + std::string(values > 1 ? "s" : "") + " of " + e.label + ", " +
                             ticked(rest) + ": the reader takes it as the next item, so every later value shifts");
        }
    }
    return findings;
}

std::vector<std::string> paramFileWarnings(const std::string& path)
{
    std::vector<std::string> out;
    for (const Finding& f : lintParams(readWholeFile(path)).items)
        if (f.severity != Severity::kNote) out.push_back(formatFinding(path, f, false));
    return out;
}

}  // namespace plvtool
