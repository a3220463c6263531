// Bookkeeping shared by the single-panel rasterizers: the working plane of
// one panel and the three stages that follow the lookup.
#ifndef PLVRASTER_PANELS_PANEL_STAGES_H
#define PLVRASTER_PANELS_PANEL_STAGES_H

#include <cstdint>

#include "engine/CNewRaster.h"

namespace plv {

// The one working plane of a panel, allocated through the engine and
// released through it when the holder goes, on every path. Every stage
// after the lookup works in place: the filter converts the rows it still
// needs before it writes over them, the smear reads each pixel before it
// writes it, and the packing spreads its rounding errors in the plane it
// reads. So the same plane serves as lookup, enhanced and smeared plane.
class WorkingPlane {
public:
    explicit WorkingPlane(CNewRaster& engine) : engine_(engine) {}
    ~WorkingPlane();
    WorkingPlane(const WorkingPlane&) = delete;
    WorkingPlane& operator=(const WorkingPlane&) = delete;

    // Allocates the plane; false when there is no memory.
    bool allocate();

    int16_t* plane() { return plane_; }

private:
    CNewRaster& engine_;
    int16_t* plane_ = nullptr;
};

// Enhances the looked-up plane with `channel`'s row, smears it with the
// row's HGF, HLF, SGF, SLF and Spread and packs it into `panel` with the
// row's Noise, all in the one plane. The packing result is not looked at
// by the single-panel callers.
void enhanceSmearPack(CNewRaster& engine, int16_t* plane, uint8_t* panel, int channel, float* yOffset);

}  // namespace plv

#endif  // PLVRASTER_PANELS_PANEL_STAGES_H
