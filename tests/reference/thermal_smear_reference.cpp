// The thermal smear cell by cell, in the order the model is written: the
// form that the tiled forms are held to.
#include "pipeline/thermal_smear_model.h"

namespace plv {

using namespace smear;

void thermalSmearReference(const int16_t* source, int16_t* destination, int width, int height,
                           const SmearParams& params) {
    const SmearFactors f = smearFactors(params);
    float heat[kHeatCells] = {};
    float sink[kHeatCells] = {};
    copyLastColumn(source, destination, width, height);
    for (int x = width - 2; x >= 0; --x) {
        for (int i = 0; i < kHeatCells; ++i) {
            int32_t sum = 0;
            if (i >= kFirstCardCell && i <= kLastCardCell) {
                const int32_t a = truncToInt(heat[i]);
                for (int j = 0; j < kRowsPerCell; ++j) {
                    const int y = kRowsPerCell * (i - kFirstCardCell) + j;
                    if (y >= kPanelImageRows) continue;
                    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * width + x;
                    const int16_t s = source[at];
                    sum += s;
                    destination[at] = coolPixel(s, a);
                }
            }
            updateCell(heat[i], sink[i], sum, f);
        }
        // The heat flows to the neighbouring cells; each cell sees its
        // neighbours as they were before this pass.
        float left = heat[0];
        for (int i = 1; i < kHeatCells - 1; ++i) {
            const float own = heat[i];
            heat[i] = f.spreadKeep * own + (left + heat[i + 1]) * f.spread;
            left = own;
        }
    }
}

}  // namespace plv
