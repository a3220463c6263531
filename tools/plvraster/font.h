// A small built-in bitmap font (5 x 7 dots in a 6 x 8 cell, printable
// ASCII) for the labels of the previews and the text of the sample card.
#ifndef PLVRASTER_TOOL_FONT_H
#define PLVRASTER_TOOL_FONT_H

#include <string>

#include "image_io.h"

namespace plvtool {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kCellWidth = 6;   // one dot column of spacing
constexpr int kCellHeight = 8;  // one dot row of spacing

struct Rgb {
    uint8_t r, g, b;
};

// Whether dot (column, row) of the glyph for `c` is set; characters outside
// printable ASCII draw as '?'.
bool glyphDot(char c, int column, int row);

// Width in pixels of `text` drawn with dots of `scale` x `scale` pixels.
int textWidth(const std::string& text, int scale);

// Draws `text` with its top-left corner at (x, y), clipped to the image.
void drawText(RgbImage& image, int x, int y, const std::string& text, int scale, Rgb color);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_FONT_H
