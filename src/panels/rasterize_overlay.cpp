// The overlay panel (or any one-channel panel the host names a row for):
// the first byte of each pixel through the fixed mapping, no table and no
// wrinkle remap.
#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/platform.h"
#include "engine/pointer_args.h"
#include "pipeline/panel_format.h"
#include "pipeline/stage_kernels.h"

int CNewRaster::RasterizeO(const uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize,
                           uint8_t greyInput, uint32_t channel) {
    return rasterizeO(image, yOffset, panel, panelSize, greyInput, channel);
}

int CNewRaster::rasterizeO(const uint8_t* image, float* hostYOffset, uint8_t** panel, uint32_t* hostPanelSize,
                           uint8_t greyInput, uint32_t channel) {
    if (!plv::allGiven(image, panel)) return 0;
    plv::OptionalOut<float> yOffset(hostYOffset);
    plv::OptionalOut<uint32_t> panelSize(hostPanelSize);
    try {
        if (!readLUTS()) return 0;
        if (!cardSizeSupported()) {
            trace("CNewRaster::rasterizeO - Unsupported card size: %d x %d\n", cardWidth, cardHeight);
            return 0;
        }
        // Only the 17 rows of the channel table exist.
        if (channel >= static_cast<uint32_t>(plv::kChannelCount)) {
            trace("CNewRaster::rasterizeO - Invalid channel: %u\n", channel);
            return 0;
        }
        plv::EnginePlane16 working(*this, plv::kAllocateLater);
        if (!working.allocate()) {
            *panel = nullptr;
            throw false;
        }
        *panelSize = plv::kPanelBytes;
        uint8_t* buffer = allocateBytes(plv::kPanelBytes);
        *panel = buffer;  // the host's from here on
        if (buffer == nullptr) throw false;
        plv::lookupEnhanceSmearPack(*this, plv::cardLookup(*this, image, 0, greyInput != 0, -1, false), working.get(),
                                    buffer, static_cast<int>(channel), yOffset.get());
        return 1;
    } catch (...) {
        trace("CNewRaster::rasterizeO - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}
