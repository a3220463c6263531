// The user scales and biases of the 17 channels, which the process
// parameter file does not hold (reading one resets them), kept in a small
// text file of their own beside it:
//
//   # comment lines and blank lines are ignored
//   Y 1.050000 0.000000
//   M 1.000000 -0.010000
//
// One line per channel: its name (as in the parameter file), the user
// scale (a multiplier on Scale, 0 to 16) and the user bias (in units of
// full scale, times Scale; -1 to 1). A channel that is not listed keeps
// 1 and 0; a name may appear once. `plvraster print --user-scales FILE`
// and the tuning page read it; the page writes all 17 lines.
#ifndef PLVRASTER_TOOL_USER_SCALES_H
#define PLVRASTER_TOOL_USER_SCALES_H

#include <array>
#include <string>

#include "engine/CNewRaster.h"

namespace plvtool {

struct UserScale {
    double scale = 1.0;
    double bias = 0.0;
};
using UserScales = std::array<UserScale, plv::kChannelCount>;

// Throws ToolError "NAME: line N: problem" (`name` is what to call the
// text in messages, a path or an upload).
UserScales parseUserScales(const std::string& text, const std::string& name);
UserScales readUserScales(const std::string& path);
std::string formatUserScales(const UserScales& scales);

// Sets them on the engine (after its parameter file was read, which
// resets them).
void applyUserScales(const UserScales& scales, CNewRaster& engine);

// The file beside a parameter file: "tuned.params" -> "tuned.user-scales".
std::string userScalesPathFor(const std::string& paramsPath);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_USER_SCALES_H
