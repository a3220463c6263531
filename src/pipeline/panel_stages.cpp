// The stages every panel ends with, after its lookup.
#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "pipeline/stage_kernels.h"

namespace plv {

bool enhanceSmearPack(CNewRaster& engine, int16_t* plane, uint8_t* panel, int channel, float* yOffset) {
    const ChannelParams& row = engine.channelParams[channel];
    engine.enhance(plane, plane, channel);
    engine.thermalSmear(plane, plane, row.HGF, row.HLF, row.SGF, row.SLF, row.Spread);
    return packPanel(engine, plane, panel, truncToInt(row.Noise), yOffset, PlaneAfter::Scratch);
}

}  // namespace plv
