// The thermal smear compensation: a model of the heat that earlier lines
// leave in the print head, subtracted from each line before it prints.
// The model is in single precision throughout, in the order written.
#include <cstddef>
#include <cstdint>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/stage_kernels.h"
#include "pipeline/thermal_smear_model.h"

namespace plv {

using namespace smear;

namespace {

SmearTileFn chooseSmearTile(KernelForm ceiling) {
#if PLV_X86_FORMS
    if (smearForm(ceiling) == KernelForm::Avx2) return smearTileAvx2;
#else
    (void)ceiling;
#endif
    return smearTilePortable;
}

}  // namespace

KernelForm smearForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

std::size_t smearTableBytes(int width) {
    return static_cast<std::size_t>(kBlockedCells) * static_cast<std::size_t>(smearTableStride(width)) * sizeof(float);
}

void thermalSmearFast(const int16_t* source, int16_t* destination, int width, int height, const SmearParams& params,
                      KernelForm ceiling, float* table) {
    const SmearFactors f = smearFactors(params);
    const SmearTileFn tileFn = chooseSmearTile(ceiling);
    SmearState st{};
    SmearTile tile{};
    copyLastColumn(source, destination, width, height);
#if PLV_X86_FORMS
    if (table != nullptr && tileFn == smearTileAvx2) {
        smearPlaneAvx2(source, destination, width, table, st, tile, f);
        return;
    }
#else
    (void)table;
#endif
    // Columns width - 2 down to 0 are smeared, in tiles from the right.
    // The tiles start where the source's 64-byte cache lines do (as far as
    // its rows allow), so that a tile's 64 bytes of a row are one line, not
    // parts of two that the next tile would fetch again; the columns left
    // over form narrower tiles at either end. The tiling does not change a
    // value.
    int hi = width - 1;
    const int phase = static_cast<int>(reinterpret_cast<std::uintptr_t>(source) / sizeof(int16_t) % kSmearTile);
    const int lead = (hi + phase) % kSmearTile;
    if (lead > 0 && lead < hi) {
        tileFn(source, destination, width, hi - lead, lead, st, tile, f);
        hi -= lead;
    }
    for (; hi > 0; hi -= kSmearTile) {
        const int n = hi >= kSmearTile ? kSmearTile : hi;
        tileFn(source, destination, width, hi - n, n, st, tile, f);
    }
}

void thermalSmearBands(const int16_t* source, int16_t* destination, int width, int height, const SmearParams& params,
                       KernelForm ceiling, float* table, const RowBands& bands) {
#if PLV_X86_FORMS
    if (bands.split() && table != nullptr && chooseSmearTile(ceiling) == smearTileAvx2) {
        const SmearFactors f = smearFactors(params);
        copyLastColumn(source, destination, width, height);
        // The cell means all stand before the model reads them, and the
        // model's heat before any pixel is cooled (in place, the cooling
        // overwrites what the means were taken from).
        bands.run([&](int b) {
            const BandRows cells = bands.rows(b, kBlockedCells);
            smearMeansAvx2(source, width, table, cells.begin, cells.end);
        });
        SmearState st{};
        SmearTile tile{};
        smearModelAvx2(width, table, st, tile, f);
        bands.run([&](int b) {
            const BandRows rows = bands.rows(b, kPanelImageRows);
            smearCoolAvx2(source, destination, width, table, rows.begin, rows.end);
        });
        return;
    }
#else
    (void)bands;
#endif
    thermalSmearFast(source, destination, width, height, params, ceiling, table);
}

}  // namespace plv

void CNewRaster::thermalSmear(const int16_t* source, int16_t* destination, double HGF, double HLF, double SGF,
                              double SLF, double Spread) {
    try {
        if (source == nullptr || destination == nullptr || !cardSizeSupported()) {
            trace("CNewRaster::thermalSmear - no plane or unsupported card size\n");
            return;
        }
        // Without the table's memory the tiles give the same values. The
        // working memory is aligned for scalars only; the table starts at
        // the next 64-byte boundary.
        plv::EngineBytes table(*this, plv::smearTableBytes(cardWidth) + 64);
        float* aligned = nullptr;
        if (table) {
            const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(table.get());
            aligned = reinterpret_cast<float*>(table.get() + ((64 - at % 64) % 64));
        }
        plv::thermalSmearBands(source, destination, cardWidth, cardHeight,
                               plv::SmearParams{HGF, HLF, SGF, SLF, Spread}, formCeiling(), aligned,
                               rowBands(plv::kPanelImageRows, plv::kSmearBandRows));
    } catch (...) {
        trace("CNewRaster::thermalSmear - Exception: %ld\n", plv::lastErrorCode());
    }
}
