// The first call of a colour card: the resin black panel, the card's
// wrinkle compensation, the yellow panel and the span of colour columns.
#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "engine/pointer_args.h"
#include "pipeline/panel_format.h"
#include "panels/panel_stages.h"
#include "pipeline/stage_kernels.h"

int CNewRaster::Rasterize1(uint8_t* image, float* yOffset, uint8_t** yellowPanel, uint8_t** blackPanel,
                           uint32_t* panelSize, uint8_t skipResin, uint8_t* noSeparation, uint8_t whitenSeparated,
                           uint32_t unused1, uint32_t unused2, uint32_t unused3, int32_t spanLimit,
                           uint32_t* spanFirst, uint32_t* spanLast) {
    if (!plv::allGiven(image, yellowPanel)) return 0;
    if (!skipResin && blackPanel == nullptr) return 0;
    if (!readLUTS()) return 0;
    if (!cardSizeSupported()) return 0;
    // A host may leave out the offset (no shift) and the size.
    plv::OptionalOut<float> offset(yOffset);
    plv::OptionalOut<uint32_t> size(panelSize);
    yOffset = offset.get();
    panelSize = size.get();
    try {
        plv::WorkingPlane working(*this);
        const bool planeHeld = working.allocate();
        *panelSize = plv::kPanelBytes;
        *yellowPanel = planeHeld ? allocateBytes(plv::kPanelBytes) : nullptr;
        if (*yellowPanel == nullptr) throw false;

        // The resin panel comes first: with whitening, everything below
        // sees the card with the resin pixels already taken out.
        if (!skipResin && !RasterizeKr(image, yOffset, blackPanel, panelSize, noSeparation, 0, plv::kResinMode18,
                                       whitenSeparated, unused1, unused2, unused3, 0, 0)) {
            FreeMemory(reinterpret_cast<void**>(yellowPanel));
            throw false;
        }

        setWrinkleValues(wrinkleScore(image));
        int16_t* plane = working.plane();
        applyLUT(image, plane, 2, 0, false, wrinkleCoefA, wrinkleCoefB, wrinkleCoefC, wrinkleFloor,
                 wrinkleKnee, wrinkleActive);
        enhance(plane, plane, plv::kChY);
        const ChannelParams& row = channelParams[plv::kChY];
        thermalSmear(plane, plane, row.HGF, row.HLF, row.SGF, row.SLF, row.Spread);
        // From here on a failure leaves the yellow panel with the caller.
        if (!plv::packPanel(*this, plane, *yellowPanel, plv::truncToInt(row.Noise), yOffset, plv::PlaneAfter::Scratch))
            throw false;
        if (findColorSpan(image, spanFirst, spanLast, spanLimit) != 0) throw false;
        return 1;
    } catch (...) {
        *panelSize = 0;
        trace("CNewRaster::Rasterize1 - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}
