// Sharpening of the black plane and its dot screen.
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "resin/engine_buffer.h"
#include "resin/resin_planes.h"

namespace plv {

void blurBinomial3x3(const int16_t* source, int16_t* destination, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const std::size_t W = static_cast<std::size_t>(width);
    std::memcpy(destination, source, W * sizeof(int16_t));
    if (height > 1) {
        const std::size_t last = (static_cast<std::size_t>(height) - 1) * W;
        std::memcpy(destination + last, source + last, W * sizeof(int16_t));
    }
    for (int y = 1; y + 1 < height; ++y) {
        const int16_t* above = source + (static_cast<std::size_t>(y) - 1) * W;
        const int16_t* row = above + W;
        const int16_t* below = row + W;
        int16_t* out = destination + static_cast<std::size_t>(y) * W;
        out[0] = row[0];
        for (int x = 1; x + 1 < width; ++x) {
            const int32_t sum = 4 * row[x] + 2 * (row[x - 1] + row[x + 1] + above[x] + below[x]) +
                                (above[x - 1] + above[x + 1] + below[x - 1] + below[x + 1]);
            // The weights add up to 16; the quotient lies within the
            // neighbours' range, so it fits the plane again.
            out[x] = static_cast<int16_t>(sum / 16);
        }
        if (width > 1) out[width - 1] = row[width - 1];
    }
}

void unsharpBlend(int16_t* black, const int16_t* blurred, std::size_t count, double amount) {
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t d = static_cast<int32_t>(black[i]) - blurred[i];
        const int64_t v = static_cast<int64_t>(black[i]) + truncToInt(static_cast<double>(d) * amount);
        black[i] = static_cast<int16_t>(v < 0 ? 0 : (v > kResinFullScale ? kResinFullScale : v));
    }
}

LatticePoint screenLatticePoint(int i, int j) {
    LatticePoint p;
    p.y = j - j / kScreenSlantPeriod + (i / kScreenColumnStep) % 3;
    p.x = i - i / kScreenSlantPeriod + (j / kScreenRowStep) % 4;
    return p;
}

namespace {

inline int16_t dotPixel(int32_t t) {
    return static_cast<int16_t>(t < 0 ? 0 : (t > kScreenPixelFull ? kScreenPixelFull : t));
}

}  // namespace

long dotScreenPlane(const int16_t* black, int16_t* pattern, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const std::size_t W = static_cast<std::size_t>(width);
    const int64_t rowBound = static_cast<int64_t>(kScreenSpanNumerator) * height / kScreenSpanDenominator;
    const int64_t columnBound = static_cast<int64_t>(kScreenSpanNumerator) * width / kScreenSpanDenominator;
    long cells = 0;
    for (int64_t j = 1; j < rowBound; j += kScreenRowStep) {
        for (int64_t i = 1; i < columnBound; i += kScreenColumnStep) {
            const LatticePoint p = screenLatticePoint(static_cast<int>(i), static_cast<int>(j));
            if (p.y + 1 >= height || p.x + 2 >= width) continue;
            ++cells;
            int16_t* top = pattern + (static_cast<std::size_t>(p.y) - 1) * W + (p.x - 1);
            int16_t* mid = top + W;
            int16_t* bottom = mid + W;
            const int16_t* bTop = black + (top - pattern);
            const int16_t* bMid = bTop + W;
            const int16_t* bBottom = bMid + W;
            int32_t sum = 0;
            for (int k = 0; k < 4; ++k) sum += bTop[k] + bMid[k] + bBottom[k];
            const double mean = static_cast<double>(sum) / 12.0;
            if (mean > kScreenThreshold) {
                // Mean darkness on the 0..37500 scale of the dot's growth.
                const int32_t v = truncToInt(mean * 6.103515625e-5 * 12500.0 * 3.0);
                const int32_t s = kScreenPixelStep;
                top[0] = dotPixel(v - 5 * s);
                top[1] = dotPixel(v - 2 * s);
                top[2] = dotPixel(v - 4 * s);
                top[3] = 0;
                mid[0] = dotPixel(v - s);
                mid[1] = kScreenCentre;
                mid[2] = dotPixel(v);
                mid[3] = dotPixel(v - 6 * s);
                bottom[0] = 0;
                bottom[1] = dotPixel(v - 3 * s);
                bottom[2] = 0;
                bottom[3] = 0;
            } else {
                for (int k = 0; k < 4; ++k) top[k] = mid[k] = bottom[k] = 0;
            }
        }
    }
    return cells;
}

}  // namespace plv

void CNewRaster::blur3x3(const int16_t* source, int16_t* destination) {
    plv::blurBinomial3x3(source, destination, cardWidth, cardHeight);
}

void CNewRaster::pixelBlendUnsharp(int16_t* black, double radius, double amount) {
    plv::EnginePlane16 p(*this);
    plv::EnginePlane16 q(*this);
    if (!p || !q) throw false;
    const std::size_t count = static_cast<std::size_t>(cardWidth) * static_cast<std::size_t>(cardHeight);
    const std::size_t bytes = count * sizeof(int16_t);
    int16_t* blurred = p.get();
    int16_t* previous = q.get();
    if (radius > 0.0) {
        // The number of passes is the radius rounded up. Once a pass leaves
        // the plane as it was, every further pass would too, so a huge
        // radius ends there with the same result.
        blur3x3(black, blurred);
        bool settled = std::memcmp(blurred, black, bytes) == 0;
        for (uint64_t n = 1; !settled && radius > static_cast<double>(n); ++n) {
            std::swap(blurred, previous);
            blur3x3(previous, blurred);
            settled = std::memcmp(blurred, previous, bytes) == 0;
        }
    } else {
        std::memcpy(blurred, black, bytes);
    }
    plv::unsharpBlend(black, blurred, count, amount);
}

void CNewRaster::dotScreen(const int16_t* black, int16_t* pattern) {
    plv::dotScreenPlane(black, pattern, cardWidth, cardHeight);
}
