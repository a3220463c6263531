// Pictures of what the engine made: one per panel, the resin separation,
// and a labelled contact sheet of everything.
#ifndef PLVRASTER_TOOL_PREVIEW_H
#define PLVRASTER_TOOL_PREVIEW_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "card_engine.h"
#include "font.h"
#include "image_io.h"

namespace plvtool {

// Tints of the separation preview.
constexpr Rgb kCodeTint{230, 90, 0};    // code areas: orange
constexpr Rgb kShapeTint{0, 110, 220};  // dark shapes: blue
constexpr Rgb kOverlayTint{0, 150, 140};  // overlay over the faded card: teal

// The 7-bit levels of a panel as a 1024 x 640 picture, ink as darkness
// (level 0 white, 127 black), for a panel packed with the vertical offset
// `shift` (-32..32, held there): image row y was packed at dot row
// y + shift, and rows a negative offset pushed off the panel show empty.
// Reads the dots eight rows at a time; for shifts 0..32 the picture is the
// one levelPicture() makes of plv::decodePanel's levels.
GreyImage panelPreview(const uint8_t* panel, std::size_t size, int shift);
inline GreyImage panelPreview(const std::vector<uint8_t>& panel, int shift)
{
    return panelPreview(panel.data(), panel.size(), shift);
}

// Decoded levels (image order, 1024 x 640) as a picture, ink as darkness.
GreyImage levelPicture(const std::vector<uint8_t>& levels);

// How much ink a panel lays: the mean 7-bit level of its 1024 x 640
// pixels, and the share of the dots of the seven level-carrying sub-planes
// that are set (rows a negative offset pushed off the panel count as
// empty). Counted from the dots, without decoding the levels.
struct InkCoverage {
    double meanLevel = 0;
    double dotsSet = 0;
};
InkCoverage inkCoverage(const uint8_t* panel, std::size_t size);
inline InkCoverage inkCoverage(const std::vector<uint8_t>& panel) { return inkCoverage(panel.data(), panel.size()); }

// Level 0..127 to a grey byte: 255 for no ink, 0 for full ink.
inline uint8_t levelToGrey(int level)
{
    return uint8_t(255 - (level * 255 + 63) / 127);
}

// The card faded towards white, with the pixels of `codeMask` and
// `shapeMask` (1 = taken) painted in the two tints.
RgbImage separationPreview(const RgbImage& card, const std::vector<uint8_t>& codeMask,
                           const std::vector<uint8_t>& shapeMask);

// The card, the resin separation (null for a card without one) and the
// five panels side by side at half size, each with its label; the overlay
// is drawn over the faded card. `panelPreviews` in kPanelNames order.
RgbImage contactSheet(const RgbImage& card, const RgbImage* separation,
                      const std::array<GreyImage, kPanelCount>& panelPreviews, const std::string& title);

// Half size by averaging 2 x 2 blocks.
RgbImage halfSize(const RgbImage& image);
GreyImage halfSize(const GreyImage& image);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_PREVIEW_H
