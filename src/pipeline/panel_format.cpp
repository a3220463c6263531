// Reading a panel back: where each dot lies, and the levels, dot counts
// and load values a packed panel holds.
#include "pipeline/panel_format.h"

namespace plv {

namespace {

// Each round clears the lowest set bit, so 0xB0 takes three rounds and zero takes none.
inline int popcount8(uint8_t b) {
    int n = 0;
    for (; b != 0; b = static_cast<uint8_t>(b & (b - 1))) ++n;
    return n;
}

}  // namespace

DotPosition dotPosition(int x, int r, int p) {
    if (x < 0 || x >= kPanelColumns || r < 0 || r >= kPanelDotRows || p < 0 || p >= kSubPlanes)
        return DotPosition{-1, 0};
    const int line = kPanelColumns - 1 - x;
    return DotPosition{kLineBytes * line + kSubPlaneBytes * p + dotOffsetInRecord(r),
                       dotMask(r)};
}

DecodedPanel decodePanel(const uint8_t* panel, int shift) {
    DecodedPanel out;
    if (panel == nullptr || shift < -kMaxYOffset || shift > kMaxYOffset) return out;
    out.level.assign(static_cast<std::size_t>(kPanelColumns) * kPanelImageRows, 0);
    out.dotCount.assign(kPanelColumns, {});
    out.loadValue.assign(kPanelColumns, {});
    bool consistent = true;

    for (int line = 0; line < kPanelColumns; ++line) {
        const int x = kPanelColumns - 1 - line;
        const uint8_t* record = panel + static_cast<std::size_t>(kLineBytes) * line;
        for (int p = 0; p < kSubPlanes; ++p) {
            const uint8_t* sub = record + kSubPlaneBytes * p;
            out.loadValue[line][p] = static_cast<uint16_t>((sub[0] << 8) | sub[1]);
            int dots = 0;
            for (int b = kLoadValueBytes; b < kSubPlaneBytes; ++b) dots += popcount8(sub[b]);
            out.dotCount[line][p] = static_cast<uint16_t>(dots);
            // The units before unit 12 that hold no rows must be empty.
            for (int unit = 2; unit <= 10; unit += 2)
                if (sub[2 * unit] != 0 || sub[2 * unit + 1] != 0) consistent = false;
        }
        int dotsInUse[kSubPlanes] = {};
        for (int y = 0; y < kPanelImageRows; ++y) {
            const int r = y + shift;
            // A negative offset shifts the first rows off the panel: they
            // print nothing, and have no dots to read.
            if (r < 0) continue;
            const int offset = dotOffsetInRecord(r);
            const uint8_t mask = dotMask(r);
            int q = 0;
            for (int p = 0; p < kSubPlanes; ++p) {
                if ((record[kSubPlaneBytes * p + offset] & mask) == 0) continue;
                ++dotsInUse[p];
                q |= kSubPlaneLevelBit[p];
            }
            if ((record[kSubPlaneBytes * kEverySubPlane + offset] & mask) == 0) consistent = false;
            out.level[static_cast<std::size_t>(y) * kPanelColumns + x] = static_cast<uint8_t>(q);
        }
        // Dots on shifted rows that no image row reaches.
        for (int p = 0; p < kSubPlanes; ++p)
            if (dotsInUse[p] != out.dotCount[line][p]) consistent = false;
    }
    out.consistent = consistent;
    return out;
}

}  // namespace plv
