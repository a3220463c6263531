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
constexpr int kLoadValueBytes = 2;  // each sub-plane record leads with it
// Shifted rows below this fill a record's even units, the rest its odd ones.
constexpr int kEvenUnitRows = 288;
// The 16-bit dot units of a panel's line records: a unit index from here on
// would land past the panel.
constexpr int kPanelDotUnits = kPanelBytes / 2;  // 393216

// The level bit whose dots each sub-plane carries. Sub-plane 2 carries no
// bit (0 here): it holds a dot for every pixel, level 0 included.
constexpr int kEverySubPlane = 2;
constexpr int kSubPlaneLevelBit[kSubPlanes] = {2, 8, 0, 32, 64, 16, 4, 1};

// Byte offset of the dot of shifted row r (0..671) within a sub-plane
// record. Rows 0 to 287 fill the even units from unit 12, rows 288 to 671
// the odd units from unit 1; within a unit the first byte holds rows
// r mod 16 = 0..7, bit 7 - (r mod 8).
inline int dotOffsetInRecord(int r) {
    const int unit = r < kEvenUnitRows ? 12 + 2 * (r / 16) : 1 + 2 * ((r - kEvenUnitRows) / 16);
    return 2 * unit + ((r & 15) >= 8 ? 1 : 0);
}
inline uint8_t dotMask(int r) { return static_cast<uint8_t>(0x80u >> (r & 7)); }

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
// `shift` dot rows (-32..32), back into levels, dot counts and load values.
// With a negative shift the first -shift image rows are not on the panel
// and read as level 0. A shift outside -32..32 or a null panel gives an
// empty, inconsistent result.
DecodedPanel decodePanel(const uint8_t* panel, int shift = 0);

// Byte offset in the panel and bit mask of the dot of image column x at
// shifted row r (0..671) in sub-plane p; offset -1 for a place outside
// the panel.
struct DotPosition {
    int byteOffset;
    uint8_t mask;
};
DotPosition dotPosition(int x, int r, int p);

}  // namespace plv

#endif  // PLVRASTER_PIPELINE_PANEL_FORMAT_H
