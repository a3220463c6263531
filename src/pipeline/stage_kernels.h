// The per-pixel work of the three panel stages that follow the lookup:
// the enhancement filter, the thermal smear compensation and the panel
// packing. Each stage has a plain reference form, written step by step in
// the printer's arithmetic, and a fast form that the engine uses; the
// tests hold the two to identical output, bit for bit.
//
// All planes are signed 16-bit, row y starting at element y * stride. The
// stages work on the fixed 1024 x 640 card of the panel format; the
// callers make sure the planes have at least that many columns and rows.
#ifndef PLVRASTER_PIPELINE_STAGE_KERNELS_H
#define PLVRASTER_PIPELINE_STAGE_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/row_bands.h"
#include "lookup/lut_kernels.h"
#include "pipeline/panel_format.h"
#include "engine/kernel_form.h"

namespace plv {

// ---------------------------------------------------------------- filter

// The filter's tap positions, one per kernel index: row offset (across the
// panel) and column offset (along it). Five taps reach to the right,
// towards the columns printed on the lines before the pixel's own line.
struct KernelTap {
    int dy;
    int dx;
};
extern const KernelTap kKernelTapTable[kKernelTaps];

// Pixels with 1 <= y <= kEnhanceInnerLastRow and 1 <= x <= kEnhanceInnerLastColumn
// have every tap inside the card; all others test each tap.
constexpr int kEnhanceInnerLastRow = kPanelImageRows - 2;     // 638
constexpr int kEnhanceInnerLastColumn = kPanelColumns - 6;    // 1018
constexpr double kEnhanceResponseLimit = 64000.0;
constexpr int kPlaneLimit = 32767;

// What the filter takes from a channel row.
struct EnhanceParams {
    double gain;     // Scale x UserScale
    double offset;   // Scale x UserBias x 16383 + Bias x 64
    double sharp;
    double kernel[kKernelTaps];
};
EnhanceParams enhanceParamsFromRow(const ChannelParams& row);

// width >= 1024 and height >= 640; the destination receives every pixel.
void enhanceReference(const int16_t* source, int16_t* destination, int width, int height,
                      const EnhanceParams& params);
// ceiling lets the fast filter use a wider vector form where the
// processor has one; the portable form is used otherwise.
void enhanceFast(const int16_t* source, int16_t* destination, int width, int height,
                 const EnhanceParams& params, KernelForm ceiling = loadedFormCeiling());
KernelForm enhanceForm(KernelForm ceiling);

// The rows [begin, end) of a plane's filter, of the `end` rows of enhanceFast
// for the band that ends the plane. A band filtered in place beside others
// reads the rows just outside it from `above` (row begin - 1) and `below`
// (row end), their first kPanelColumns values as they were before the other
// bands wrote over them; without them, from the source.
struct FilterBand {
    int begin;
    int end;
    const int16_t* above;
    const int16_t* below;
};
// The fewest rows a band of the filter is given: a thinner one costs more
// to hand out than its rows take.
constexpr int kFilterBandRows = 32;
void enhanceBand(const int16_t* source, int16_t* destination, int width, const EnhanceParams& params,
                 KernelForm ceiling, const FilterBand& band);
// enhanceFast in `bands` row bands; source and destination may be the same
// plane. `edges` holds filterEdgeBytes(bands) bytes (none for one band):
// the rows beside the edges between bands, saved before any band writes.
void enhanceInBands(const int16_t* source, int16_t* destination, int width, int height, const EnhanceParams& params,
                    KernelForm ceiling, const RowBands& bands, int16_t* edges);
std::size_t filterEdgeBytes(const RowBands& bands);
// True when every weight, the gain and the offset make the double
// arithmetic exact, so that the fast filter sums integers instead.
bool enhanceTakesExactForm(const EnhanceParams& params);

// ---------------------------------------------------------------- smear

// The head's heat model: 138 cells of 6 image rows; cells 16 to 122 lie
// over the card's rows 0 to 641 (rows 640 and 641 do not exist).
constexpr int kHeatCells = 138;
constexpr int kFirstCardCell = 16;
constexpr int kLastCardCell = 122;
constexpr int kRowsPerCell = 6;

struct SmearParams {
    double HGF;
    double HLF;
    double SGF;
    double SLF;
    double Spread;
};

// width >= 2 and height >= 640.
void thermalSmearReference(const int16_t* source, int16_t* destination, int width, int height,
                           const SmearParams& params);
// The fast model; source and destination may be the same plane (each
// pixel is read before it is written). ceiling as for the filter. With
// `table` (smearTableBytes(width) bytes, 64-byte aligned, contents
// unspecified) the vector form works over the whole plane at once; without
// it, in tiles of columns. The values are the same either way.
void thermalSmearFast(const int16_t* source, int16_t* destination, int width, int height,
                      const SmearParams& params, KernelForm ceiling = loadedFormCeiling(), float* table = nullptr);
std::size_t smearTableBytes(int width);
// thermalSmearFast with its passes over the pixels (the cell means and the
// cooling) in row bands, and the model over the lines between them one
// pass on the caller; the same values. The whole-plane vector form (with
// the table) is shared out; the tiles run on the caller as one band.
void thermalSmearBands(const int16_t* source, int16_t* destination, int width, int height, const SmearParams& params,
                       KernelForm ceiling, float* table, const RowBands& bands);
// The fewest rows a band of the smear's passes is given.
constexpr int kSmearBandRows = 48;
// The smear's table in the engine's working memory, 64-byte aligned, held
// for the holder's scope: null without the memory.
class SmearTable {
public:
    explicit SmearTable(CNewRaster& engine) : bytes_(engine) {}
    float* allocate(int width);

private:
    EngineBytes bytes_;
};
// The smear's passes apart, for a plane shared out in bands: the cell
// means of cells [cellBegin, cellEnd) of the table's into the table; then,
// once all the means stand, the heat model over every line and the cooled
// rows of the card in `bands` (beside the model on a pool, each band
// following its progress; one after the other without one). Only the
// whole-plane vector form works in passes; smearInPasses says whether
// `ceiling` picks it.
bool smearInPasses(KernelForm ceiling);
void smearCellMeans(const int16_t* plane, int width, float* table, int cellBegin, int cellEnd, KernelForm ceiling);
void smearModelAndCool(const int16_t* source, int16_t* destination, int width, float* table,
                       const SmearParams& params, KernelForm ceiling, const RowBands& bands);
KernelForm smearForm(KernelForm ceiling);

// ---------------------------------------------------------------- packing

// The ordered noise: one threshold per pixel, row y mod 16, column x mod 16.
extern const uint8_t kDitherTable[16][16];
constexpr int kLevelCeiling = 16319;  // highest value before quantisation
constexpr int kLevels = 128;

// The noise added to pixel (x, y) before quantisation, as the low 16 bits
// of (t x noise) / 128 - noise (quotient toward minus infinity).
uint16_t ditherTerm(int x, int y, int32_t noise);

// Bit mask of the sub-planes that receive a dot for level q (bit p set:
// sub-plane p). Sub-plane 2 takes every pixel; the level bits 2, 8, 32,
// 64, 16, 4, 1 go to sub-planes 0, 1, 3, 4, 5, 6, 7.
uint8_t subPlaneMask(int q);

// The load compensation value of a sub-plane with n of its 640 dots on.
uint16_t loadCompensation(uint32_t n, double parasiticResistance);

// Unit index of the dot of shifted row r (0..671) within line record L,
// counted in two-byte units from the start of the panel, sub-plane 0.
int64_t dotUnitIndex(int lineRecord, int64_t r);

// The host's vertical offset in whole dot rows (truncated toward zero, NaN
// as 0). `clampYOffset` holds *yOffset to -32..32, writing the clamped
// value back, and returns 1 or -1 when it had to (0 otherwise).
int32_t yOffsetRows(float yOffset);
int clampYOffset(float* yOffset);
// clampYOffset with the debugger message when it had to clamp. Panels
// packed side by side take the offset held once before they start, as the
// first of them would have left it.
void holdYOffset(CNewRaster& engine, float* yOffset);

// The reference packing: every pixel through engine.set_pixel, exactly
// as the printer's packing does it. Returns set_pixel's failure.
bool convertKReference(CNewRaster& engine, int16_t* plane, uint8_t* panel, int32_t noise, float* yOffset);

// The forms of the fast packing: plain C++, eight columns to an SSE2
// register, sixteen to an AVX2 register (and the same with the AVX-512
// set's registers); the chooser takes the widest the ceiling and the
// processor offer.
KernelForm packForm(KernelForm ceiling);

// The fast packing of a whole panel with the shift already clamped; the
// plane's row stride is `stride` (>= 1024), 640 rows are read. The vector
// forms quantise a band of columns together as a wavefront.
// What the packing leaves in its plane: the diffused values that `convertK`
// promises, or nothing of use, for the rasterizers, whose plane is scratch
// once its panel is packed (the fast form then skips writing it back).
// With a pool of more than one thread, the AVX2 and AVX-512 forms pack their bands of
// columns on the pool's threads at once, each a little way down the rows
// behind the one before; the panel and the plane are the same.
// The bands' buffers (some hundred kilobytes on the wide forms) live in
// `scratch`, packScratchBytes(ceiling, pool) bytes of any alignment and
// contents, and never on the stack: hosts and workers may run on small
// thread stacks. Without one the packing takes it from the heap.
enum class PlaneAfter { Diffused, Scratch };
std::size_t packScratchBytes(KernelForm ceiling, const WorkerPool* pool);
void packPanelFast(int16_t* plane, int stride, uint8_t* panel, int32_t noise, int shift,
                   double parasiticResistance, KernelForm ceiling = loadedFormCeiling(),
                   PlaneAfter after = PlaneAfter::Diffused, WorkerPool* pool = nullptr, uint8_t* scratch = nullptr);

// ---------------------------------------------------------------- panels

// A panel's lookup: the byte at `byteOffset` of each pixel of the card
// (one byte a pixel or three) through a level map.
struct PanelLookup {
    const uint8_t* image;
    int byteOffset;
    bool onePerPixel;
    int16_t levels[kByteValues];
};
// The lookup through the engine's table `table`, read through the card's
// wrinkle remap where `cardRemap` asks for it (as applyLUT with the
// engine's remap values), or through the fixed mapping for table -1 (as
// applyDefaultLUT).
PanelLookup cardLookup(const CNewRaster& engine, const uint8_t* image, int byteOffset, bool onePerPixel, int table,
                       bool cardRemap);
// Every pixel of the card through the lookup into the plane, in row bands.
void lookupCard(CNewRaster& engine, const PanelLookup& lookup, int16_t* plane);

// The stages of a panel before its packing, all in the one plane: the
// lookup, the filter with `channel`'s row and the smear with the row's
// HGF, HLF, SGF, SLF and Spread; the same plane as applyLUT (or
// applyDefaultLUT), enhance and thermalSmear one after the other. With
// more than one thread, in bands of whole heat cells, each taken from its
// bytes to its cells' means at once, then the heat model with the cooled
// rows in bands beside it. The card's size is supported and the channel a row.
void panelStages(CNewRaster& engine, const PanelLookup& lookup, int16_t* plane, int channel);

// panelStages, then the plane packed into `panel` with the row's Noise (in
// place: the packing spreads its errors in the plane it reads). The plane
// is scratch afterwards. Returns the packing's result.
bool lookupEnhanceSmearPack(CNewRaster& engine, const PanelLookup& lookup, int16_t* plane, uint8_t* panel,
                            int channel, float* yOffset);

// `convertK` with the choice of what the plane holds afterwards: the same
// checks, messages and panel; the rasterizers pass Scratch. The packing's
// scratch comes from the engine's working memory.
bool packPanel(CNewRaster& engine, int16_t* plane, uint8_t* panel, int32_t noise, float* yOffset,
               PlaneAfter after);

}  // namespace plv

#endif  // PLVRASTER_PIPELINE_STAGE_KERNELS_H
