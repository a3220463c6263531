// The enhancement filter pixel by pixel, every product and sum in the
// order the rule reads: the form the row-wise forms are held to.
#include "pipeline/enhance_model.h"

namespace plv {

using namespace filter;

void enhanceReference(const int16_t* source, int16_t* destination, int width, int height,
                      const EnhanceParams& params) {
    const ActiveTaps taps = activeTaps(width, params);
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const std::ptrdiff_t i = row + x;
            double acc;
            if (isInner(x, y)) {
                acc = 0.0;
                for (int t = 0; t < taps.count; ++t) acc += source[i + taps.offset[t]] * taps.weight[t];
            } else {
                acc = borderResponse(source, width, x, y, params);
            }
            destination[i] = finishPixel(acc, source[i], params);
        }
    }
}

}  // namespace plv
