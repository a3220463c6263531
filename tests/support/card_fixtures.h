// Synthetic card images for the whole-card tests and benchmarks, drawn in
// code so that they never change (a code generator's output may change
// between its versions; these do not).
#ifndef PLVRASTER_TESTS_SUPPORT_CARD_FIXTURES_H
#define PLVRASTER_TESTS_SUPPORT_CARD_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace plvtest {

constexpr int kCardW = 1024;
constexpr int kCardH = 640;

// Three bytes per pixel, 1024 x 640.
using Card = std::vector<uint8_t>;

struct Box {
    int left, top, right, bottom;  // inclusive
};

// An identity card: pale ground, a shaded photo-like portrait, a name and
// a number in black text, and a bar code of fixed bars.
struct IdCardLayout {
    Box photo;
    Box name;
    Box number;
    Box barcode;
};
const IdCardLayout& idCardLayout();
Card idCard();

// A photograph-like card, dark almost everywhere: smooth shading with a
// little deterministic grain.
Card darkPhotoCard();

// Draws `text` in black (or `ink`) with the built-in 5 x 7 font, each dot
// `scale` x `scale` pixels, top-left corner at (x, y). Letters A-Z, digits
// and space; anything else is drawn as a solid block.
void drawText(Card& card, int x, int y, const std::string& text, int scale, uint8_t ink = 0);

// Black bars of the given widths (in pixels), alternating with white gaps
// of the following widths, from (x, y), `height` pixels tall.
void drawBars(Card& card, int x, int y, const std::vector<int>& widths, int height);

void fillBox(Card& card, const Box& box, uint8_t r, uint8_t g, uint8_t b);

}  // namespace plvtest

#endif  // PLVRASTER_TESTS_SUPPORT_CARD_FIXTURES_H
