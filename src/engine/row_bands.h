// How a row-parallel stage shares its rows among an engine's threads: a
// number of bands of whole rows, each run once, on the caller and the
// pool's workers. One band is the stage's plain loop on the caller, with
// nothing set up for the others, so that a single thread does exactly the
// work it did alone. Bands write disjoint rows and read only what they
// would have read in the one-thread order, so the result never depends on
// the count.
#ifndef PLVRASTER_ENGINE_ROW_BANDS_H
#define PLVRASTER_ENGINE_ROW_BANDS_H

#include <functional>

#include "engine/worker_pool.h"

namespace plv {

// Bands beyond this only add the cost of handing them out: the card's 640
// rows in 40-row bands are some 80 KiB of plane each.
constexpr int kMostBands = 16;

// Without a pool the bands run one after another on the caller, the odd
// ones before the even ones: an even band then finds the bands on either
// side of it already written, so that every edge between bands has one
// side that would read a neighbour's written rows if it read them at all
// (the order the tests use to show such a band).
struct RowBands {
    WorkerPool* pool = nullptr;
    int count = 1;

    bool split() const { return count > 1; }
    // work(b) for every band b, all done on return.
    void run(const std::function<void(int band)>& work) const {
        if (count <= 1) {
            work(0);
        } else if (pool != nullptr) {
            forEachBand(*pool, count, work);
        } else {
            for (int b = 1; b < count; b += 2) work(b);
            for (int b = 0; b < count; b += 2) work(b);
        }
    }
    // The rows [begin, end) of band b of `rows` rows, in whole granules.
    BandRows rows(int b, int rows, int granule = 1) const { return bandRows(b, count, rows, granule); }
};

// One band for every thread of `pool`, none of fewer than `leastRows` of
// the `rows` rows, and no more than kMostBands.
inline RowBands rowBandsOver(WorkerPool& pool, int rows, int leastRows) {
    int count = pool.threads();
    if (count > kMostBands) count = kMostBands;
    const int most = leastRows > 0 ? rows / leastRows : rows;
    if (count > most) count = most;
    RowBands bands;
    if (count > 1) {
        bands.pool = &pool;
        bands.count = count;
    }
    return bands;
}

}  // namespace plv

#endif  // PLVRASTER_ENGINE_ROW_BANDS_H
