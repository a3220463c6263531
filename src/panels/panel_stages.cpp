#include "panels/panel_stages.h"

#include "engine/numeric.h"
#include "pipeline/stage_kernels.h"

namespace plv {

WorkingPlanes::~WorkingPlanes() {
    engine_.releaseWorking(plane_);
    plane_ = nullptr;
}

bool WorkingPlanes::allocate() {
    plane_ = engine_.acquireWorkingPlane16();
    return plane_ != nullptr;
}

void enhanceSmearPack(CNewRaster& engine, WorkingPlanes& planes, uint8_t* panel, int channel, float* yOffset) {
    const ChannelParams& row = engine.channelParams[channel];
    int16_t* plane = planes.plane();
    engine.enhance(plane, plane, channel);
    engine.thermalSmear(plane, plane, row.HGF, row.HLF, row.SGF, row.SLF, row.Spread);
    // The plane is scratch once the panel is packed.
    packPanel(engine, plane, panel, truncToInt(row.Noise), yOffset, PlaneAfter::Scratch);
}

}  // namespace plv
