// Text from outside (file names, bytes of a file) made safe to show on a
// terminal and to put in a JSON document.
#ifndef PLVRASTER_TOOL_TEXT_SHOWN_H
#define PLVRASTER_TOOL_TEXT_SHOWN_H

#include <string>

namespace plvtool {

// `text` with every byte that a terminal would act on or could not show
// written as \xNN: control characters (NUL included), DEL and bytes that
// are not part of a well-formed UTF-8 character. Well-formed UTF-8 and
// backslashes pass unchanged, so showing shown text changes nothing.
std::string shown(const std::string& text);

// True when `text` is well-formed UTF-8 (what JSON strings must be).
bool isUtf8(const std::string& text);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_TEXT_SHOWN_H
