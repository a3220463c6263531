#include "preview.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "font.h"
#include "pipeline/panel_format.h"

namespace plvtool {

namespace {

// For each sub-plane and each byte of its record, the level bits of the
// eight dot rows the byte holds: row j of the byte (bit 7 - j) in byte j
// of the word. The sub-planes carry distinct bits, so a pixel's level is
// the OR of its dots' words.
struct DotWords {
    uint64_t word[plv::kSubPlanes][256];
};

const DotWords& dotWords()
{
    static const DotWords words = [] {
        DotWords w{};
        for (int p = 0; p < plv::kSubPlanes; ++p)
            for (int byte = 0; byte < 256; ++byte)
                for (int j = 0; j < 8; ++j)
                    if (byte & (0x80 >> j)) w.word[p][byte] |= uint64_t(plv::kSubPlaneLevelBit[p]) << (8 * j);
        return w;
    }();
    return words;
}

int popcount8(uint8_t byte)
{
    static const std::array<uint8_t, 256> counts = [] {
        std::array<uint8_t, 256> t{};
        for (int b = 0; b < 256; ++b) t[b] = uint8_t((b & 1) + t[b >> 1]);
        return t;
    }();
    return counts[byte];
}

// Inline, since the portable build has no popcount instruction and the
// library call costs more than these few steps.
inline unsigned popcount64(uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return unsigned((x * 0x0101010101010101ull) >> 56);
}

struct LevelGreys {
    uint8_t grey[128];
};

const LevelGreys& levelGreys()
{
    static const LevelGreys greys = [] {
        LevelGreys g{};
        for (int level = 0; level < 128; ++level) g.grey[level] = levelToGrey(level);
        return g;
    }();
    return greys;
}

}  // namespace

namespace {

// Decodes a panel into image order, each level mapped through `table`.
void decodePanelInto(const uint8_t* panel, int shift, const uint8_t* table, uint8_t* out)
{
    shift = std::clamp(shift, -plv::kMaxYOffset, plv::kMaxYOffset);
    const DotWords& words = dotWords();
    // Eight line records at a time, so that each image row gets eight
    // neighbouring pixels per pass.
    constexpr int kBlock = 8;
    constexpr int kGroups = plv::kPanelDotRows / 8;
    static_assert(plv::kPanelColumns % kBlock == 0 && plv::kPanelDotRows % 8 == 0, "whole blocks");
    uint8_t levels[kBlock][plv::kPanelDotRows];
    // The first image row that landed on the panel.
    const int firstRow = std::max(0, -shift);
    for (int first = 0; first < plv::kPanelColumns; first += kBlock) {
        for (int k = 0; k < kBlock; ++k) {
            const uint8_t* record = panel + std::size_t(plv::kLineBytes) * (first + k);
            for (int g = 0; g < kGroups; ++g) {
                // Eight dot rows share one byte of every sub-plane record.
                const int offset = plv::dotOffsetInRecord(8 * g);
                uint64_t word = 0;
                for (int p = 0; p < plv::kSubPlanes; ++p)
                    word |= words.word[p][record[plv::kSubPlaneBytes * p + offset]];
                for (int j = 0; j < 8; ++j) levels[k][8 * g + j] = uint8_t(word >> (8 * j));
            }
        }
        // Line record L holds image column 1023 - L.
        const int lastColumn = plv::kPanelColumns - 1 - first;
        for (int y = firstRow; y < plv::kPanelImageRows; ++y) {
            uint8_t* row = out + std::size_t(y) * plv::kPanelColumns;
            for (int k = 0; k < kBlock; ++k) row[lastColumn - k] = table[levels[k][y + shift]];
        }
    }
}

}  // namespace

GreyImage panelPreview(const uint8_t* panel, std::size_t size, int shift)
{
    GreyImage out(plv::kPanelColumns, plv::kPanelImageRows);
    if (size == std::size_t(plv::kPanelBytes)) decodePanelInto(panel, shift, levelGreys().grey, out.grey.data());
    return out;
}

GreyImage levelPicture(const std::vector<uint8_t>& levels)
{
    GreyImage out(plv::kPanelColumns, plv::kPanelImageRows);
    if (levels.size() != out.grey.size()) return out;
    const uint8_t* greys = levelGreys().grey;
    for (std::size_t i = 0; i < out.grey.size(); ++i) out.grey[i] = greys[levels[i] & 127];
    return out;
}

namespace {

// The dots of each sub-plane of a panel, every record's load value at its
// head taken off again. `Count` counts the bits of a word.
template <class Count>
inline void countDots(const uint8_t* panel, unsigned long long (&dots)[plv::kSubPlanes], Count count)
{
    static_assert(plv::kSubPlaneBytes % 8 == 0, "whole words per sub-plane record");
    for (int line = 0; line < plv::kPanelColumns; ++line)
        for (int p = 0; p < plv::kSubPlanes; ++p) {
            const uint8_t* sub = panel + std::size_t(plv::kLineBytes) * line + plv::kSubPlaneBytes * p;
            unsigned long long n = 0;
            for (int b = 0; b < plv::kSubPlaneBytes; b += 8) {
                uint64_t word;
                std::memcpy(&word, sub + b, 8);
                n += count(word);
            }
            dots[p] += n - unsigned(popcount8(sub[0]) + popcount8(sub[1]));
        }
}

void countDotsPlain(const uint8_t* panel, unsigned long long (&dots)[plv::kSubPlanes])
{
    countDots(panel, dots, popcount64);
}

#if defined(__x86_64__) && defined(__GNUC__)
// With the processor's own bit count, a fifth of the time (it has been on
// every x86 processor for some fifteen years; asked for all the same).
__attribute__((target("popcnt"))) void countDotsPopcnt(const uint8_t* panel,
                                                     unsigned long long (&dots)[plv::kSubPlanes])
{
    countDots(panel, dots, [](uint64_t word) { return unsigned(__builtin_popcountll(word)); });
}
#endif

}  // namespace

InkCoverage inkCoverage(const uint8_t* panel, std::size_t size)
{
    InkCoverage out;
    if (size != std::size_t(plv::kPanelBytes)) return out;
    // Every dot of a sub-plane adds its level bit to its pixel's level, so
    // counting the dots gives the levels' sum without decoding them.
    unsigned long long dots[plv::kSubPlanes] = {};
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool popcnt = __builtin_cpu_supports("popcnt");
    if (popcnt)
        countDotsPopcnt(panel, dots);
    else
#endif
        countDotsPlain(panel, dots);
    unsigned long long levelSum = 0, levelDots = 0;
    for (int p = 0; p < plv::kSubPlanes; ++p) {
        levelSum += dots[p] * unsigned(plv::kSubPlaneLevelBit[p]);
        if (plv::kSubPlaneLevelBit[p] != 0) levelDots += dots[p];
    }
    constexpr double kPixels = double(plv::kPanelColumns) * plv::kPanelImageRows;
    out.meanLevel = double(levelSum) / kPixels;
    out.dotsSet = double(levelDots) / (kPixels * (plv::kSubPlanes - 1));
    return out;
}

namespace {

// Faded to a quarter of its contrast, so that what is drawn over it stands out.
inline uint8_t faded(uint8_t value) { return uint8_t(255 - (255 - value) / 4); }

}  // namespace

RgbImage separationPreview(const RgbImage& card, const std::vector<uint8_t>& codeMask,
                           const std::vector<uint8_t>& shapeMask)
{
    RgbImage out(card.width, card.height);
    const std::size_t pixels = std::size_t(card.width) * card.height;
    const uint8_t* code = codeMask.size() >= pixels ? codeMask.data() : nullptr;
    const uint8_t* shape = shapeMask.size() >= pixels ? shapeMask.data() : nullptr;
    const uint8_t* in = card.rgb.data();
    uint8_t* p = out.rgb.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 3, p += 3) {
        const Rgb* tint = (code && code[i]) ? &kCodeTint : (shape && shape[i]) ? &kShapeTint : nullptr;
        if (tint) {
            p[0] = tint->r;
            p[1] = tint->g;
            p[2] = tint->b;
        } else {
            for (int c = 0; c < 3; ++c) p[c] = faded(in[c]);
        }
    }
    return out;
}

namespace {

// Averages 2 x 2 blocks of `Channels`-byte pixels, rounded.
template <int Channels>
void halveRows(const uint8_t* source, int sourceWidth, uint8_t* destination, int width, int height)
{
    const std::size_t sourceStride = std::size_t(sourceWidth) * Channels;
    for (int y = 0; y < height; ++y) {
        const uint8_t* top = source + sourceStride * (2 * std::size_t(y));
        const uint8_t* bottom = top + sourceStride;
        uint8_t* out = destination + std::size_t(y) * width * Channels;
        for (int x = 0; x < width; ++x, top += 2 * Channels, bottom += 2 * Channels, out += Channels)
            for (int c = 0; c < Channels; ++c)
                out[c] = uint8_t((unsigned(top[c]) + top[c + Channels] + bottom[c] + bottom[c + Channels] + 2) / 4);
    }
}

}  // namespace

RgbImage halfSize(const RgbImage& image)
{
    RgbImage out(image.width / 2, image.height / 2);
    halveRows<3>(image.rgb.data(), image.width, out.rgb.data(), out.width, out.height);
    return out;
}

GreyImage halfSize(const GreyImage& image)
{
    GreyImage out(image.width / 2, image.height / 2);
    halveRows<1>(image.grey.data(), image.width, out.grey.data(), out.width, out.height);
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
    if (panel > kCyan) return toRgb(preview);
    RgbImage out(preview.width, preview.height);
    const uint8_t* grey = preview.grey.data();
    uint8_t* p = out.rgb.data();
    const int inked = 2 - panel;  // yellow -> blue byte, magenta -> green, cyan -> red
    for (std::size_t i = 0; i < preview.grey.size(); ++i, p += 3) p[inked] = grey[i];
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

// The overlay is clear: its ink as a wash of teal over the faded card, so
// that the tile shows where on the card it lies.
RgbImage overlayOverCard(const RgbImage& card, const GreyImage& overlay)
{
    RgbImage out(card.width, card.height);
    const uint8_t tint[3] = {kOverlayTint.r, kOverlayTint.g, kOverlayTint.b};
    const std::size_t pixels = std::min(std::size_t(card.width) * card.height, overlay.grey.size());
    for (std::size_t i = 0; i < pixels; ++i) {
        // Full ink covers the card half way.
        const unsigned ink = (255u - overlay.grey[i]) / 2;
        for (int c = 0; c < 3; ++c) {
            const unsigned under = faded(card.rgb[3 * i + c]);
            out.rgb[3 * i + c] = uint8_t((under * (255u - ink) + tint[c] * ink + 127u) / 255u);
        }
    }
    return out;
}

}  // namespace

RgbImage contactSheet(const RgbImage& card, const RgbImage* separation,
                      const std::array<GreyImage, kPanelCount>& panelPreviews, const std::string& title)
{
    struct Tile {
        std::string label;
        RgbImage image;
    };
    std::vector<Tile> tiles;
    const RgbImage halfCard = halfSize(card);
    tiles.push_back({"CARD", halfCard});
    if (separation) tiles.push_back({"RESIN SEPARATION", halfSize(*separation)});
    static const char* const labels[kPanelCount] = {"YELLOW", "MAGENTA", "CYAN", "BLACK", "OVERLAY"};
    // Tinting keeps 255 or the grey in each byte, so halving first gives the
    // same tile from a quarter of the pixels.
    for (int p = 0; p < kOverlay; ++p) tiles.push_back({labels[p], tintedPanel(halfSize(panelPreviews[p]), p)});
    tiles.push_back({labels[kOverlay], overlayOverCard(halfCard, halfSize(panelPreviews[kOverlay]))});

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
    if (!separation) return sheet;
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
