/*
 * Rebuilds the look of a card from its five grey panel previews. Two tables, each built on first
 * use and only read afterwards, carry the work: one turns a preview's grey back into its level,
 * the other gives a level's coverage and the light each dye passes. simulatePrint chains the two
 * lookups for each pixel, so std::pow stays out of the pixel loop.
 */
#include "print_sim.h"

#include <cmath>

#include "preview.h"

namespace plvtool {

namespace {

struct GreyLevels {
    uint8_t level[256];
};

// Inverts levelToGrey by running it over the 128 levels. A grey that no level produces keeps 0, so
// it counts as no coverage.
const GreyLevels& greyLevels()
{
    static const GreyLevels table = [] {
        GreyLevels t{};
        for (int level = 0; level < 128; ++level) t.level[levelToGrey(level)] = uint8_t(level);
        return t;
    }();
    return table;
}

// Per level, what one layer does to each of red, green and blue.
struct LayerTables {
    // Transmission of the dye layers: yellow, magenta, cyan, black dye.
    double transmission[4][128][3];
    double coverage[128];
};

const LayerTables& layerTables()
{
    static const LayerTables tables = [] {
        LayerTables t{};
        // Rows follow the dye index of transmission, columns are red, green and blue. Yellow at
        // level 127 passes 10^-1 = 0.1 of the blue and, at density 0, all of the red.
        const double density[4][3] = {{0, 0, kColourDyeDensity},
                                      {0, kColourDyeDensity, 0},
                                      {kColourDyeDensity, 0, 0},
                                      {kBlackDyeDensity, kBlackDyeDensity, kBlackDyeDensity}};
        for (int level = 0; level < 128; ++level) {
            const double a = level / 127.0;
            t.coverage[level] = a;
            for (int dye = 0; dye < 4; ++dye)
                for (int c = 0; c < 3; ++c) t.transmission[dye][level][c] = std::pow(10.0, -a * density[dye][c]);
        }
        return t;
    }();
    return tables;
}

}  // namespace

uint8_t levelOfGrey(uint8_t grey) { return greyLevels().level[grey]; }

RgbImage simulatePrint(const std::array<GreyImage, kPanelCount>& previews, bool resinBlack, bool gloss)
{
    const int width = previews[kYellow].width, height = previews[kYellow].height;
    RgbImage out(width, height);
    const std::size_t pixels = std::size_t(width) * height;
    // Pixel counts must match the yellow panel's, since one index runs through all five; otherwise
    // the image returns as constructed.
    for (const GreyImage& p : previews)
        if (p.grey.size() != pixels) return out;
    const LayerTables& t = layerTables();
    const uint8_t* toLevel = greyLevels().level;
    uint8_t* o = out.rgb.data();
    for (std::size_t i = 0; i < pixels; ++i, o += 3) {
        const int y = toLevel[previews[kYellow].grey[i]], m = toLevel[previews[kMagenta].grey[i]],
                  cy = toLevel[previews[kCyan].grey[i]], k = toLevel[previews[kBlack].grey[i]],
                  v = toLevel[previews[kOverlay].grey[i]];
        for (int c = 0; c < 3; ++c) {
            double value = t.transmission[0][y][c] * t.transmission[1][m][c] * t.transmission[2][cy][c];
            if (resinBlack)
                value = value * (1.0 - t.coverage[k]) + kResinBlack * t.coverage[k];
            else
                value *= t.transmission[3][k][c];
            // Gloss comes last because it lifts the finished colour: 0.1 under full overlay
            // becomes 0.1 + 0.9 x 0.15 = 0.235, stored as byte 60.
            if (gloss) value += (1.0 - value) * kGloss * t.coverage[v];
            o[c] = uint8_t(std::floor(value * 255.0 + 0.5));
        }
    }
    return out;
}

}  // namespace plvtool
