#include "preview.h"

#include <algorithm>

#include "font.h"
#include "pipeline/panel_format.h"

namespace plvtool {

GreyImage panelPreview(const std::vector<uint8_t>& panel, int shift)
{
    GreyImage out(plv::kPanelColumns, plv::kPanelImageRows);
    if (panel.size() != std::size_t(plv::kPanelBytes)) return out;
    const plv::DecodedPanel decoded = plv::decodePanel(panel.data(), std::clamp(shift, 0, plv::kMaxYOffset));
    if (decoded.level.size() != out.grey.size()) return out;
    for (std::size_t i = 0; i < out.grey.size(); ++i) out.grey[i] = levelToGrey(decoded.level[i] & 127);
    return out;
}

RgbImage separationPreview(const RgbImage& card, const std::vector<uint8_t>& codeMask,
                           const std::vector<uint8_t>& shapeMask)
{
    RgbImage out = card;
    const std::size_t pixels = std::size_t(card.width) * card.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        uint8_t* p = &out.rgb[i * 3];
        const Rgb* tint = (i < codeMask.size() && codeMask[i])    ? &kCodeTint
                          : (i < shapeMask.size() && shapeMask[i]) ? &kShapeTint
                                                                  : nullptr;
        if (tint) {
            p[0] = tint->r;
            p[1] = tint->g;
            p[2] = tint->b;
        } else {
            // Faded to a quarter of its contrast, so the tints stand out.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(255 - (255 - p[c]) / 4);
        }
    }
    return out;
}

RgbImage halfSize(const RgbImage& image)
{
    RgbImage out(image.width / 2, image.height / 2);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const unsigned sum = image.pixel(2 * x, 2 * y)[c] + image.pixel(2 * x + 1, 2 * y)[c] +
                                     image.pixel(2 * x, 2 * y + 1)[c] + image.pixel(2 * x + 1, 2 * y + 1)[c];
                out.pixel(x, y)[c] = uint8_t((sum + 2) / 4);
            }
    return out;
}

namespace {

constexpr int kMargin = 16;
constexpr int kLabelScale = 2;
constexpr int kLabelBand = kCellHeight * kLabelScale + 8;

// A panel's ink in its own colour: yellow ink takes blue away from white,
// magenta green, cyan red; black and overlay stay grey.
RgbImage tintedPanel(const GreyImage& preview, int panel)
{
    RgbImage out = toRgb(preview);
    if (panel > kCyan) return out;
    for (std::size_t i = 0; i < preview.grey.size(); ++i) {
        uint8_t* p = &out.rgb[i * 3];
        p[0] = p[1] = p[2] = 255;
        p[2 - panel] = preview.grey[i];  // yellow -> blue byte, magenta -> green, cyan -> red
    }
    return out;
}

void blit(RgbImage& sheet, const RgbImage& tile, int left, int top)
{
    for (int y = 0; y < tile.height && top + y < sheet.height; ++y)
        std::copy_n(tile.pixel(0, y), std::size_t(std::min(tile.width, sheet.width - left)) * 3,
                    sheet.pixel(left, top + y));
}

void frame(RgbImage& sheet, int left, int top, int width, int height)
{
    const uint8_t grey = 160;
    for (int x = left - 1; x <= left + width; ++x)
        for (int y : {top - 1, top + height}) std::fill_n(sheet.pixel(x, y), 3, grey);
    for (int y = top - 1; y <= top + height; ++y)
        for (int x : {left - 1, left + width}) std::fill_n(sheet.pixel(x, y), 3, grey);
}

}  // namespace

RgbImage contactSheet(const RgbImage& card, const RgbImage& separation,
                      const std::array<GreyImage, kPanelCount>& panelPreviews, const std::string& title)
{
    struct Tile {
        std::string label;
        RgbImage image;
    };
    std::vector<Tile> tiles;
    tiles.push_back({"CARD", halfSize(card)});
    tiles.push_back({"RESIN SEPARATION", halfSize(separation)});
    static const char* const labels[kPanelCount] = {"YELLOW", "MAGENTA", "CYAN", "BLACK", "OVERLAY"};
    for (int p = 0; p < kPanelCount; ++p) tiles.push_back({labels[p], halfSize(tintedPanel(panelPreviews[p], p))});

    const int tileW = tiles[0].image.width, tileH = tiles[0].image.height;
    const int columns = 4, rows = 2;
    const int titleBand = kCellHeight * 3 + 12;
    RgbImage sheet(kMargin + columns * (tileW + kMargin), titleBand + rows * (kLabelBand + tileH + kMargin) + 24);
    drawText(sheet, kMargin, 8, title, 3, {20, 20, 30});
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const int left = kMargin + int(i % columns) * (tileW + kMargin);
        const int top = titleBand + int(i / columns) * (kLabelBand + tileH + kMargin);
        drawText(sheet, left, top, tiles[i].label, kLabelScale, {20, 20, 30});
        blit(sheet, tiles[i].image, left, top + kLabelBand);
        frame(sheet, left, top + kLabelBand, tileW, tileH);
    }
    // Legend of the separation tints in the free eighth cell.
    const int left = kMargin + 3 * (tileW + kMargin);
    const int top = titleBand + (kLabelBand + tileH + kMargin) + kLabelBand;
    const struct {
        Rgb tint;
        const char* text;
    } legend[] = {{kCodeTint, "code areas -> resin"}, {kShapeTint, "dark shapes -> resin"}};
    for (int k = 0; k < 2; ++k) {
        const int y = top + 20 + k * 40;
        for (int dy = 0; dy < 24; ++dy)
            for (int dx = 0; dx < 24; ++dx) {
                uint8_t* p = sheet.pixel(left + dx, y + dy);
                p[0] = legend[k].tint.r;
                p[1] = legend[k].tint.g;
                p[2] = legend[k].tint.b;
            }
        drawText(sheet, left + 36, y + 4, legend[k].text, 2, {20, 20, 30});
    }
    return sheet;
}

}  // namespace plvtool
