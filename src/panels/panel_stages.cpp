#include "panels/panel_stages.h"

#include "engine/numeric.h"

namespace plv {

WorkingPlanes::~WorkingPlanes() {
    void* buffer = plane_;
    engine_.FreeMemory(&buffer);
    plane_ = nullptr;
}

bool WorkingPlanes::allocate() {
    plane_ = engine_.allocatePlane16();
    return plane_ != nullptr;
}

void enhanceSmearPack(CNewRaster& engine, WorkingPlanes& planes, uint8_t* panel, int channel, float* yOffset) {
    const ChannelParams& row = engine.channelParams[channel];
    int16_t* plane = planes.plane();
    engine.enhance(plane, plane, channel);
    engine.thermalSmear(plane, plane, row.HGF, row.HLF, row.SGF, row.SLF, row.Spread);
    engine.convertK(plane, panel, truncToInt(row.Noise), yOffset);
}

}  // namespace plv
