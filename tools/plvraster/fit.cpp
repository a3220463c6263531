/*
 * Brings a card image of any size to the fixed card size. An exact match passes through untouched;
 * otherwise, if fitting is allowed, a portrait image is turned, scaled with its aspect kept and
 * centred on a full-size canvas. Scaling picks its method per image: interpolation when neither
 * axis shrinks, area averaging otherwise.
 */
#include "fit.h"

#include <algorithm>
#include <cmath>

#include "errors.h"

namespace plvtool {

RgbImage rotateClockwise(const RgbImage& image)
{
    // Width and height swap. In a 3 x 2 image the top-left pixel moves to column 1, row 0, the new
    // top-right corner.
    RgbImage out(image.height, image.width);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Source row y becomes destination column (height - 1 - y).
            const uint8_t* s = image.pixel(x, y);
            uint8_t* d = out.pixel(image.height - 1 - y, x);
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    return out;
}

namespace {

// Resamples to exactly w x h: bilinear when growing (smooth edges), and
// when shrinking the average of the source area each pixel covers, with
// fractional weights at its edges (no aliasing of fine lines).
RgbImage resample(const RgbImage& image, int w, int h)
{
    RgbImage out(w, h);
    const double sx = double(image.width) / w, sy = double(image.height) / h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc[3] = {0, 0, 0};
            if (sx <= 1.0 && sy <= 1.0) {
                // Pixel centres are mapped, not corners. Doubling a width gives sx = 0.5, so x = 1
                // lands at 0.25 and mixes 75% of pixel 0 with 25% of pixel 1; x = 0 lands at -0.25
                // and is clamped.
                const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(image.width - 1));
                const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(image.height - 1));
                const int x0 = int(fx), y0 = int(fy);
                const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
                const double ax = fx - x0, ay = fy - y0;
                for (int c = 0; c < 3; ++c)
                    acc[c] = (image.pixel(x0, y0)[c] * (1 - ax) + image.pixel(x1, y0)[c] * ax) * (1 - ay) +
                             (image.pixel(x0, y1)[c] * (1 - ax) + image.pixel(x1, y1)[c] * ax) * ay;
            } else {
                // Going from 5 pixels to 2, x = 0 covers 0 to 2.5: pixels 0 and 1 weigh 1, pixel 2
                // weighs 0.5. The bounds in the loops stop rounding errors from reading past the
                // last pixel.
                const double left = x * sx, right = (x + 1) * sx, top = y * sy, bottom = (y + 1) * sy;
                double total = 0;
                for (int v = int(top); v < std::min(int(std::ceil(bottom)), image.height); ++v) {
                    const double wy = std::min(bottom, v + 1.0) - std::max(top, double(v));
                    for (int u = int(left); u < std::min(int(std::ceil(right)), image.width); ++u) {
                        const double wx = std::min(right, u + 1.0) - std::max(left, double(u));
                        const double weight = wx * wy;
                        for (int c = 0; c < 3; ++c) acc[c] += image.pixel(u, v)[c] * weight;
                        total += weight;
                    }
                }
                for (double& a : acc) a = total > 0 ? a / total : 255.0;
            }
            uint8_t* d = out.pixel(x, y);
            // Adding 0.5 rounds to nearest, and the clamp brings a full 255.5 back to 255.
            for (int c = 0; c < 3; ++c) d[c] = uint8_t(std::clamp(acc[c] + 0.5, 0.0, 255.0));
        }
    return out;
}

}  // namespace

RgbImage fitInto(const RgbImage& image, int width, int height)
{
    if (image.width == width && image.height == height) return image;
    // The largest size with the image's aspect that fits, at least 1 pixel.
    const double scale = std::min(double(width) / image.width, double(height) / image.height);
    const int w = std::clamp(int(std::lround(image.width * scale)), 1, width);
    const int h = std::clamp(int(std::lround(image.height * scale)), 1, height);
    const RgbImage scaled = resample(image, w, h);
    RgbImage out(width, height);
    const int left = (width - w) / 2, top = (height - h) / 2;
    for (int y = 0; y < h; ++y)
        std::copy_n(scaled.pixel(0, y), std::size_t(w) * 3, out.pixel(left, top + y));
    return out;
}

RgbImage prepareCard(const RgbImage& image, bool fit, const std::string& path)
{
    if (image.width == kCardWidth && image.height == kCardHeight) return image;
    if (!fit)
        throw fileError(path, "the card image is " + std::to_string(image.width) + " x " +
                                  std::to_string(image.height) + " pixels; it must be 1024 x 640 (or use --fit)");
    // A 640 x 1024 image is only turned, since fitInto returns an exact match unscaled. A square
    // image is not turned.
    return fitInto(image.height > image.width ? rotateClockwise(image) : image, kCardWidth, kCardHeight);
}

}  // namespace plvtool
