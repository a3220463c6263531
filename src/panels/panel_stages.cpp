/*
 * Holds one engine-owned 16-bit plane for a panel's lifetime, and turns a looked-up plane into a
 * packed panel.
 */
#include "panels/panel_stages.h"

#include "engine/numeric.h"
#include "pipeline/stage_kernels.h"

namespace plv {

WorkingPlane::~WorkingPlane() {
    // The plane is still null here when allocate() failed or was never called.
    engine_.releaseWorking(plane_);
    plane_ = nullptr;
}

bool WorkingPlane::allocate() {
    plane_ = engine_.acquireWorkingPlane16();
    return plane_ != nullptr;
}

void enhanceSmearPack(CNewRaster& engine, int16_t* plane, uint8_t* panel, int channel, float* yOffset) {
    const ChannelParams& row = engine.channelParams[channel];
    // Each stage overwrites the plane the next one reads, so their order matters.
    engine.enhance(plane, plane, channel);
    engine.thermalSmear(plane, plane, row.HGF, row.HLF, row.SGF, row.SLF, row.Spread);
    // The plane is scratch once the panel is packed.
    packPanel(engine, plane, panel, truncToInt(row.Noise), yOffset, PlaneAfter::Scratch);
}

}  // namespace plv
