// A process parameter file checked against the layout the engine's writer
// makes, line by line. The engine's reader takes values by position and
// never looks at a name, so a dropped line, a wrong key, a decimal comma
// or text after a value reads without a word, with values in the wrong
// places; these checks find them where they are.
#ifndef PLVRASTER_TOOL_PARAM_LINT_H
#define PLVRASTER_TOOL_PARAM_LINT_H

#include <string>
#include <vector>

#include "findings.h"

namespace plvtool {

// What is plausible for a value (default.params.md lists them): outside,
// a warning, since the engine takes any number.
struct PlausibleRange {
    double min;
    double max;
};
PlausibleRange plausibleRowRange(int key);   // key 0..9: Scale .. Spread
PlausibleRange plausibleKernelRange();
PlausibleRange plausibleSettingRange(int setting);  // 0..6: ParasiticResistance .. pixelBlendUnsharpAmount

// Errors (names, keys or layout that differ from the expected ones, values
// that are not finite numbers), warnings (implausible values, text after
// the last setting) and notes, each at its line. A missing or misplaced
// line is reported once, at the line where the layout first differs,
// since every later line differs after it.
Findings lintParams(const std::string& text);

// The errors and warnings of lintParams for the parameter file a card is
// printed with, each as "FILE: line N: text", for the run to warn about:
// the engine reads such a file without a word. Throws ToolError when the
// file cannot be read.
std::vector<std::string> paramFileWarnings(const std::string& path);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_PARAM_LINT_H
