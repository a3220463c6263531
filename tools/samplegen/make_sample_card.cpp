// Draws the sample card shipped in data/: a 1024 x 640 identity card with
// a photo-like portrait (smooth shading, many dark levels), a name and
// fields in black text and a Code 128 barcode made beforehand by a real
// generator. Deterministic, so the card can be regenerated bit for bit.
//
//   plvraster-samplegen BARCODE.png OUT.png [NAME.png NUMBER.png DATE.png]
//
// The optional images are the three black text fields, rendered with a
// real typeface (dark text on white); without them the fields are drawn
// with the tool's bitmap font.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "errors.h"
#include "font.h"
#include "image_io.h"

using namespace plvtool;

namespace {

constexpr int kCardWidth = 1024;
constexpr int kCardHeight = 640;

uint8_t toByte(double v)
{
    return uint8_t(int(std::clamp(v, 0.0, 255.0) + 0.5));
}

void put(RgbImage& card, int x, int y, double r, double g, double b)
{
    uint8_t* p = card.pixel(x, y);
    p[0] = toByte(r);
    p[1] = toByte(g);
    p[2] = toByte(b);
}

// Inside test and normalised radius of an axis-aligned ellipse.
double ellipse(double u, double v, double cx, double cy, double rx, double ry)
{
    const double du = (u - cx) / rx, dv = (v - cy) / ry;
    return du * du + dv * dv;
}

void drawBackground(RgbImage& card)
{
    for (int y = 0; y < kCardHeight; ++y)
        for (int x = 0; x < kCardWidth; ++x) {
            const double t = double(x) / (kCardWidth - 1);
            double r = 234 + 16 * t, g = 241 + 5 * t, b = 250 - 14 * t;
            // Fine security waves, kept light.
            const double wave = std::sin(x * 0.035 + 2.5 * std::sin(y * 0.021));
            if (std::fabs(wave) < 0.05) {
                r -= 14;
                g -= 8;
                b -= 4;
            }
            put(card, x, y, r, g, b);
        }
    // Header band and a thin stripe at the bottom.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < kCardWidth; ++x) {
            const double t = double(x) / (kCardWidth - 1);
            put(card, x, y, 20 + 30 * t, 50 + 50 * t, 110 + 60 * t);
        }
    for (int y = 620; y < kCardHeight; ++y)
        for (int x = 0; x < kCardWidth; ++x) put(card, x, y, 200, 40 + 0.1 * x, 50);
    // A round emblem in the header.
    for (int y = 8; y < 88; ++y)
        for (int x = 900; x < 990; ++x) {
            const double d = ellipse(x, y, 945, 48, 38, 38);
            if (d <= 1.0) put(card, x, y, 250, 200 - 90 * d, 40 + 30 * d);
        }
}

void drawPortrait(RgbImage& card, int left, int top, int width, int height)
{
    uint32_t seed = 12345u;
    const double lx = -0.4, ly = -0.5, lz = 0.768;
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) {
            // Sky-like backdrop.
            const double t = double(v) / height;
            double r = 110 + 90 * t, g = 160 + 60 * t, b = 215 + 15 * t;
            // Shoulders in a dark suit, shaded top to bottom: many dark levels.
            const double shoulders = ellipse(u, v, 150, 430, 160, 125);
            if (shoulders <= 1.0) {
                const double s = 0.55 + 0.45 * (1.0 - shoulders) - 0.25 * t;
                r = 30 + 40 * s;
                g = 34 + 42 * s;
                b = 48 + 55 * s;
                // Shirt collar.
                if (std::fabs(u - 150.0) < 34 - (v - 318) * 0.5 && v > 318) r = g = b = 235 - 0.2 * (v - 318);
            }
            // Neck.
            if (ellipse(u, v, 150, 300, 38, 60) <= 1.0 && v > 240) {
                const double s = 0.55 + 0.3 * (u - 112) / 76.0;
                r = 200 * s + 30;
                g = 150 * s + 25;
                b = 120 * s + 20;
            }
            // Face, shaded by a light from the upper left.
            const double face = ellipse(u, v, 150, 190, 82, 108);
            if (face <= 1.0) {
                const double nx = (u - 150) / 82.0, ny = (v - 190) / 108.0;
                const double nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
                const double s = 0.35 + 0.65 * std::max(0.0, nx * lx + ny * ly + nz * lz);
                r = 235 * s + 15;
                g = 185 * s + 10;
                b = 150 * s + 8;
            }
            // Hair over the top of the head.
            const double hair = ellipse(u, v, 150, 140, 95, 82);
            if (hair <= 1.0 && (v < 118 + 0.004 * (u - 150) * (u - 150) || face > 1.0) && v < 250) {
                const double s = 0.4 + 0.6 * (1.0 - hair);
                r = 35 + 45 * s;
                g = 24 + 30 * s;
                b = 18 + 18 * s;
            }
            // Eyes, brows and mouth.
            for (int side = -1; side <= 1; side += 2) {
                const double ex = 150 + side * 32;
                if (ellipse(u, v, ex, 186, 16, 7) <= 1.0) r = g = b = 240;
                if (ellipse(u, v, ex, 186, 6, 6) <= 1.0) {
                    r = 40;
                    g = 55;
                    b = 70;
                }
                if (ellipse(u, v, ex, 166, 20, 4) <= 1.0) {
                    r = 45;
                    g = 30;
                    b = 22;
                }
            }
            if (ellipse(u, v, 150, 252, 26, 7) <= 1.0) {
                r = 175;
                g = 80;
                b = 85;
            }
            // A little sensor grain.
            seed = seed * 1664525u + 1013904223u;
            const double grain = double(seed >> 29) - 3.5;
            put(card, left + u, top + v, r + grain, g + grain, b + grain);
        }
    for (int x = left - 2; x < left + width + 2; ++x)
        for (int k = 1; k <= 2; ++k) {
            put(card, x, top - k, 90, 90, 100);
            put(card, x, top + height - 1 + k, 90, 90, 100);
        }
    for (int y = top - 2; y < top + height + 2; ++y)
        for (int k = 1; k <= 2; ++k) {
            put(card, left - k, y, 90, 90, 100);
            put(card, left + width - 1 + k, y, 90, 90, 100);
        }
}

void pasteBarcode(RgbImage& card, const RgbImage& barcode, int left, int top)
{
    for (int y = 0; y < barcode.height && top + y < kCardHeight; ++y)
        for (int x = 0; x < barcode.width && left + x < kCardWidth; ++x) {
            const uint8_t* s = barcode.pixel(x, y);
            uint8_t* d = card.pixel(left + x, top + y);
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
}

// Dark text on white, laid over the card: the darker of the two wins, so
// anti-aliased edges blend into the background.
void pasteText(RgbImage& card, const RgbImage& text, int left, int top)
{
    for (int y = 0; y < text.height && top + y < kCardHeight; ++y)
        for (int x = 0; x < text.width && left + x < kCardWidth; ++x) {
            const uint8_t* s = text.pixel(x, y);
            uint8_t* d = card.pixel(left + x, top + y);
            for (int c = 0; c < 3; ++c) d[c] = std::min(d[c], s[c]);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: %s BARCODE.png OUT.png [NAME.png NUMBER.png DATE.png]\n", argv[0]);
        return 2;
    }
    try {
        const RgbImage barcode = readImage(argv[1]);
        if (barcode.width > 600 || barcode.height > 200)
            throw fileError(argv[1], "the barcode must fit 600 x 200 pixels");
        RgbImage card(kCardWidth, kCardHeight);
        drawBackground(card);
        drawText(card, 40, 27, "PLVRASTER ID CARD", 6, {255, 255, 255});
        drawPortrait(card, 48, 136, 300, 380);
        const Rgb label{96, 96, 110}, ink{0, 0, 0};
        drawText(card, 400, 136, "NAME", 3, label);
        drawText(card, 400, 246, "CARD NUMBER", 3, label);
        drawText(card, 400, 330, "VALID UNTIL", 3, label);
        if (argc == 6) {
            pasteText(card, readImage(argv[3]), 400, 160);
            pasteText(card, readImage(argv[4]), 400, 268);
            pasteText(card, readImage(argv[5]), 400, 352);
        } else {
            drawText(card, 400, 166, "JANE Q. SAMPLE", 7, ink);
            drawText(card, 400, 274, "0042 7781 0316", 5, ink);
            drawText(card, 400, 358, "12/2031", 5, ink);
        }
        pasteBarcode(card, barcode, 400, 420);
        writePng(argv[2], card);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plvraster-samplegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
