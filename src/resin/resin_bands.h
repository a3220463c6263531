// Row bands of the resin panel's steps over the engine's threads: each
// band a run of whole rows, every band's output the bytes that the whole
// plane in one piece gives.
#ifndef PLVRASTER_RESIN_RESIN_BANDS_H
#define PLVRASTER_RESIN_RESIN_BANDS_H

#include <cstdint>

#include "engine/row_bands.h"
#include "engine/worker_pool.h"

class CNewRaster;

namespace plv {

// Thinner bands would spend more on their start (fresh counts, the rows
// around them) than they save.
constexpr int kResinBandRows = 32;

// The bands a step over `rows` rows is cut into: as for every banded
// stage, one a thread, and one in all with a single thread, so that the
// one-core path is the plain loop.
inline int resinBands(WorkerPool& pool, int rows) { return rowBandsOver(pool, rows, kResinBandRows).count; }

// Calls work(band, begin, end) for the row bands [begin, end) of `rows`
// rows, side by side over the pool; one band is a plain call.
template <typename Work>
void forEachRowBand(WorkerPool& pool, int bands, int rows, const Work& work) {
    if (bands <= 1) {
        work(0, 0, rows);
        return;
    }
    forEachBand(pool, bands, [&](int band) {
        const BandRows r = bandRows(band, bands, rows);
        if (r.begin < r.end) work(band, r.begin, r.end);
    });
}

// The engine's sharpening of its black plane (pixelBlendUnsharp), in bands
// where the passes allow; `inkKnown`: the caller has seen that every value
// is an ink value (0..16383), which spares the bands a look at them.
void sharpenInBands(CNewRaster& engine, int16_t* black, double radius, double amount, bool inkKnown);

}  // namespace plv

#endif  // PLVRASTER_RESIN_RESIN_BANDS_H
