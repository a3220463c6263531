/*
 * Paints the synthetic test cards into byte buffers using integer arithmetic alone, so each run
 * gives the same pixels. Boxes, glyph dots and bars all end in one clipped pixel write, and
 * shading is clamped to a byte before it gets there. The identity card is built in layers, ground
 * first, then header, portrait, text and bars, and a later layer overwrites an earlier one. Its
 * positions come from a shared layout that tests can read as well.
 */
#include "card_fixtures.h"

#include <algorithm>
#include <cstring>

namespace plvtest {

namespace {

// Rows of dots, top row first, '#' set. Only what the test cards write.
struct Glyph {
    char c;
    // Seven strings of five characters each; drawText indexes all 35 places without checking
    // lengths, so a shorter row would be read past its end.
    const char* rows[7];
};
const Glyph kFont[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
};
const char* const kBlock[7] = {"#####", "#####", "#####", "#####", "#####", "#####", "#####"};

const char* const* glyphRows(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return g.rows;
    // A character missing from the table, lower case included, gets the solid block, so a text
    // with a new letter needs a new entry above.
    return kBlock;
}

// Pixels off the card are dropped, so shapes may overhang the edges. The test uses the fixed card
// size, not the vector's, so the card must hold kCardW x kCardH x 3 bytes.
void put(Card& card, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= kCardW || y >= kCardH) return;
    uint8_t* p = &card[(static_cast<std::size_t>(y) * kCardW + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

// A small deterministic grain, -8 .. 7.
int grain(int x, int y) {
    // Unsigned 32-bit products wrap by definition, which keeps the hash the same on every
    // platform.
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<int>(h & 15) - 8;
}

// Clamps before narrowing: a plain cast would turn -8 into 248, a bright speck in a dark area.
uint8_t byteOf(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

void fillBox(Card& card, const Box& box, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x) put(card, x, y, r, g, b);
}

void drawText(Card& card, int x, int y, const std::string& text, int scale, uint8_t ink) {
    int penX = x;
    for (char c : text) {
        if (c != ' ') {
            const char* const* rows = glyphRows(c);
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (rows[row][col] == '#')
                        fillBox(card, {penX + col * scale, y + row * scale, penX + (col + 1) * scale - 1,
                                       y + (row + 1) * scale - 1},
                                ink, ink, ink);
        }
        // Five dot columns and one blank one; a space only advances. At scale 6 each character
        // takes 36 pixels.
        penX += 6 * scale;
    }
}

void drawBars(Card& card, int x, int y, const std::vector<int>& widths, int height) {
    int penX = x;
    for (std::size_t k = 0; k < widths.size(); ++k) {
        if (k % 2 == 0) fillBox(card, {penX, y, penX + widths[k] - 1, y + height - 1}, 0, 0, 0);
        penX += widths[k];
    }
}

const IdCardLayout& idCardLayout() {
    // Edges are inclusive. "JANE DOE" advances 8 x 36 = 288 pixels; less the blank last column (6)
    // and 1 for the inclusive edge, the right edge is 400 + 281 = 681.
    static const IdCardLayout layout = {
        {48, 120, 347, 519},   // photo
        {400, 150, 400 + 8 * 6 * 6 - 7, 150 + 7 * 6 - 1},   // "JANE DOE", dots of 6
        {400, 250, 400 + 12 * 6 * 4 - 5, 250 + 7 * 4 - 1},  // the number, dots of 4
        {400, 400, 400 + 3 * 118 - 1, 400 + 140 - 1},       // bars
    };
    return layout;
}

Card idCard() {
    Card card(static_cast<std::size_t>(kCardW) * kCardH * 3);
    for (int y = 0; y < kCardH; ++y)
        for (int x = 0; x < kCardW; ++x)
            put(card, x, y, byteOf(236 + x / 64), byteOf(242 - y / 80), byteOf(250 - x / 40));
    // A header band in a mid blue.
    fillBox(card, {0, 0, kCardW - 1, 79}, 30, 70, 150);
    // The portrait: sky shading into a dark coat, a face of skin tones.
    const IdCardLayout& l = idCardLayout();
    for (int y = l.photo.top; y <= l.photo.bottom; ++y)
        for (int x = l.photo.left; x <= l.photo.right; ++x) {
            const int u = x - l.photo.left;
            const int v = y - l.photo.top;
            int r = 110 + v / 4, g = 150 + v / 6, b = 215 - v / 8;
            const int dx = u - 150, dy = v - 170;
            // An ellipse around (150, 170) of the portrait, reaching 82 pixels sideways and 94 up
            // or down. Its lowest row is 264, so it never meets the coat, which starts at 301.
            if (dx * dx * 4 + dy * dy * 3 < 95 * 95 * 3) {  // face
                r = 220 - v / 5 + dx / 6;
                g = 170 - v / 5 + dx / 8;
                b = 140 - v / 4;
            }
            if (v > 300) {  // coat
                r = 40 + u / 20;
                g = 45 + u / 25;
                b = 70 + v / 40;
            }
            // Swapped or summed coordinates give each channel its own grain; the same call for all
            // three would only vary the brightness.
            put(card, x, y, byteOf(r + grain(x, y)), byteOf(g + grain(y, x)), byteOf(b + grain(x + y, x)));
        }
    drawText(card, l.name.left, l.name.top, "JANE DOE", 6);
    drawText(card, l.number.left, l.number.top, "0042 7781 03", 4);
    // Bars of one to four units of three pixels, in a fixed sequence.
    std::vector<int> widths;
    const int units[] = {2, 1, 1, 2, 3, 1, 1, 1, 2, 3, 2, 1, 4, 1, 1, 3, 2, 2, 1, 1};
    int total = 0;
    for (int k = 0; total < 3 * 118; ++k) {
        const int w = 3 * units[k % 20];
        widths.push_back(w);
        total += w;
    }
    // Even entries are bars and odd ones gaps, so an even count would end in a gap; dropping it
    // makes the last entry a bar.
    if (widths.size() % 2 == 0) widths.pop_back();
    drawBars(card, l.barcode.left, l.barcode.top, widths, l.barcode.bottom - l.barcode.top + 1);
    return card;
}

Card darkPhotoCard() {
    Card card(static_cast<std::size_t>(kCardW) * kCardH * 3);
    for (int y = 0; y < kCardH; ++y)
        for (int x = 0; x < kCardW; ++x) {
            const int dx = x - 600, dy = y - 300;
            // The glow falls with the squared distance from (600, 300) and reaches 0 about 367
            // pixels out; max keeps it from darkening the rest.
            const int glow = std::max(0, 90 - (dx * dx + dy * dy) / 1500);
            put(card, x, y, byteOf(20 + glow + x / 64 + grain(x, y)), byteOf(15 + glow / 2 + grain(y, x)),
                byteOf(30 + y / 40 + grain(x + 1, y)));
        }
    return card;
}

}  // namespace plvtest
