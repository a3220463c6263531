// The stages of every panel before its packing: the lookup, the filter and
// the smear, and the packing that ends them.
#include <cstddef>
#include <cstdint>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "lookup/lut_kernels.h"
#include "pipeline/stage_kernels.h"
#include "pipeline/thermal_smear_model.h"

namespace plv {

namespace {

// The fewest rows a band of a panel's stages is given.
constexpr int kPanelBandRows = 48;

// Rows [begin, end) of the card looked up into the plane's own rows, or
// the first kPanelColumns pixels of row `begin` into `row`.
void lookupRows(const CNewRaster& engine, const PanelLookup& lookup, int16_t* plane, int begin, int end) {
    const std::size_t first = static_cast<std::size_t>(begin) * static_cast<std::size_t>(engine.cardWidth);
    lookupPlane(lookup.image + first * (lookup.onePerPixel ? 1 : 3), plane + first, engine.cardWidth, end - begin,
                lookup.byteOffset, lookup.onePerPixel, lookup.levels, engine.formCeiling());
}

void lookupEdgeRow(const CNewRaster& engine, const PanelLookup& lookup, int y, int16_t* row) {
    const std::size_t first = static_cast<std::size_t>(y) * static_cast<std::size_t>(engine.cardWidth);
    lookupPlane(lookup.image + first * (lookup.onePerPixel ? 1 : 3), row, kPanelColumns, 1, lookup.byteOffset,
                lookup.onePerPixel, lookup.levels, engine.formCeiling());
}

}  // namespace

void panelStages(CNewRaster& engine, const PanelLookup& lookup, int16_t* plane, int channel) {
    const ChannelParams& row = engine.channelParams[channel];
    const int width = engine.cardWidth;
    const int height = engine.cardHeight;
    const KernelForm ceiling = engine.formCeiling();
    const RowBands bands = engine.rowBands(kPanelImageRows, kPanelBandRows);
    SmearTable cells(engine);
    float* table = bands.split() && smearInPasses(ceiling) ? cells.allocate(width) : nullptr;
    if (table == nullptr) {
        lookupCard(engine, lookup, plane);
        engine.enhance(plane, plane, channel);
        engine.thermalSmear(plane, plane, row.HGF, row.HLF, row.SGF, row.SLF, row.Spread);
        return;
    }
    // Bands of whole heat cells, each taken from its bytes to its cells'
    // means while its rows are at hand: a band looks up its rows and, for
    // the filter, the row either side of it into rows of its own (its
    // neighbours' plane rows may already be filtered), filters its rows in
    // place and sums its cells. The last band takes the rows past the card
    // and the table's cells past it. Then the heat model over the lines
    // and, beside it, the cooled rows in bands (in place: the last column,
    // which the smear leaves, stays as it is).
    const EnhanceParams params = enhanceParamsFromRow(row);
    bands.run([&](int b) {
        const BandRows rows = bands.rows(b, kPanelImageRows, kRowsPerCell);
        const bool last = b + 1 == bands.count;
        const int end = last ? height : rows.end;
        lookupRows(engine, lookup, plane, rows.begin, end);
        alignas(64) int16_t edge[2][kPanelColumns];
        if (rows.begin > 0) lookupEdgeRow(engine, lookup, rows.begin - 1, edge[0]);
        if (!last) lookupEdgeRow(engine, lookup, rows.end, edge[1]);
        enhanceBand(plane, plane, width, params, ceiling,
                    FilterBand{rows.begin, end, rows.begin > 0 ? edge[0] : nullptr, last ? nullptr : edge[1]});
        smearCellMeans(plane, width, table, rows.begin / kRowsPerCell,
                       last ? smear::kBlockedCells : rows.end / kRowsPerCell, ceiling);
    });
    smearModelAndCool(plane, plane, width, table, SmearParams{row.HGF, row.HLF, row.SGF, row.SLF, row.Spread}, ceiling,
                      bands);
}

bool lookupEnhanceSmearPack(CNewRaster& engine, const PanelLookup& lookup, int16_t* plane, uint8_t* panel,
                            int channel, float* yOffset) {
    panelStages(engine, lookup, plane, channel);
    return packPanel(engine, plane, panel, truncToInt(engine.channelParams[channel].Noise), yOffset,
                     PlaneAfter::Scratch);
}

}  // namespace plv
