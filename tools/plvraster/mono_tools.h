// The engine's monochrome tools over tool images.
#ifndef PLVRASTER_TOOL_MONO_TOOLS_H
#define PLVRASTER_TOOL_MONO_TOOLS_H

#include <cstdint>
#include <vector>

#include "image_io.h"

namespace plvtool {

// Black and white (0 or 255) with brightness and contrast (-100..100).
GreyImage runGray(const RgbImage& input, int brightness, int contrast);
// Ordered-dither halftone: rows of `stride` bytes, first pixel in the high
// bit, a set bit white.
std::vector<uint8_t> runHalftone(const RgbImage& input, int& stride);
// Light pixels (grey >= 128) as set bits, expanded into 255 (0 with
// `invert`), dark ones into the other value.
GreyImage runExpand(const RgbImage& input, bool invert);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_MONO_TOOLS_H
