// A panel's bytes read back into levels, dot counts and load values, with
// the summary `decode` prints. The tool and the Python package share it.
#ifndef PLVRASTER_TOOL_PANEL_READING_H
#define PLVRASTER_TOOL_PANEL_READING_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "pipeline/panel_format.h"

namespace plvtool {

struct PanelReading {
    plv::DecodedPanel panel;
    std::size_t inkedPixels = 0;  // pixels with a level above 0
    double meanLevel = 0.0;       // mean of the 0..127 levels
    // Why the bytes are no panel ("N bytes; a panel is 786432 bytes", "the
    // panel could not be decoded"); empty when they were read.
    std::string problem;
};

// Reads `size` bytes packed with a vertical shift of `shift` dot rows.
PanelReading readPanel(const uint8_t* data, std::size_t size, int shift);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_PANEL_READING_H
