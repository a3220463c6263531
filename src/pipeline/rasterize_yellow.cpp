// The first call of a colour card: the resin black panel, the card's
// wrinkle compensation, the yellow panel and the span of colour columns.
#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "engine/pointer_args.h"
#include "pipeline/panel_format.h"
#include "engine/engine_buffer.h"
#include "pipeline/stage_kernels.h"

int CNewRaster::Rasterize1(uint8_t* image, float* yOffset, uint8_t** yellowPanel, uint8_t** blackPanel,
                           uint32_t* panelSize, uint8_t skipResin, uint8_t* noSeparation, uint8_t whitenSeparated,
                           uint32_t, uint32_t, uint32_t, int32_t spanLimit,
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
        plv::EnginePlane16 working(*this);
        *panelSize = plv::kPanelBytes;
        *yellowPanel = working ? allocateBytes(plv::kPanelBytes) : nullptr;
        if (*yellowPanel == nullptr) throw false;

        // The yellow panel and the colour span read the card as the resin
        // panel's separation leaves it (with whitening, without the resin
        // pixels), and nothing else of the resin panel: they run beside
        // its rest.
        // The span needs nothing of the yellow panel either: it runs beside
        // it, into its own values, which the host gets as the span would
        // have been written after the yellow panel (not when that failed).
        bool yellowFailed = false;
        bool spanFailed = false;
        uint32_t first = 0, last = 0;
        const bool spanWanted = spanFirst != nullptr && spanLast != nullptr;
        auto yellow = [&] {
            setWrinkleValues(wrinkleScore(image));
            yellowFailed = !plv::lookupEnhanceSmearPack(*this, plv::cardLookup(*this, image, 2, false, 0, true),
                                                        working.get(), *yellowPanel, plv::kChY, yOffset);
        };
        auto span = [&] { spanFailed = findColorSpan(image, &first, &last, spanLimit) != 0; };
        auto handOutSpan = [&] {
            if (!spanWanted) return;
            *spanFirst = first;
            *spanLast = last;
        };
        plv::TaskGroup beside(workers());
        bool started = false;
        auto startYellow = [&] {
            // Both panels pack with the offset the resin panel would have
            // held before the yellow one.
            plv::holdYOffset(*this, yOffset);
            beside.run(yellow);
            if (spanWanted) beside.run(span);
            started = true;
        };
        if (!skipResin && !rasterizeKr(image, yOffset, blackPanel, panelSize, noSeparation, 0, plv::kResinMode18,
                                       whitenSeparated, 0, 0, startYellow)) {
            try {
                beside.wait();
                if (started && !yellowFailed) handOutSpan();
            } catch (...) {
            }
            FreeMemory(reinterpret_cast<void**>(yellowPanel));
            throw false;
        }
        if (!started) startYellow();
        beside.wait();
        // From here on a failure leaves the yellow panel with the caller.
        if (yellowFailed) throw false;
        handOutSpan();
        if (spanFailed) throw false;
        return 1;
    } catch (...) {
        *panelSize = 0;
        trace("CNewRaster::Rasterize1 - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}
