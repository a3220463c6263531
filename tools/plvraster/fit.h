// Bringing a card image to the engine's card size.
#ifndef PLVRASTER_TOOL_FIT_H
#define PLVRASTER_TOOL_FIT_H

#include <string>

#include "image_io.h"

namespace plvtool {

constexpr int kCardWidth = 1024;
constexpr int kCardHeight = 640;

// Turns the image by 90 degrees clockwise.
RgbImage rotateClockwise(const RgbImage& image);

// Scales `image` to fit `width` x `height` with its aspect kept (area
// average when shrinking, bilinear when growing) and centres it on white.
RgbImage fitInto(const RgbImage& image, int width, int height);

// The card as the engine takes it. Without `fit` an image of any other
// size than 1024 x 640 is refused with an error naming `path` and the size
// needed. With `fit` a portrait image (taller than wide) is turned first,
// then scaled and centred.
RgbImage prepareCard(const RgbImage& image, bool fit, const std::string& path);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_FIT_H
