// The resin mask analysis end to end: grey conversion, candidates, the
// shape filter and the spread, on drawn cards and on rendered text.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/CNewRaster.h"
#include "resin/mask_kernels.h"
#include "support/png_io.h"
#include "support/text_render.h"

namespace {

struct Masks {
    std::vector<uint8_t> core, spread;
};

Masks findMasks(const std::vector<uint8_t>& image, bool greyInput, int W, int H) {
    CNewRaster engine;
    engine.SetCardSize(W, H);
    Masks m{std::vector<uint8_t>(W * H, 0xAA), std::vector<uint8_t>(W * H, 0xAA)};
    const std::vector<uint8_t> before = image;
    engine.findResinMasks(image.data(), greyInput ? 1 : 0, m.core.data(), m.spread.data());
    EXPECT_EQ(image, before);
    return m;
}

Masks findMasksGrey(const std::vector<uint8_t>& grey, int W, int H) { return findMasks(grey, true, W, H); }

std::vector<uint8_t> rgbOf(const std::vector<uint8_t>& grey) {
    std::vector<uint8_t> rgb;
    for (uint8_t v : grey) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

std::vector<uint8_t> onlyPixels(int W, int H, const std::vector<std::pair<int, int>>& pixels) {
    std::vector<uint8_t> mask(W * H, 0);
    for (const auto& p : pixels) mask[p.first * W + p.second] = 1;
    return mask;
}

std::vector<uint8_t> blockMask(int W, int H, int top, int left, int bottom, int right) {
    std::vector<uint8_t> mask(W * H, 0);
    for (int r = std::max(top, 0); r <= std::min(bottom, H - 1); ++r)
        for (int c = std::max(left, 0); c <= std::min(right, W - 1); ++c) mask[r * W + c] = 1;
    return mask;
}

TEST(ResinMasksGrey, NeutralLevelsThatConvertOneLower) {
    const std::set<int> lower = {37, 61, 74, 93, 111, 122, 148, 186, 215, 222, 233, 244, 253};
    for (int v = 0; v < 256; ++v) {
        const uint8_t pixel[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
        EXPECT_EQ(plv::maskGreyOfPixel(pixel), lower.count(v) ? v - 1 : v) << v;
    }
    const uint8_t red[3] = {255, 0, 0};
    const uint8_t green[3] = {0, 255, 0};
    const uint8_t blue[3] = {0, 0, 255};
    EXPECT_EQ(plv::maskGreyOfPixel(red), 76);
    EXPECT_EQ(plv::maskGreyOfPixel(green), 149);
    EXPECT_EQ(plv::maskGreyOfPixel(blue), 29);
}

TEST(ResinMasksGrey, PlaneFromProductTablesMatchesThePixelByPixelLuma) {
    // Every red and green pair with the blue levels at the ends, in the
    // middle and where products round near a whole number, then every blue
    // level with a spread of reds and greens.
    std::vector<uint8_t> rgb;
    for (int blue : {0, 1, 37, 128, 253, 254, 255})
        for (int red = 0; red < 256; ++red)
            for (int green = 0; green < 256; ++green)
                rgb.insert(rgb.end(), {static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)});
    for (int blue = 0; blue < 256; ++blue)
        for (int red = 0; red < 256; red += 3)
            for (int green = 1; green < 256; green += 5)
                rgb.insert(rgb.end(), {static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)});
    const std::size_t pixels = rgb.size() / 3;
    std::vector<uint8_t> fast(pixels), plain(pixels);
    plv::maskGreyPlane(rgb.data(), pixels, fast.data());
    plv::maskGreyPlaneReference(rgb.data(), pixels, plain.data());
    EXPECT_TRUE(fast == plain);
    for (std::size_t i = 0; i < pixels; i += 4099) EXPECT_EQ(plain[i], plv::maskGreyOfPixel(&rgb[3 * i])) << i;
}

TEST(ResinMasks, UniformCards) {
    const int W = 40;
    const int H = 30;
    const Masks white = findMasksGrey(std::vector<uint8_t>(W * H, 255), W, H);
    EXPECT_EQ(white.core, std::vector<uint8_t>(W * H, 0));
    EXPECT_EQ(white.spread, std::vector<uint8_t>(W * H, 0));
    // All black: one shape that borders on the white outside all round.
    const Masks black = findMasks(std::vector<uint8_t>(W * H * 3, 0), false, W, H);
    EXPECT_EQ(black.core, std::vector<uint8_t>(W * H, 1));
    EXPECT_EQ(black.spread, std::vector<uint8_t>(W * H, 1));
    // Grey 30: never a candidate.
    const Masks grey = findMasksGrey(std::vector<uint8_t>(W * H, 30), W, H);
    EXPECT_EQ(grey.core, std::vector<uint8_t>(W * H, 0));
    EXPECT_EQ(grey.spread, std::vector<uint8_t>(W * H, 0));
}

TEST(ResinMasks, LoneDarkPixels) {
    const int W = 40;
    const int H = 30;
    struct Case {
        const char* name;
        uint8_t ground;
        int row, column;
        uint8_t level;
        bool kept;
    };
    const Case cases[] = {
        {"black on white inside", 255, 14, 20, 0, true},
        {"grey 15 on white inside", 255, 14, 20, 15, true},
        {"grey 16 on white inside", 255, 14, 20, 16, false},
        {"black in the top strip", 255, 2, 20, 0, true},
        {"grey 1 in the top strip", 255, 3, 20, 1, true},
        {"grey 5 in the top strip", 255, 3, 20, 5, false},
        {"grey 1 in the right strip", 255, 14, W - 3, 1, true},
        {"black in a field of grey 30", 30, 14, 20, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> grey(W * H, c.ground);
        grey[c.row * W + c.column] = c.level;
        const Masks m = findMasksGrey(grey, W, H);
        EXPECT_EQ(m.core, c.kept ? onlyPixels(W, H, {{c.row, c.column}}) : std::vector<uint8_t>(W * H, 0));
        EXPECT_EQ(m.spread, c.kept ? blockMask(W, H, c.row - 2, c.column - 2, c.row + 2, c.column + 2)
                                   : std::vector<uint8_t>(W * H, 0));
    }
    // At the corner the spread is clipped to the card.
    std::vector<uint8_t> grey(W * H, 255);
    grey[0] = 0;
    const Masks m = findMasksGrey(grey, W, H);
    EXPECT_EQ(m.core, onlyPixels(W, H, {{0, 0}}));
    EXPECT_EQ(m.spread, blockMask(W, H, 0, 0, 2, 2));
}

// A card of dark marks, greys and noise, as grey bytes.
std::vector<uint8_t> mixedCard(int W, int H) {
    std::vector<uint8_t> grey(W * H, 255);
    uint32_t state = 7;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            state = state * 1664525u + 1013904223u;
            uint8_t v = 255;
            if ((x / 6 + y / 9) % 4 == 0) v = static_cast<uint8_t>((state >> 24) % 3);
            if (x > W / 2 && y > H / 2) v = static_cast<uint8_t>((state >> 20) % 50);
            grey[y * W + x] = v;
        }
    return grey;
}

TEST(ResinMasks, GreyInputGivesTheSameMasksAsItsColourImage) {
    const int W = 90;
    const int H = 60;
    // Colour pixels whose grey is known, then the same greys as one byte.
    std::vector<uint8_t> rgb = rgbOf(mixedCard(W, H));
    for (std::size_t i = 0; i < rgb.size(); i += 7) rgb[i] = static_cast<uint8_t>(rgb[i] ^ 3);
    std::vector<uint8_t> grey(W * H);
    for (int i = 0; i < W * H; ++i) grey[i] = plv::maskGreyOfPixel(&rgb[3 * i]);
    const Masks fromColour = findMasks(rgb, false, W, H);
    const Masks fromGrey = findMasksGrey(grey, W, H);
    EXPECT_EQ(fromColour.core, fromGrey.core);
    EXPECT_EQ(fromColour.spread, fromGrey.spread);
    int core = 0;
    for (uint8_t v : fromGrey.core) core += v;
    EXPECT_GT(core, 100);
}

TEST(ResinMasks, CardTooSmallForAWindowStillGetsMasks) {
    const int W = 12;
    const int H = 10;
    std::vector<uint8_t> grey(W * H, 255);
    grey[5 * W + 6] = 1;  // below the border value 2
    grey[3 * W + 3] = 2;  // not below it
    const Masks m = findMasksGrey(grey, W, H);
    EXPECT_EQ(m.core, onlyPixels(W, H, {{5, 6}}));
    EXPECT_EQ(m.spread, blockMask(W, H, 3, 4, 7, 8));
}

TEST(ResinMasks, AllocationFailureThrowsWithoutLeaks) {
    const int W = 64;
    const int H = 48;
    const std::vector<uint8_t> rgb = rgbOf(mixedCard(W, H));
    // Grey plane, threshold map, its scratch, three padded planes, the
    // column scratch, the erase stack.
    for (long n = 0; n <= 7; ++n) {
        CNewRaster engine;
        engine.SetCardSize(W, H);
        std::vector<uint8_t> core(W * H), spread(W * H);
        engine.failAllocationAfter(n);
        EXPECT_THROW(engine.findResinMasks(rgb.data(), 0, core.data(), spread.data()), bool) << n;
    }
}

// ------------------------------------------------------------ real inputs

struct Region {
    int top, left, bottom, right;  // inclusive
    bool contains(int y, int x) const { return y >= top && y <= bottom && x >= left && x <= right; }
};

TEST(ResinMasksRealInput, RenderedTextIsResinAndADarkPhotoIsNot) {
    PLV_SKIP_WITHOUT_PNG();
    const plvtest::RgbImage text = plvtest::renderText("Resin Black 0123 gyQ&", 40);
    if (text.width == 0) GTEST_SKIP() << "ImageMagick is not installed";
    const plvtest::RgbImage small = plvtest::renderText("small print 8pt", 11);
    const int W = 520;
    const int H = 240;
    plvtest::RgbImage card{W, H, std::vector<uint8_t>(W * H * 3, 255)};
    plvtest::paste(card, text, 10, 10);
    plvtest::paste(card, small, 10, 70);
    // A photograph-like dark area: a smooth dark gradient with noise.
    const Region photo{100, 40, 229, 479};
    uint32_t state = 1;
    for (int y = photo.top; y <= photo.bottom; ++y)
        for (int x = photo.left; x <= photo.right; ++x) {
            state = state * 1664525u + 1013904223u;
            const int v = (x - photo.left) / 12 + (y - photo.top) / 16 + static_cast<int>((state >> 24) % 10);
            for (int k = 0; k < 3; ++k) card.rgb[(y * W + x) * 3 + k] = static_cast<uint8_t>(v);
        }
    std::vector<uint8_t> grey(W * H);
    for (int i = 0; i < W * H; ++i) grey[i] = plv::maskGreyOfPixel(&card.rgb[3 * i]);
    const Masks m = findMasks(card.rgb, false, W, H);

    int textDark = 0, textDarkInCore = 0, textEdges = 0, textEdgesSpread = 0;
    int photoDark = 0, photoCore = 0, photoSpread = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int i = y * W + x;
            EXPECT_LE(m.core[i], m.spread[i]);
            if (m.core[i]) {
                EXPECT_LT(grey[i], 16) << y << "," << x;
            }
            if (photo.contains(y, x)) {
                photoDark += grey[i] < 16;
                photoCore += m.core[i];
                photoSpread += m.spread[i];
                continue;
            }
            if (grey[i] < 16) {
                ++textDark;
                textDarkInCore += m.core[i];
            }
            // An anti-aliased edge pixel right next to a solid stroke pixel
            // (the faintest edges, 40 and darker, do not spread).
            if (grey[i] > 40 && grey[i] < 240) {
                bool besideStroke = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int yy = y + dy, xx = x + dx;
                        if (yy >= 0 && yy < H && xx >= 0 && xx < W && m.core[yy * W + xx]) besideStroke = true;
                    }
                if (besideStroke) {
                    ++textEdges;
                    textEdgesSpread += m.spread[i];
                }
            }
        }
    }
    // Every solid stroke pixel of the text is resin, and every edge pixel
    // beside a stroke is in the spread.
    EXPECT_GT(textDark, 2000);
    EXPECT_EQ(textDarkInCore, textDark);
    EXPECT_GT(textEdges, 500);
    EXPECT_EQ(textEdgesSpread, textEdges);
    // The photo holds plenty of near-black pixels, and almost none of them
    // becomes resin (only a few where the photo's border meets white).
    EXPECT_GT(photoDark, 3000);
    EXPECT_LT(photoCore * 100, photoDark);
    EXPECT_LT(photoSpread * 100, photoDark * 5);
}

}  // namespace
