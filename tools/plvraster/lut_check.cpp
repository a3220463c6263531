/*
 * Reads the text of a lookup table the way the engine's loader would, gathers findings about it,
 * and turns them into a summary line, a JSON object or a refusal before printing. checkLutText
 * does the main work: it splits the text, reads the numbers at the start of up to 256 lines, pads
 * a short table and hands the levels to checkLevels. checkLutFile feeds it from disk, and
 * vetLookupFiles runs that for both files of a print. The LutReport carries the state between the
 * steps, so its levels must be filled before checkLevels runs.
 */
#include "lut_check.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "errors.h"
#include "output_file.h"
#include "reporting.h"
#include "text_shown.h"

namespace plvtool {

namespace {

// The loader keeps the first 79 characters of a line.
constexpr std::size_t kLoaderLineChars = 79;

// Cuts at each newline and drops it. A final newline adds no empty line: "a\nb\n" and "a\nb" both
// give two lines, while "a\n\nb" gives three. A carriage return stays in its line and later counts
// as white space.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The numbers at the start of `line`, read as the loader's formatted input
// reads them, and where the last one ended.
struct LineNumbers {
    std::vector<double> values;
    std::size_t end = 0;
};

// Collects numbers until strtod finds none. For "10 20 x" it returns 10 and 20 with `end` at 5,
// just past the last digit; with no number at all `end` stays 0. strtod also accepts words such as
// "nan" and "inf", so the values still need a range check.
LineNumbers leadingNumbers(const std::string& line)
{
    LineNumbers out;
    const char* begin = line.c_str();
    const char* at = begin;
    for (;;) {
        while (*at && std::isspace(static_cast<unsigned char>(*at))) ++at;
        char* next = nullptr;
        const double v = std::strtod(at, &next);
        // strtod leaves `next` at its starting point when it converts nothing, which covers both
        // the end of the line and a word that is no number.
        if (next == at) break;
        out.values.push_back(v);
        at = next;
        out.end = std::size_t(at - begin);
    }
    return out;
}

std::string inQuotes(const std::string& text)
{
    // The cut counts raw bytes before shown() rewrites them, so the quoted result can come out
    // longer than 43 characters.
    const std::string cut = text.size() > 40 ? text.substr(0, 40) + "..." : text;
    return "\"" + shown(cut) + "\"";
}

std::string plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* const kColourNames[] = {"yellow", "magenta", "cyan"};

std::string levelName(LutKind kind, int column)
{
    return kind == LutKind::kBlack ? "black" : kColourNames[column];
}

std::string numberText(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Checks each column on its own and adds at most two findings for it: one for levels out of range,
// one for levels that rise. Levels should fall or stay level as the image value goes up. Rows
// added to a short table repeat its last line, so they cause no rise, and the first bad row is one
// the file really holds.
void checkLevels(LutReport& report)
{
    const int columns = report.kind == LutKind::kColour ? 3 : 1;
    const int count = int(report.levels.size());
    for (int column = 0; column < columns; ++column) {
        const std::string name = levelName(report.kind, column);
        int outside = 0, firstOutside = -1, rises = 0, firstRise = -1;
        for (int i = 0; i < count; ++i) {
            const double v = report.levels[std::size_t(i)][std::size_t(column)];
            // NaN fails both comparisons, so it is tested on its own.
            if (std::isnan(v) || v < kLutLevelMin || v > kLutLevelMax) {
                if (firstOutside < 0) firstOutside = i;
                ++outside;
            }
            // Equal neighbours are no rise, and a NaN on either side compares false. Levels 9, 9,
            // 12, 5, 6 count two rises, the first at image value 2.
            if (i > 0 && v > report.levels[std::size_t(i - 1)][std::size_t(column)]) {
                if (firstRise < 0) firstRise = i;
                ++rises;
            }
        }
        if (outside)
            report.findings.add(Severity::kWarning, firstOutside + 1,
                                "the " + name + " level " +
                                    numberText(report.levels[std::size_t(firstOutside)][std::size_t(column)]) +
                                    " is outside 0..16383 (" + plural(std::size_t(outside), "level", "levels") +
                                    " of " + name + " outside)");
        // The range finding above is already added by now. Past this point the table has a first
        // and a last row, and firstRise is at least 1, so firstRise - 1 is a valid index.
        if (count < 2 || !rises) continue;
        const double first = report.levels.front()[std::size_t(column)];
        const double last = report.levels.back()[std::size_t(column)];
        if (last > first)
            // Image value 0 is black: it should get the most ink.
            report.findings.add(Severity::kWarning, 0,
                                "the " + name + " curve rises from " + numberText(first) + " at image value 0 to " +
                                    numberText(last) + " at 255: white gets more ink than black (an inverted table?)");
        else
            report.findings.add(Severity::kNote, firstRise + 1,
                                "the " + name + " curve is not monotone: it rises from " +
                                    numberText(report.levels[std::size_t(firstRise - 1)][std::size_t(column)]) +
                                    " to " + numberText(report.levels[std::size_t(firstRise)][std::size_t(column)]) +
                                    " at image value " + std::to_string(firstRise) + " (" +
                                    plural(std::size_t(rises), "rise", "rises") + ")");
    }
}

}  // namespace

const char* lutKindName(LutKind kind) { return kind == LutKind::kColour ? "colour lookup file" : "black lookup file"; }

// Stops at the first line with too few numbers and returns with `loads` still false and only the
// levels read so far. Otherwise the table is complete on return, with 256 rows, even when findings
// hold errors.
LutReport checkLutText(const std::string& text, LutKind kind)
{
    LutReport report;
    report.kind = kind;
    const int needed = kind == LutKind::kColour ? 3 : 1;
    const std::vector<std::string> lines = splitLines(text);
    report.lines = int(lines.size());
    if (lines.empty()) {
        report.findings.add(Severity::kError, 0, "the file is empty; the engine refuses it");
        return report;
    }

    // Each counter is paired with the first line it met, so a fault repeated on 256 lines gives
    // one finding with a count instead of 256 findings.
    int threeNumberLines = 0, extraNumberLines = 0, firstExtra = 0, trailingLines = 0, firstTrailing = 0;
    bool readable = true;
    const int read = std::min<int>(report.lines, kLutLines);
    for (int i = 0; i < read && readable; ++i) {
        const std::string& line = lines[std::size_t(i)];
        // The numbers are judged on the cut line, as the engine sees it: a "1234" whose last two
        // digits fall past the 79th character counts as 12.
        const std::string seen = line.substr(0, kLoaderLineChars);
        const LineNumbers numbers = leadingNumbers(seen);
        const std::size_t n = numbers.values.size();
        if (n < std::size_t(needed)) {
            std::string problem = "holds " + plural(n, "number", "numbers") + "; a line of a " + lutKindName(kind) +
                                  " needs " + (needed == 3 ? "three (yellow, magenta, cyan)" : "one") +
                                  ", so the engine refuses the file";
            if (kind == LutKind::kColour && n == 1) problem += " (is this a black lookup file?)";
            // Reading the uncut line again tells whether the 79-character limit caused the
            // shortage. If it did, the message says so instead of quoting a line that looks right.
            if (line.size() > kLoaderLineChars && leadingNumbers(line).values.size() >= std::size_t(needed))
                problem += "; the engine reads only the first 79 characters of a line";
            else if (!line.empty())
                problem += "; found " + inQuotes(line);
            report.findings.add(Severity::kError, i + 1, problem);
            readable = false;
            break;
        }
        // A black file fills column 0 only; the other two stay 0 and checkLevels does not look at
        // them.
        std::array<double, 3> level{};
        for (int c = 0; c < needed; ++c) level[std::size_t(c)] = numbers.values[std::size_t(c)];
        report.levels.push_back(level);
        if (kind == LutKind::kBlack && n == 3) ++threeNumberLines;
        if (n > std::size_t(needed)) {
            if (!extraNumberLines) firstExtra = i + 1;
            ++extraNumberLines;
        }
        // What follows the last number, less white space at the end, so the carriage return of a
        // Windows line ending does not count as text.
        std::string rest = seen.substr(numbers.end);
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
        // A line with too many numbers is already counted above and is left out here. In a black
        // file "100 abc" counts as trailing text, but "100 200 abc" only as extra numbers.
        if (!rest.empty() && n <= std::size_t(needed)) {
            if (!trailingLines) firstTrailing = i + 1;
            ++trailingLines;
        }
        if (line.size() > kLoaderLineChars)
            report.findings.add(Severity::kWarning, i + 1,
                                "the line is " + std::to_string(line.size()) +
                                    " characters long; the engine reads only the first 79");
    }
    // The checks below speak of the whole table, and here `levels` ends before the unreadable
    // line.
    if (!readable) return report;

    // A colour file named as the black file loads: the black level is then
    // the yellow one of each line.
    if (kind == LutKind::kBlack && threeNumberLines == read) {
        // `read` is at least 1 here, since an empty file returned earlier. One line without
        // exactly three numbers is enough to miss this case, and the file then gets the milder
        // warning below. `loads` still becomes true, so the refusal in vetLookupFiles can offer
        // --force.
        report.looksLikeOtherKind = true;
        report.findings.add(Severity::kError, 1,
                            "every line holds three numbers: this is a colour lookup file, not a black one (the "
                            "engine would take the yellow level of each line as the black level)");
    } else if (extraNumberLines) {
        report.findings.add(Severity::kWarning, firstExtra,
                            "holds more than " + plural(std::size_t(needed), "number", "numbers") +
                                "; the engine ignores the rest (" +
                                plural(std::size_t(extraNumberLines), "line", "lines") + " like this)");
    }
    if (trailingLines)
        report.findings.add(Severity::kNote, firstTrailing,
                            "text after the numbers is ignored (" +
                                plural(std::size_t(trailingLines), "line", "lines") + " like this)");

    if (report.lines < kLutLines) {
        report.loadsShort = true;
        report.findings.add(Severity::kError, 0,
                            "the file has " + plural(std::size_t(report.lines), "line", "lines") +
                                "; a lookup file has 256, one per image value. The engine would load it short, "
                                "giving image values " +
                                std::to_string(report.lines) + " to 255 the levels of line " +
                                std::to_string(report.lines));
        // What the engine loads: the last line for the missing ones.
        while (report.levels.size() < std::size_t(kLutLines)) report.levels.push_back(report.levels.back());
    } else if (report.lines > kLutLines) {
        // Only lines with something in them count here, so blank lines at the end of a file raise
        // no warning. The number in the message is that of all lines past 256, blank ones
        // included.
        int extra = 0;
        for (std::size_t i = kLutLines; i < lines.size(); ++i) {
            std::string l = lines[i];
            while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back()))) l.pop_back();
            extra += !l.empty();
        }
        if (extra)
            report.findings.add(Severity::kWarning, kLutLines + 1,
                                "the file goes on past line 256; the engine ignores " +
                                    plural(std::size_t(report.lines - kLutLines), "line", "lines") + " from here");
    }
    // Reached by short files and files of the other kind too: `loads` says that the engine takes
    // the file, not that the file is right.
    report.loads = true;
    checkLevels(report);
    return report;
}

LutReport checkLutFile(const std::string& path, LutKind kind) { return checkLutText(readWholeFile(path), kind); }

// The verdict tests run from worst to mildest. "Not what it should be" is therefore left for a
// file that loads in full yet has an error, such as a black table with three numbers on every
// line.
std::string lutSummary(const std::string& path, const LutReport& report)
{
    std::string verdict = !report.loads        ? "the engine refuses it"
                          : report.loadsShort ? "the engine would load it short"
                          : report.refused()  ? "loads, but is not what it should be"
                                              : "loads as written";
    std::string out = shown(path) + ": " + lutKindName(report.kind) + ", " +
                      plural(std::size_t(report.lines), "line", "lines") + ": " + verdict;
    const std::size_t errors = report.findings.count(Severity::kError);
    const std::size_t warnings = report.findings.count(Severity::kWarning);
    const std::size_t notes = report.findings.count(Severity::kNote);
    if (errors) out += ", " + plural(errors, "error", "errors");
    if (warnings) out += ", " + plural(warnings, "warning", "warnings");
    if (notes) out += ", " + plural(notes, "note", "notes");
    return out;
}

nlohmann::json lutReportJson(const std::string& path, const LutReport& report)
{
    // The path goes in as raw bytes; jsonDocument makes it valid UTF-8 when the text is written.
    return {{"file", path},
            {"kind", report.kind == LutKind::kColour ? "colour" : "black"},
            {"lines", report.lines},
            {"loads", report.loads},
            {"loads_short", report.loadsShort},
            {"errors", report.findings.count(Severity::kError)},
            {"warnings", report.findings.count(Severity::kWarning)},
            {"findings", findingsJson(report.findings)}};
}

// Takes the colour file first, so when that one is refused the black file is not read. A file that
// cannot be read throws from checkLutFile whatever `force` says.
std::vector<std::string> vetLookupFiles(const std::string& colourPath, const std::string& blackPath, bool force,
                                        const Context& context)
{
    std::vector<std::string> warnings;
    const std::pair<const std::string*, LutKind> files[] = {{&colourPath, LutKind::kColour},
                                                            {&blackPath, LutKind::kBlack}};
    for (const auto& [path, kind] : files) {
        LutReport report = checkLutFile(*path, kind);
        const Finding* firstError = nullptr;
        for (Finding& f : report.findings.items) {
            if (f.severity != Severity::kError) continue;
            if (!firstError) firstError = &f;
            // Lowering the severity in place lets the loop below collect forced errors among the
            // real warnings, in the order they were found.
            if (force) f.severity = Severity::kWarning;
        }
        if (firstError && !force)
            // --force cannot help a file the engine refuses itself.
            throw ToolError(formatFinding(*path, *firstError) +
                            (report.loads ? " (--force prints with it anyway)" : ""));
        // No error is left by now: it was either thrown or lowered to a warning, so the else
        // branch gets the notes.
        for (const Finding& f : report.findings.items) {
            if (f.severity == Severity::kWarning)
                warnings.push_back(formatFinding(*path, f, false));
            else
                note(context, formatFinding(*path, f));
        }
    }
    return warnings;
}

}  // namespace plvtool
