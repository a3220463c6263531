// The thermal smear compensation: a model of the heat that earlier lines
// leave in the print head, subtracted from each line before it prints.
// The model is in single precision throughout, in the order written.
#include <cstddef>
#include <cstdint>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/panel_packing_model.h"
#include "pipeline/stage_kernels.h"
#include "pipeline/thermal_smear_model.h"

namespace plv {

using namespace smear;

namespace {

// The tiles have an AVX2 form only; the whole-plane passes an AVX-512 one
// too.
SmearTileFn chooseSmearTile(KernelForm ceiling) {
#if PLV_X86_FORMS
    if (smearForm(ceiling) != KernelForm::Portable) return smearTileAvx2;
#else
    (void)ceiling;
#endif
    return smearTilePortable;
}

#if PLV_X86_FORMS
// The whole-plane passes of one vector form.
struct SmearPasses {
    decltype(&smearPlaneAvx2) plane;
    decltype(&smearMeansAvx2) means;
    decltype(&smearModelAvx2) model;
    decltype(&smearCoolAvx2) cool;
};

// Those of the widest form the ceiling allows (above the portable one).
SmearPasses smearPasses(KernelForm ceiling) {
    if (smearForm(ceiling) == KernelForm::Avx512)
        return {smearPlaneAvx512, smearMeansAvx512, smearModelAvx512, smearCoolAvx512};
    return {smearPlaneAvx2, smearMeansAvx2, smearModelAvx2, smearCoolAvx2};
}
#endif

}  // namespace

KernelForm smearForm(KernelForm ceiling) { return avx512OrAvx2OrPortable(ceiling); }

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
        smearPasses(ceiling).plane(source, destination, width, table, st, tile, f);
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

bool smearInPasses(KernelForm ceiling) {
#if PLV_X86_FORMS
    return chooseSmearTile(ceiling) == smearTileAvx2;
#else
    (void)ceiling;
    return false;
#endif
}

#if PLV_X86_FORMS
void smearCellMeans(const int16_t* plane, int width, float* table, int cellBegin, int cellEnd, KernelForm ceiling) {
    smearPasses(ceiling).means(plane, width, table, cellBegin, cellEnd);
}

namespace {

void heatModel(int width, float* table, const SmearParams& params, KernelForm ceiling, std::atomic<int>* done) {
    SmearState st{};
    SmearTile tile{};
    smearPasses(ceiling).model(width, table, st, tile, smearFactors(params), done);
}

void cooledRows(const int16_t* source, int16_t* destination, int width, const float* table, int rowBegin, int rowEnd,
                int columnBegin, int columnEnd, KernelForm ceiling) {
    smearPasses(ceiling).cool(source, destination, width, table, rowBegin, rowEnd, columnBegin, columnEnd);
}

// A band of the cooling waits for the model's progress in steps of at
// least this many columns: fewer would cost more in waits than they save.
constexpr int kCoolingStep = 128;

}  // namespace

void smearModelAndCool(const int16_t* source, int16_t* destination, int width, float* table,
                       const SmearParams& params, KernelForm ceiling, const RowBands& bands) {
    const int smeared = width - 1;
    if (bands.pool == nullptr || !bands.split()) {
        heatModel(width, table, params, ceiling, nullptr);
        bands.run([&](int b) {
            const BandRows rows = bands.rows(b, kPanelImageRows);
            cooledRows(source, destination, width, table, rows.begin, rows.end, 0, smeared, ceiling);
        });
        return;
    }
    // The model is band 0 and the cooling's bands follow it: each cools its
    // rows column block by column block from the right as soon as the model
    // has passed them (a band waits only for the one before all others), so
    // that the cooling runs beside the model instead of after it and the
    // threads that wait for the model are at hand the moment it moves on.
    // The waits are the bands' progress waits, here for columns from the
    // right.
    // The model and the cooling's bands take as many threads as the bands
    // would: a band left over would start only after the model.
    const int coolingBands = bands.count - 1;
    std::atomic<int> done{0};
    forEachBand(*bands.pool, coolingBands + 1, [&](int b) {
        if (b == 0) {
            heatModel(width, table, params, ceiling, &done);
            done.store(smeared, std::memory_order_release);
            return;
        }
        const BandRows rows = bandRows(b - 1, coolingBands, kPanelImageRows);
        for (int end = smeared; end > 0;) {
            const int wanted = smeared - end + kCoolingStep;
            const int begin = smeared - waitForProgress(done, wanted < smeared ? wanted : smeared);
            cooledRows(source, destination, width, table, rows.begin, rows.end, begin, end, ceiling);
            end = begin;
        }
    });
}
#else
void smearCellMeans(const int16_t*, int, float*, int, int, KernelForm) {}
void smearModelAndCool(const int16_t*, int16_t*, int, float*, const SmearParams&, KernelForm, const RowBands&) {}
#endif

void thermalSmearBands(const int16_t* source, int16_t* destination, int width, int height, const SmearParams& params,
                       KernelForm ceiling, float* table, const RowBands& bands) {
    if (!bands.split() || table == nullptr || !smearInPasses(ceiling)) {
        thermalSmearFast(source, destination, width, height, params, ceiling, table);
        return;
    }
    copyLastColumn(source, destination, width, height);
    // The cell means all stand before the model reads them, and the
    // model's heat before any pixel is cooled (in place, the cooling
    // overwrites what the means were taken from).
    bands.run([&](int b) {
        const BandRows cells = bands.rows(b, kBlockedCells);
        smearCellMeans(source, width, table, cells.begin, cells.end, ceiling);
    });
    smearModelAndCool(source, destination, width, table, params, ceiling, bands);
}

float* SmearTable::allocate(int width) {
    // The working memory is aligned for scalars only; the table starts at
    // the next 64-byte boundary.
    if (!bytes_.allocate(smearTableBytes(width) + 64)) return nullptr;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes_.get());
    return reinterpret_cast<float*>(bytes_.get() + ((64 - at % 64) % 64));
}

}  // namespace plv

void CNewRaster::thermalSmear(const int16_t* source, int16_t* destination, double HGF, double HLF, double SGF,
                              double SLF, double Spread) {
    try {
        if (source == nullptr || destination == nullptr || !cardSizeSupported()) {
            trace("CNewRaster::thermalSmear - no plane or unsupported card size\n");
            return;
        }
        // Without the table's memory the tiles give the same values.
        plv::SmearTable table(*this);
        plv::thermalSmearBands(source, destination, cardWidth, cardHeight,
                               plv::SmearParams{HGF, HLF, SGF, SLF, Spread}, formCeiling(),
                               table.allocate(cardWidth), rowBands(plv::kPanelImageRows, plv::kSmearBandRows));
    } catch (...) {
        trace("CNewRaster::thermalSmear - Exception: %ld\n", plv::lastErrorCode());
    }
}
