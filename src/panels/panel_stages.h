// Bookkeeping shared by the single-panel rasterizers: the three working
// planes of one panel and the three stages that follow the lookup.
#ifndef PLVRASTER_PANELS_PANEL_STAGES_H
#define PLVRASTER_PANELS_PANEL_STAGES_H

#include <cstdint>

#include "engine/CNewRaster.h"

namespace plv {

// The lookup, enhanced and smeared planes of one panel, allocated through
// the engine and released through it when the holder goes, on every path.
class WorkingPlanes {
public:
    explicit WorkingPlanes(CNewRaster& engine) : engine_(engine) {}
    ~WorkingPlanes();
    WorkingPlanes(const WorkingPlanes&) = delete;
    WorkingPlanes& operator=(const WorkingPlanes&) = delete;

    // Allocates the three planes in order; false as soon as one fails
    // (the ones allocated before stay held and are released with the rest).
    bool allocate();

    int16_t* lookup() { return planes_[0]; }
    int16_t* enhanced() { return planes_[1]; }
    int16_t* smeared() { return planes_[2]; }

private:
    CNewRaster& engine_;
    int16_t* planes_[3] = {nullptr, nullptr, nullptr};
};

// Enhances the lookup plane with `channel`'s row, smears it with the row's
// HGF, HLF, SGF, SLF and Spread and packs it into `panel` with the row's
// Noise. The packing result is not looked at by the single-panel callers.
void enhanceSmearPack(CNewRaster& engine, WorkingPlanes& planes, uint8_t* panel, int channel, float* yOffset);

}  // namespace plv

#endif  // PLVRASTER_PANELS_PANEL_STAGES_H
