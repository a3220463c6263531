// The plain forms of the resin mask analysis: the grey plane pixel by
// pixel and the threshold map counted afresh for every window.
#include <cstddef>
#include <cstdint>

#include "resin/mask_kernels.h"

namespace plv {

namespace {

bool hasInterior(int width, int height) { return width >= kThresholdWindow && height >= kThresholdWindow; }

}  // namespace

void maskGreyPlaneReference(const uint8_t* rgb, std::size_t pixels, uint8_t* grey) {
    for (std::size_t i = 0; i < pixels; ++i) grey[i] = maskGreyOfPixel(rgb + 3 * i);
}

void maskThresholdMapReference(const uint8_t* grey, int width, int height, uint8_t* map) {
    if (hasInterior(width, height)) {
        uint32_t histogram[256];
        for (int r = 0; r + kThresholdWindow <= height; ++r) {
            for (int c = 0; c + kThresholdWindow <= width; ++c) {
                const std::size_t i =
                    static_cast<std::size_t>(r + kThresholdCentre) * width + (c + kThresholdCentre);
                if (grey[i] >= kThresholdDarkLevels) {
                    map[i] = kThresholdNone;
                    continue;
                }
                maskBlockHistogram(grey, width, r, c, kThresholdWindow, histogram);
                map[i] = maskWindowThreshold(histogram);
            }
        }
    }
    maskFillThresholdBorders(map, width, height);
}

}  // namespace plv
