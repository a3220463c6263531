// The resin mask analysis: which near-black pixels form dark shapes on
// light ground (text, line art, solid marks) and go to the resin panel,
// and how far their edges spread.
#include "engine/CNewRaster.h"
#include "resin/mask_kernels.h"
#include "resin/resin_bands.h"
#include "resin/resin_planes.h"

void CNewRaster::findResinMasks(const uint8_t* image, uint8_t greyInput, uint8_t* coreMask, uint8_t* spreadMask) {
    const int W = cardWidth;
    const int H = cardHeight;
    if (W <= 0 || H <= 0) return;
    const std::size_t pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    // A grey image is read where it lies; a colour image gets a grey plane.
    plv::MaskBuffer converted(*this, greyInput ? 0 : pixels);
    const uint8_t* grey = image;
    if (!greyInput) {
        // The resin rasterizer's grey plane: the same bytes, with vectors
        // where the processor has them.
        plv::greyFromImage(image, false, converted.get(), pixels, formCeiling());
        grey = converted.get();
    }
    plv::resinMasksFromGrey(*this, grey, coreMask, spreadMask);
}

namespace {

void markDarkerThanMap(const uint8_t* grey, const uint8_t* map, uint8_t* mask, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) mask[i] = grey[i] < map[i] ? 1 : 0;
}

}  // namespace

void plv::resinMasksFromGrey(CNewRaster& engine, const uint8_t* grey, uint8_t* coreMask, uint8_t* spreadMask) {
    if (engine.cardWidth <= 0 || engine.cardHeight <= 0) return;
    ShapeFilterPlanes planes(engine);
    resinCandidates(engine, grey, coreMask, planes);
    filterShapes(engine, planes, coreMask, spreadMask);
}

void plv::resinCandidates(CNewRaster& engine, const uint8_t* grey, uint8_t* coreMask, ShapeFilterPlanes& planes) {
    const std::size_t pixels = static_cast<std::size_t>(engine.cardWidth) * static_cast<std::size_t>(engine.cardHeight);
    MaskBuffer thresholds(engine, pixels);
    engine.localBlackThreshold(grey, thresholds.get());
    // Candidates: darker than the local threshold.
    const uint8_t* map = thresholds.get();
    const std::size_t W = static_cast<std::size_t>(engine.cardWidth);
    WorkerPool& pool = engine.workers();
    forEachRowBand(pool, resinBands(pool, engine.cardHeight), engine.cardHeight, [&](int, int begin, int end) {
        const std::size_t at = static_cast<std::size_t>(begin) * W;
        markDarkerThanMap(grey + at, map + at, coreMask + at, static_cast<std::size_t>(end - begin) * W);
    });
    padShapePlanes(engine, planes, grey, coreMask);
}
