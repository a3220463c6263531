// The packing pixel by pixel through the engine's set_pixel, as the
// printer's packing does it: the form the fast packing is held to.
#include <cstring>

#include "engine/CNewRaster.h"
#include "pipeline/panel_packing_model.h"

namespace plv {

using namespace packing;

bool convertKReference(CNewRaster& engine, int16_t* plane, uint8_t* panel, int32_t noise, float* yOffset) {
    const int stride = engine.cardWidth;
    if (panel != nullptr) std::memset(panel, 0, kPanelBytes);
    for (int x = 0; x < kPanelColumns; ++x) {
        uint32_t counters[kSubPlanes] = {};
        for (int y = 0; y < kPanelImageRows; ++y) {
            const int q = quantizePixel(plane, stride, x, y, noise);
            if (!engine.set_pixel(panel, y, x, q, counters, yOffset)) return false;
        }
        uint8_t* record = panel + static_cast<std::ptrdiff_t>(kLineBytes) * (kPanelColumns - 1 - x);
        for (int p = 0; p < kSubPlanes; ++p)
            storeLoadValue(record, p, loadCompensation(counters[p], engine.ParasiticResistance));
    }
    return true;
}

}  // namespace plv
