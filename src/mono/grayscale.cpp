// Black-and-white conversion of a colour image, in place: grey,
// brightness and contrast, a stretch of the image's grey range bent by a
// fixed curve, then a threshold with an error diffusion after Burkes
// (8 and 4 in the pixel's row; 2, 4, 8, 4, 2 in the next; all over 32).
//
// While the second pass runs, the three bytes of a pixel are working
// storage: byte 0 its grey, byte 1 the error pushed towards white (added),
// byte 2 the error pushed towards black (subtracted).
#include <cmath>
#include <cstddef>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "mono/grayscale_kernels.h"

namespace plv {
namespace mono {

uint8_t greyOf(const uint8_t* pixel) {
    const double g = (pixel[1] * 0.587 + pixel[0] * 0.299) + pixel[2] * 0.114;
    return static_cast<uint8_t>(static_cast<int>(g));
}

uint8_t brightnessOf(uint8_t value, int amount) {
    if (amount > 100) amount = 100;
    if (amount < -100) amount = -100;
    if (amount == 0) return value;
    return clampByte(value + (255 * amount) / 100);
}

uint8_t contrastOf(uint8_t value, int32_t amount) {
    // The amount travels as a 16-bit value; read it back as signed.
    if (amount >= 257 && amount <= 65535) amount -= 65536;
    if (amount == 0) return value;
    int result;
    if (amount > 0) {
        const int d = (180 * amount) / 100;
        result = truncToInt(std::pow(value / 255.5, (255 - d) / 255.0) * 255.0);
    } else if (amount <= -100) {
        // Full negative contrast flattens every grey to black; amounts
        // below -100 never reach here from the export and go the same way
        // rather than dividing by zero or less.
        result = 0;
    } else {
        const int d = (255 * amount) / 100;
        result = truncToInt(std::pow(value / 255.1, 255.0 / (d + 255)) * 230.0);
    }
    return static_cast<uint8_t>(result & 0xFF);
}

void linearize(uint8_t* pixel, uint8_t lowest, uint8_t highest) {
    const int v = pixel[0];
    if (v > 248) {
        pixel[0] = 255;
        return;
    }
    if (v < 7) {
        pixel[0] = 0;
        return;
    }
    const int s = ((v - lowest) * 255) / (highest - lowest);
    const int t = ((255 - s) * (255 - s)) / 255;
    pixel[0] = clampByte((255 - t) / 2 + s / 2);
}

uint8_t idealOf(const uint8_t* pixel) { return clampByte(pixel[0] + pixel[1] - pixel[2]); }

uint8_t blackOrWhite(const uint8_t* pixel, uint8_t ideal, bool notLast) {
    const int v = pixel[0];
    if (v > 248) return 255;
    if (v < 7) return 0;
    // The next pixel still holds its first-pass grey: a pixel right before
    // a much lighter one prints black, which keeps dark edges crisp.
    if (notLast && pixel[3] > v + 64) return 0;
    return ideal > 127 ? 255 : 0;
}

namespace {
inline void spread(uint8_t* accumulator, int weight, int error) {
    *accumulator = clampByte(*accumulator + (weight * error) / 32);
}
}  // namespace

void spreadThisRow(int error, uint8_t* accumulator, int right) {
    if (right <= 0) return;
    if (right >= 2) spread(accumulator + 6, 4, error);
    spread(accumulator + 3, 8, error);
}

void spreadNextRow(int error, uint8_t* accumulator, int left, int right) {
    if (left >= 2) spread(accumulator - 6, 2, error);
    if (left >= 1) spread(accumulator - 3, 4, error);
    if (right >= 2) spread(accumulator + 6, 2, error);
    if (right >= 1) spread(accumulator + 3, 4, error);
    spread(accumulator, 8, error);
}

void diffuseThisRow(uint8_t output, uint8_t ideal, uint8_t* pixel, int right) {
    if (output == 255) {
        spreadThisRow(255 - ideal, pixel + 2, right);
        return;
    }
    // A black dot pushes strong extra error, and the next pixel of the row
    // turns white unless it is itself very dark.
    spreadThisRow(ideal, pixel + 1, right);
    spreadThisRow(255, pixel + 1, right);
    if (right >= 1) pixel[4] = 255;
}

void diffuseNextRow(uint8_t output, uint8_t ideal, uint8_t* pixelBelow, int left, int right) {
    if (output == 255) {
        spreadNextRow(255 - ideal, pixelBelow + 2, left, right);
        return;
    }
    spreadNextRow(ideal, pixelBelow + 1, left, right);
    spreadNextRow(255, pixelBelow + 1, left, right);
}

void convertToBlackAndWhite(uint8_t* image, int width, int height, int16_t brightnessAmount,
                            int16_t contrastAmount) {
    // Brightness and contrast depend on the grey alone: one table of 256
    // entries replaces a pow() per pixel.
    uint8_t adjust[256];
    const int32_t contrast16 = static_cast<uint16_t>(contrastAmount);
    for (int g = 0; g < 256; ++g)
        adjust[g] = contrastOf(brightnessOf(static_cast<uint8_t>(g), brightnessAmount), contrast16);

    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::size_t total = rowBytes * static_cast<std::size_t>(height);
    uint8_t lowest = 255, highest = 0;
    for (std::size_t i = 0; i < total; i += 3) {
        const uint8_t g = adjust[greyOf(image + i)];
        image[i] = g;
        image[i + 1] = 0;
        image[i + 2] = 0;
        if (g < lowest) lowest = g;
        if (g > highest) highest = g;
    }

    for (int y = 0; y < height; ++y) {
        uint8_t* row = image + rowBytes * static_cast<std::size_t>(y);
        const bool lastRow = y == height - 1;
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = row + 3 * static_cast<std::size_t>(x);
            if (lowest != highest) linearize(pixel, lowest, highest);
            const uint8_t ideal = idealOf(pixel);
            const int right = width - 1 - x;
            const uint8_t b = blackOrWhite(pixel, ideal, right > 0);
            pixel[0] = b;
            pixel[1] = 0;
            pixel[2] = 0;
            diffuseThisRow(b, ideal, pixel, right);
            if (!lastRow) diffuseNextRow(b, ideal, pixel + rowBytes, x, right);
        }
    }
}

}  // namespace mono
}  // namespace plv

using namespace plv::mono;

int CNewRaster::ImageGrayScale(uint8_t* image, int left, int top, int width, int height, int16_t brightnessAmount,
                               int16_t contrastAmount, uint32_t /*unused*/) {
    if (image == nullptr || left != 0 || top != 0 || width < 0 || height < 0) return 0;
    if (static_cast<uint16_t>(brightnessAmount + 100) > 200) return 0;
    if (static_cast<uint16_t>(contrastAmount + 100) > 200) return 0;
    try {
        convertToBlackAndWhite(image, width, height, brightnessAmount, contrastAmount);
    } catch (...) {
        trace("CNewRaster::ImageGrayScale - Exception: %ld\n", plv::lastErrorCode());
    }
    return 1;
}

// The per-pixel methods, for hosts of the engine that drive the steps one
// by one; the conversion above runs the same functions inline.
uint8_t CNewRaster::greyLum(const uint8_t* pixel) {
    try {
        return greyOf(pixel);
    } catch (...) {
        trace("CNewRaster::greyLum - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}

uint8_t CNewRaster::brightness(uint8_t value, int16_t amount) {
    try {
        return brightnessOf(value, amount);
    } catch (...) {
        trace("CNewRaster::brightness - Exception: %ld\n", plv::lastErrorCode());
        return value;
    }
}

uint8_t CNewRaster::contrast(uint8_t value, int32_t amount) {
    try {
        return contrastOf(value, amount);
    } catch (...) {
        trace("CNewRaster::contrast - Exception: %ld\n", plv::lastErrorCode());
        return value;
    }
}

void CNewRaster::pixelLinerize(uint8_t* pixel, uint8_t lowest, uint8_t highest) {
    try {
        linearize(pixel, lowest, highest);
    } catch (...) {
        trace("CNewRaster::pixelLinerize - Exception: %ld\n", plv::lastErrorCode());
    }
}

uint8_t CNewRaster::pixelIdeal(const uint8_t* pixel) {
    try {
        return idealOf(pixel);
    } catch (...) {
        trace("CNewRaster::pixelIdeal - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}

uint8_t CNewRaster::pixelBlkWht1(const uint8_t* pixel, uint8_t ideal, bool notLast) {
    try {
        return blackOrWhite(pixel, ideal, notLast);
    } catch (...) {
        trace("CNewRaster::pixelBlkWht1 - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}

void CNewRaster::burkesThis2(uint8_t output, uint8_t ideal, uint8_t* pixel, int right) {
    try {
        diffuseThisRow(output, ideal, pixel, right);
    } catch (...) {
        trace("CNewRaster::burkesThis2 - Exception: %ld\n", plv::lastErrorCode());
    }
}

void CNewRaster::burkesThis1a(int error, uint8_t* accumulator, int right) {
    try {
        spreadThisRow(error, accumulator, right);
    } catch (...) {
        trace("CNewRaster::burkesThis1a - Exception: %ld\n", plv::lastErrorCode());
    }
}

void CNewRaster::burkesNext2(uint8_t output, uint8_t ideal, uint8_t* pixelBelow, int left, int right) {
    try {
        diffuseNextRow(output, ideal, pixelBelow, left, right);
    } catch (...) {
        trace("CNewRaster::burkesNext2 - Exception: %ld\n", plv::lastErrorCode());
    }
}

void CNewRaster::burkesNext1a(int error, uint8_t* accumulator, int left, int right) {
    try {
        spreadNextRow(error, accumulator, left, right);
    } catch (...) {
        trace("CNewRaster::burkesNext1a - Exception: %ld\n", plv::lastErrorCode());
    }
}
