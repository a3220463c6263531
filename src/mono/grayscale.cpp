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
#include <cstring>
#include <utility>
#include <vector>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "mono/grayscale_kernels.h"
#include "engine/kernel_form.h"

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
    // Without a range there is nothing to stretch (and nothing to divide by).
    if (highest == lowest) return;
    const int s = ((v - lowest) * 255) / (highest - lowest);
    // A grey outside lowest..highest stretches beyond 0..255; the square is
    // formed wide enough for it. Inside the range it is the plain product.
    const int t = static_cast<int>((static_cast<int64_t>(255 - s) * (255 - s)) / 255);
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

namespace {

// First pass: grey, brightness and contrast into byte 0 of every pixel,
// zeros into bytes 1 and 2; the lowest and highest grey of the image.
void adjustGreys(uint8_t* image, std::size_t pixels, int16_t brightnessAmount, int16_t contrastAmount,
                 uint8_t& lowest, uint8_t& highest, bool simd) {
    // Brightness and contrast depend on the grey alone: one table of 256
    // entries replaces a pow() per pixel.
    uint8_t adjust[256];
    const int32_t contrast16 = static_cast<uint16_t>(contrastAmount);
    for (int g = 0; g < 256; ++g)
        adjust[g] = contrastOf(brightnessOf(static_cast<uint8_t>(g), brightnessAmount), contrast16);
    lowest = 255;
    highest = 0;
    std::size_t done = 0;
#if PLV_X86_FORMS
    if (simd) done = adjustGreysAvx2(image, pixels, adjust, lowest, highest);
#else
    (void)simd;
#endif

    // The luma products are exact functions of each byte; tables of them
    // give the same sums, added in the same order.
    double redPart[256], greenPart[256], bluePart[256];
    for (int v = 0; v < 256; ++v) {
        redPart[v] = v * 0.299;
        greenPart[v] = v * 0.587;
        bluePart[v] = v * 0.114;
    }
    const std::size_t total = pixels * 3;
    for (std::size_t i = done * 3; i < total; i += 3) {
        const uint8_t* px = image + i;
        const uint8_t g = adjust[static_cast<int>((greenPart[px[1]] + redPart[px[0]]) + bluePart[px[2]])];
        image[i] = g;
        image[i + 1] = 0;
        image[i + 2] = 0;
        if (g < lowest) lowest = g;
        if (g > highest) highest = g;
    }
}

// The stretch and its curve depend on the grey alone.
void stretchTable(uint8_t lowest, uint8_t highest, uint8_t* stretch) {
    for (int g = 0; g < 256; ++g) {
        uint8_t px[3] = {static_cast<uint8_t>(g), 0, 0};
        // Only the greys from lowest to highest occur in the image.
        if (lowest != highest && g >= lowest && g <= highest) linearize(px, lowest, highest);
        stretch[g] = px[0];
    }
}

// Every spread adds a non-negative amount and clamps at 255, so a byte that
// only receives spreads ends at min(255, sum of them): both forms of the
// diffusion keep the sums apart from the image and clamp them when the
// pixel reads them. Bytes 1 and 2 keep the zeros of the first pass.

// Portable form: each pixel leaves its shares of weight 2, 4 and 8 for the
// row below in one word per weight (towards white in the low half, towards
// black in the high half); the row below adds up the five words above it as
// it reaches them. A row needs the row above only up to two pixels to its
// right, so two rows run together, the lower three pixels behind: their
// error chains are independent and overlap in the processor. One set of
// share rows per row in flight and one for the row above them; the padding
// of two words on each side stays zero. `shares` holds
// portableShareWords(width) zeroed words.
constexpr int kPortableRows = 2;  // rows of the diffusion in flight together
constexpr int kPortableLag = 3;   // each this many pixels behind the one above
std::size_t portableShareWords(int width) {
    return (static_cast<std::size_t>(width) + 4) * 3 * (kPortableRows + 1);
}

void diffuseRowsPortable(uint8_t* image, int width, int height, const uint8_t* stretch, uint32_t* shares) {
    const std::size_t padded = static_cast<std::size_t>(width) + 4;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;

    // What a pixel leaves behind depends only on its ideal value and on
    // how it was decided: by the threshold, forced white (grey above 248)
    // or forced black (grey below 7, or a much lighter pixel next). One
    // entry per case and ideal value: its shares of weight 2, 4 and 8 for
    // the row below, and the weight 8 share for the next pixel of its own
    // row, which after a black dot also holds 255 more so that the next
    // pixel's error towards white reads as 255 whatever else arrives.
    struct Leave {
        uint32_t w2, w4, w8, next;
    };
    enum { kThreshold = 0, kWhite = 256, kBlack = 512 };
    Leave leave[768];
    uint8_t output[768];
    for (int i = 0; i < 768; ++i) {
        const unsigned ideal = static_cast<unsigned>(i & 0xFF);
        const bool black = i >= kBlack || (i < kWhite && ideal <= 127);
        const unsigned toBlack = 255u - ideal;
        if (black) {
            // Two spreads of the same weight, ideal and 255, into the same
            // byte: summed before the clamp.
            leave[i] = {(ideal >> 4) + 15, (ideal >> 3) + 31, (ideal >> 2) + 63, (ideal >> 2) + 63 + 255};
        } else {
            leave[i] = {(toBlack >> 4) << 16, (toBlack >> 3) << 16, (toBlack >> 2) << 16, (toBlack >> 2) << 16};
        }
        output[i] = black ? 0 : 255;
    }

    // Greys above 248 print white and below 7 black, whatever the error.
    uint16_t forced[256];
    for (int g = 0; g < 256; ++g) forced[g] = stretch[g] > 248 ? kWhite : (stretch[g] < 7 ? kBlack : kThreshold);
    const uint16_t* const forcedTable = forced;
    // One pixel of a row: row, the shares of the row above and its own; r
    // holds this row's sums for this pixel and q for the next, towards
    // white in the low half and towards black in the high half.
    auto step = [stretch, forcedTable, &leave, &output, padded, width](uint8_t* row, const uint32_t* above,
                                                                       uint32_t* own, uint32_t& r, uint32_t& q,
                                                                       int x) {
        const std::size_t k = static_cast<std::size_t>(x) + 2;
        const std::size_t n = padded;
        const uint32_t sum = r + above[k - 2] + above[n + k - 1] + above[2 * n + k] + above[n + k + 1] + above[k + 2];
        const unsigned s1 = sum & 0xFFFF, s2 = sum >> 16;
        const int c1 = s1 > 255 ? 255 : static_cast<int>(s1);
        const int c2 = s2 > 255 ? 255 : static_cast<int>(s2);
        uint8_t* pixel = row + 3 * static_cast<std::size_t>(x);
        const int v = stretch[pixel[0]];
        // The next pixel still holds its first-pass grey. It can never be
        // lighter by more than 64 than a grey above 248, and a grey below 7
        // is black anyway.
        const bool lighterNext = x < width - 1 && pixel[3] > v + 64;
        const int how = forcedTable[pixel[0]] | (lighterNext ? kBlack : kThreshold);
        const int idealInt = v + c1 - c2;
        const int ideal = idealInt < 0 ? 0 : (idealInt > 255 ? 255 : idealInt);
        const int i = how + ideal;
        const Leave& l = leave[i];
        pixel[0] = output[i];
        own[k] = l.w2;
        own[n + k] = l.w4;
        own[2 * n + k] = l.w8;
        r = q + l.next;
        q = l.w4;
    };
    // Rows run kPortableRows at a time, each kPortableLag pixels behind the
    // one above: a row's pixel x needs the row above up to x + 2. Rows left
    // over at the bottom run one after another.
    constexpr int kRows = kPortableRows;
    constexpr int kLag = kPortableLag;
    auto shareSet = [&](int y) { return shares + padded * 3 * static_cast<std::size_t>(y % (kRows + 1)); };
    int y = 0;
    for (; y + kRows <= height; y += kRows) {
        uint8_t* rows[kRows];
        const uint32_t* above[kRows];
        uint32_t* own[kRows];
        uint32_t r[kRows] = {}, q[kRows] = {};
        for (int j = 0; j < kRows; ++j) {
            rows[j] = image + rowBytes * static_cast<std::size_t>(y + j);
            above[j] = shareSet(y + j + kRows);
            own[j] = shareSet(y + j);
        }
        auto stepIfInside = [&](int x) {
            for (int j = 0; j < kRows; ++j) {
                const int xj = x - kLag * j;
                if (xj >= 0 && xj < width) step(rows[j], above[j], own[j], r[j], q[j], xj);
            }
        };
        const int steadyFrom = kLag * (kRows - 1);
        int x = 0;
        for (; x < steadyFrom && x < width; ++x) stepIfInside(x);
        for (; x < width; ++x) {
            for (int j = 0; j < kRows; ++j) step(rows[j], above[j], own[j], r[j], q[j], x - kLag * j);
        }
        for (; x < width + steadyFrom; ++x) stepIfInside(x);
    }
    for (; y < height; ++y) {
        uint8_t* const row = image + rowBytes * static_cast<std::size_t>(y);
        const uint32_t* const above = shareSet(y + kRows);
        uint32_t* const own = shareSet(y);
        uint32_t r = 0, q = 0;
        for (int x = 0; x < width; ++x) step(row, above, own, r, q, x);
    }
}

// The first pass over the image, and the stretch of its greys that the
// diffusion reads.
void firstPass(uint8_t* image, int width, int height, int16_t brightnessAmount, int16_t contrastAmount, bool simd,
               uint8_t* stretch) {
    uint8_t lowest, highest;
    adjustGreys(image, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), brightnessAmount,
                contrastAmount, lowest, highest, simd);
    stretchTable(lowest, highest, stretch);
}

}  // namespace

KernelForm blackAndWhiteForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

void convertToBlackAndWhite(uint8_t* image, int width, int height, int16_t brightnessAmount,
                            int16_t contrastAmount, KernelForm ceiling) {
    if (width <= 0 || height <= 0) return;
    // The working memory first: should it not be available, the image is
    // left as it came.
#if PLV_X86_FORMS
    if (blackAndWhiteForm(ceiling) == KernelForm::Avx2) {
        std::vector<uint8_t> work(bandWorkBytes(width));
        uint8_t stretch[256];
        firstPass(image, width, height, brightnessAmount, contrastAmount, true, stretch);
        diffuseBandsAvx2(image, width, height, stretch, work.data());
        return;
    }
#else
    (void)ceiling;
#endif
    std::vector<uint32_t> shares(portableShareWords(width), 0);
    uint8_t stretch[256];
    firstPass(image, width, height, brightnessAmount, contrastAmount, false, stretch);
    diffuseRowsPortable(image, width, height, stretch, shares.data());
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
        convertToBlackAndWhite(image, width, height, brightnessAmount, contrastAmount, formCeiling());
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
