// The printer's panel format: 1024 line records of 768 bytes, one record
// per image column (the last column first), each record eight sub-plane
// records of 96 bytes that lead with a 16-bit load compensation value.
#ifndef PLVRASTER_PIPELINE_PANEL_FORMAT_H
#define PLVRASTER_PIPELINE_PANEL_FORMAT_H

#include <array>
#include <cstdint>
#include <vector>

namespace plv {

// The panel path works on a card of exactly this size, whatever the
// engine's card size says (larger cards are cut, smaller ones refused).
constexpr int kPanelColumns = 1024;  // image columns = line records
constexpr int kPanelImageRows = 640;  // image rows packed per line
constexpr int kPanelDotRows = 672;   // dot rows of a line (shifted rows 0..671)
constexpr int kSubPlanes = 8;
constexpr int kSubPlaneBytes = 96;
constexpr int kLineBytes = kSubPlanes * kSubPlaneBytes;     // 768
constexpr int kPanelBytes = kPanelColumns * kLineBytes;     // 786432
constexpr int kMaxYOffset = 32;

// A panel read back: the 7-bit level of every image pixel and, for every
// line record and sub-plane, the number of dots and the load value.
struct DecodedPanel {
    // Image order: level[y * 1024 + x] for rows 0..639, columns 0..1023.
    std::vector<uint8_t> level;
    // Indexed by line record L (image column 1023 - L) and sub-plane.
    std::vector<std::array<uint16_t, kSubPlanes>> dotCount;
    std::vector<std::array<uint16_t, kSubPlanes>> loadValue;
    // False when a dot pattern cannot come from the packing (a pixel
    // without its sub-plane 2 dot, or dots outside the rows in use).
    bool consistent = false;
};

// Reads a panel of kPanelBytes bytes, packed with a vertical shift of
// `shift` dot rows (0..32), back into levels, dot counts and load values.
DecodedPanel decodePanel(const uint8_t* panel, int shift = 0);

// Byte offset in the panel and bit mask of the dot of image column x at
// shifted row r (0..671) in sub-plane p.
struct DotPosition {
    int byteOffset;
    uint8_t mask;
};
DotPosition dotPosition(int x, int r, int p);

}  // namespace plv

#endif  // PLVRASTER_PIPELINE_PANEL_FORMAT_H
