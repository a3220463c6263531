// What the printed card looks like: the five panels, read back to their
// levels, laid onto white card stock in the order the printer lays them.
//
// The model, computed per pixel on display values t in 0..1 (255 = 1)
// from each panel's coverage a = level / 127:
//   1. Dye layers (yellow, magenta, cyan; the black too when it is printed
//      as dye) are filters: each lets through 10^(-a x D) of the light in
//      each of red, green and blue, D being its density at full level:
//        yellow  (0, 0, 1)     magenta (0, 1, 0)     cyan (1, 0, 0)
//        black dye (1.5, 1.5, 1.5)
//      so t = product of the layers' transmissions (white stock is 1).
//   2. The resin black is opaque: it covers what is below by its coverage,
//      t = t x (1 - a) + kResinBlack x a.
//   3. The overlay is a clear varnish; as a gloss layer (when shown) it
//      lifts what it covers towards white by kGloss of the remaining way,
//      t = t + (1 - t) x kGloss x a.
// The byte is t x 255 rounded to the nearest (halves up).
#ifndef PLVRASTER_TOOL_PRINT_SIM_H
#define PLVRASTER_TOOL_PRINT_SIM_H

#include <array>
#include <cstdint>

#include "card_engine.h"
#include "image_io.h"

namespace plvtool {

constexpr double kColourDyeDensity = 1.0;
constexpr double kBlackDyeDensity = 1.5;
constexpr double kResinBlack = 16.0 / 255.0;
constexpr double kGloss = 0.15;

// The level (0..127) of a panel preview's grey: levelToGrey maps the 128
// levels to distinct greys, so the preview holds the levels exactly.
uint8_t levelOfGrey(uint8_t grey);

// `panelPreviews` in kPanelNames order, as panelPreview() makes them.
// `resinBlack` says whether the black panel is resin (opaque) or dye.
RgbImage simulatePrint(const std::array<GreyImage, kPanelCount>& panelPreviews, bool resinBlack, bool gloss);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_PRINT_SIM_H
