/*
 * Turns away a wrong byte count before decoding and a wrong level count after it, leaving the
 * summary at zero.
 */
#include "panel_reading.h"

namespace plvtool {

PanelReading readPanel(const uint8_t* data, std::size_t size, int shift)
{
    PanelReading reading;
    if (size != std::size_t(plv::kPanelBytes)) {
        reading.problem = std::to_string(size) + " bytes; a panel is 786432 bytes";
        return reading;
    }
    // The decoder is given no size, so the length check must come first.
    reading.panel = plv::decodePanel(data, shift);
    if (reading.panel.level.size() != std::size_t(plv::kPanelColumns) * plv::kPanelImageRows) {
        reading.problem = "the panel could not be decoded";
        return reading;
    }
    unsigned long long levels = 0;
    for (uint8_t level : reading.panel.level) {
        reading.inkedPixels += level != 0;
        levels += level;
    }
    // Blank pixels count too: levels 0, 0, 100 and 20 would average 30.
    reading.meanLevel = double(levels) / double(reading.panel.level.size());
    return reading;
}

}  // namespace plvtool
