#include "panels/panel_stages.h"

#include "engine/numeric.h"

namespace plv {

WorkingPlanes::~WorkingPlanes() {
    for (int16_t*& p : planes_) {
        void* buffer = p;
        engine_.FreeMemory(&buffer);
        p = nullptr;
    }
}

bool WorkingPlanes::allocate() {
    for (int16_t*& p : planes_) {
        p = engine_.allocatePlane16();
        if (p == nullptr) return false;
    }
    return true;
}

void enhanceSmearPack(CNewRaster& engine, WorkingPlanes& planes, uint8_t* panel, int channel, float* yOffset) {
    const ChannelParams& row = engine.channelParams[channel];
    engine.enhance(planes.lookup(), planes.enhanced(), channel);
    engine.thermalSmear(planes.enhanced(), planes.smeared(), row.HGF, row.HLF, row.SGF, row.SLF, row.Spread);
    engine.convertK(planes.smeared(), panel, truncToInt(row.Noise), yOffset);
}

}  // namespace plv
