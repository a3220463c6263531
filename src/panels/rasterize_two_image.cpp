// The rest of a colour card after the yellow panel: magenta and cyan from
// the card image, with the wrinkle compensation the yellow panel chose for
// this card, and the overlay panel from a one-byte overlay image.
#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "engine/pointer_args.h"
#include "pipeline/panel_format.h"
#include "pipeline/stage_kernels.h"

namespace {

// What tells the magenta and cyan panels apart: the image byte, the table,
// the row and the number in their progress messages.
struct ColourPanel {
    int byteOffset;
    int table;
    int channel;
    int step;
};

constexpr ColourPanel kMagentaPanel{1, 1, plv::kChM, 1};
constexpr ColourPanel kCyanPanel{0, 2, plv::kChC, 2};

void makeColourPanel(CNewRaster& engine, const uint8_t* image, int16_t* plane, uint8_t* panel, const ColourPanel& p,
                     float* yOffset) {
    const ChannelParams& row = engine.channelParams[p.channel];
    // The three stages run together, in bands over the threads.
    plv::panelStages(engine, plv::cardLookup(engine, image, p.byteOffset, false, p.table, true), plane, p.channel);
    engine.trace("CNewRaster::rasterize2 - applyLUT %d\n", p.step);
    engine.trace("CNewRaster::rasterize2 - enhance %d\n", p.step);
    engine.trace("CNewRaster::rasterize2 - thermalSmear %d\n", p.step);
    plv::packPanel(engine, plane, panel, plv::truncToInt(row.Noise), yOffset, plv::PlaneAfter::Scratch);
    engine.trace("CNewRaster::rasterize2 - convertK %d\n", p.step);
}

// Takes back a panel this call handed out; the host's pointer becomes null.
void releasePanel(CNewRaster& engine, uint8_t** panel) {
    void* buffer = *panel;
    engine.FreeMemory(&buffer);
    *panel = nullptr;
}

}  // namespace

int CNewRaster::rasterize2(const uint8_t* image, const uint8_t* overlayImage, float* hostYOffset,
                           uint8_t** magentaPanel, uint8_t** cyanPanel, uint8_t** overlayPanel,
                           uint32_t* hostPanelSize, uint32_t overlayChannel) {
    // Each image that is given needs the addresses for its panels.
    if (image != nullptr && !plv::allGiven(magentaPanel, cyanPanel)) return 0;
    if (overlayImage != nullptr && overlayPanel == nullptr) return 0;
    plv::OptionalOut<float> offset(hostYOffset);
    plv::OptionalOut<uint32_t> size(hostPanelSize);
    float* yOffset = offset.get();
    uint32_t* panelSize = size.get();
    if (!readLUTS()) {
        trace("CNewRaster::rasterize2 - readLUTS failed\n");
        return 0;
    }
    if (!cardSizeSupported()) {
        trace("CNewRaster::rasterize2 - Unsupported card size: %d x %d\n", cardWidth, cardHeight);
        return 0;
    }
    const bool colour = image != nullptr;
    const bool overlay = overlayImage != nullptr;
    // Only the 17 rows of the channel table exist. A card without its
    // overlay is not printed, so a bad row refuses the whole call before
    // any panel is made.
    if (overlay && overlayChannel >= static_cast<uint32_t>(plv::kChannelCount)) {
        trace("CNewRaster::rasterizeO - Invalid channel: %u\n", overlayChannel);
        trace("CNewRaster::rasterize2 - rasterizeO failed\n");
        if (colour) *magentaPanel = *cyanPanel = nullptr;
        *panelSize = 0;
        return 0;
    }
    try {
        plv::EnginePlane16 colourPlane(*this);
        *panelSize = plv::kPanelBytes;
        if (!colour) {
            trace("CNewRaster::rasterize2 - inRGB is NULL\n");
        } else {
            *magentaPanel = allocateBytes(plv::kPanelBytes);
            *cyanPanel = allocateBytes(plv::kPanelBytes);
            if (!colourPlane || *magentaPanel == nullptr || *cyanPanel == nullptr) {
                trace("CNewRaster::rasterize2 - Parameter Validation failed\n");
                releasePanel(*this, magentaPanel);
                releasePanel(*this, cyanPanel);
                throw false;
            }
        }
        // The overlay panel has its plane of its own, as when it is made
        // alone.
        plv::EnginePlane16 overlayPlane(*this, plv::kAllocateLater);
        if (overlay) {
            *overlayPanel = overlayPlane.allocate() ? allocateBytes(plv::kPanelBytes) : nullptr;
            if (*overlayPanel == nullptr) {
                trace("CNewRaster::rasterize2 - rasterizeO failed\n");
                // A card without its overlay is not printed: hand back nothing.
                if (colour) {
                    releasePanel(*this, magentaPanel);
                    releasePanel(*this, cyanPanel);
                }
                *panelSize = 0;
                return 0;
            }
        }

        // The three panels depend on nothing but the card, their rows and
        // the held offset, so they run side by side. Cyan takes a plane of
        // its own for that; without one it follows magenta in theirs.
        plv::EnginePlane16 cyanPlane(*this, plv::kAllocateLater);
        if (colour && threads() > 1) cyanPlane.allocate();
        plv::holdYOffset(*this, yOffset);
        // The magenta task may run on a worker after this block is left:
        // what it calls must live as long as the task group.
        auto cyan = [&](int16_t* plane) { makeColourPanel(*this, image, plane, *cyanPanel, kCyanPanel, yOffset); };
        plv::TaskGroup panels(workers());
        if (colour) {
            panels.run([&] {
                makeColourPanel(*this, image, colourPlane.get(), *magentaPanel, kMagentaPanel, yOffset);
                if (!cyanPlane) cyan(colourPlane.get());
            });
            if (cyanPlane) panels.run([&] { cyan(cyanPlane.get()); });
        }
        if (overlay)
            panels.run([&] {
                plv::lookupEnhanceSmearPack(*this, plv::cardLookup(*this, overlayImage, 0, true, -1, false),
                                            overlayPlane.get(), *overlayPanel, static_cast<int>(overlayChannel),
                                            yOffset);
            });
        panels.wait();
        if (!overlay) trace("CNewRaster::rasterize2 - inRGBO is NULL\n");
        return 1;
    } catch (...) {
        *panelSize = 0;
        trace("CNewRaster::rasterize2 - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}
