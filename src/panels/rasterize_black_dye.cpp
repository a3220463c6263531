// The black panel of a card printed with black dye: the first byte of each
// pixel through the black lookup table and the Kd row. Unlike the colour
// panels it never takes the wrinkle remap.
#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/platform.h"
#include "engine/pointer_args.h"
#include "pipeline/panel_format.h"
#include "pipeline/stage_kernels.h"

int CNewRaster::RasterizeKd(const uint8_t* image, float* hostYOffset, uint8_t** panel, uint32_t* hostPanelSize,
                            uint8_t greyInput) {
    trace("CNewRaster::RasterizeKd\n");
    if (!plv::allGiven(image, panel)) return 0;
    plv::OptionalOut<float> yOffset(hostYOffset);
    plv::OptionalOut<uint32_t> panelSize(hostPanelSize);
    try {
        if (!readLUTS()) return 0;
        if (!cardSizeSupported()) {
            trace("CNewRaster::RasterizeKd - Unsupported card size: %d x %d\n", cardWidth, cardHeight);
            return 0;
        }
        *panelSize = plv::kPanelBytes;
        plv::EnginePlane16 working(*this, plv::kAllocateLater);
        uint8_t* buffer = working.allocate() ? allocateBytes(plv::kPanelBytes) : nullptr;
        if (buffer == nullptr) {
            *panel = nullptr;
            throw false;
        }
        *panel = buffer;  // the host's from here on
        plv::lookupEnhanceSmearPack(*this, plv::cardLookup(*this, image, 0, greyInput != 0, 3, false), working.get(),
                                    buffer, plv::kChKd, yOffset.get());
        return 1;
    } catch (...) {
        *panelSize = 0;
        trace("CNewRaster::RasterizeKd - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}
