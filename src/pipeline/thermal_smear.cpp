// The thermal smear compensation: a model of the heat that earlier lines
// leave in the print head, subtracted from each line before it prints.
// The model is in single precision throughout, in the order written.
#include <cstddef>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/stage_kernels.h"

namespace plv {

namespace {

constexpr float kCellWidth = 6.0f;
constexpr float kTwoPowMinus17 = 7.62939453125e-6f;
constexpr float kTwoPowMinus16 = 1.52587890625e-5f;
constexpr float kTwoPowMinus5 = 0.03125f;

// The model's constant factors, each formed in single precision from the
// channel's double parameters as the model writes them.
struct SmearFactors {
    float gather;      // (HGF x 6) x 2^-17: how far the heat moves to the line's mean
    float loss;        // HLF x 2^-16: the fraction of excess heat that leaves
    float sinkGain;    // (SGF x 32) x 2^-16
    float sinkKeep;    // SLF x 2^-16
    float spreadKeep;  // 1 - Spread x 2
    float spread;
};

SmearFactors smearFactors(const SmearParams& p) {
    SmearFactors f;
    f.gather = (static_cast<float>(p.HGF) * kCellWidth) * kTwoPowMinus17;
    f.loss = static_cast<float>(p.HLF) * kTwoPowMinus16;
    f.sinkGain = (static_cast<float>(p.SGF) * 32.0f) * kTwoPowMinus16;
    f.sinkKeep = static_cast<float>(p.SLF) * kTwoPowMinus16;
    f.spread = static_cast<float>(p.Spread);
    f.spreadKeep = 1.0f - f.spread * 2.0f;
    return f;
}

// A pixel less the heat its cell holds: never below 0, and held at 32767
// where a negative heat would lift it beyond the plane's range.
inline int16_t coolPixel(int16_t s, int32_t heat) {
    const int64_t d = static_cast<int64_t>(s) - heat;
    if (d < 0) return 0;
    if (d > kPlaneLimit) return static_cast<int16_t>(kPlaneLimit);
    return static_cast<int16_t>(d);
}

// One cell's heat and sink after a line whose six pixels sum to `sum`.
inline void updateCell(float& heat, float& sink, int32_t sum, const SmearFactors& f) {
    const float a = heat;
    const float b = sink;
    const float m = static_cast<float>(sum) / kCellWidth;
    const float h = f.gather * (m - a) + a;
    const float lost = (h - b * kTwoPowMinus5) * f.loss;
    sink = f.sinkGain * lost + f.sinkKeep * b;
    heat = h - lost;
}

void copyLastColumn(const int16_t* source, int16_t* destination, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * width + (width - 1);
        destination[i] = source[i];
    }
}

}  // namespace

void thermalSmearReference(const int16_t* source, int16_t* destination, int width, int height,
                           const SmearParams& params) {
    const SmearFactors f = smearFactors(params);
    float heat[kHeatCells] = {};
    float sink[kHeatCells] = {};
    copyLastColumn(source, destination, width, height);
    for (int x = width - 2; x >= 0; --x) {
        for (int i = 0; i < kHeatCells; ++i) {
            int32_t sum = 0;
            if (i >= kFirstCardCell && i <= kLastCardCell) {
                const int32_t a = truncToInt(heat[i]);
                for (int j = 0; j < kRowsPerCell; ++j) {
                    const int y = kRowsPerCell * (i - kFirstCardCell) + j;
                    if (y >= kPanelImageRows) continue;
                    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * width + x;
                    const int16_t s = source[at];
                    sum += s;
                    destination[at] = coolPixel(s, a);
                }
            }
            updateCell(heat[i], sink[i], sum, f);
        }
        // The heat flows to the neighbouring cells; each cell sees its
        // neighbours as they were before this pass.
        float left = heat[0];
        for (int i = 1; i < kHeatCells - 1; ++i) {
            const float own = heat[i];
            heat[i] = f.spreadKeep * own + (left + heat[i + 1]) * f.spread;
            left = own;
        }
    }
}

void thermalSmearFast(const int16_t* source, int16_t* destination, int width, int height,
                      const SmearParams& params) {
    // The same model in three passes per line: the pixels (each cell's
    // heat as it stood), then every cell's heat and sink, then the spread.
    // Cells do not depend on each other within the first two passes, so
    // the passes give the cell-by-cell results and the cell loops vectorise.
    const SmearFactors f = smearFactors(params);
    alignas(32) float heat[kHeatCells] = {};
    alignas(32) float sink[kHeatCells] = {};
    alignas(32) float before[kHeatCells];
    alignas(32) int32_t sums[kHeatCells] = {};
    copyLastColumn(source, destination, width, height);
    for (int x = width - 2; x >= 0; --x) {
        const int16_t* s = source + x;
        int16_t* d = destination + x;
        for (int i = kFirstCardCell; i <= kLastCardCell; ++i) {
            const int32_t a = truncToInt(heat[i]);
            const int y0 = kRowsPerCell * (i - kFirstCardCell);
            const int rows = y0 + kRowsPerCell <= kPanelImageRows ? kRowsPerCell : kPanelImageRows - y0;
            int32_t sum = 0;
            for (int j = 0; j < rows; ++j) {
                const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y0 + j) * width;
                sum += s[at];
                d[at] = coolPixel(s[at], a);
            }
            sums[i] = sum;
        }
        for (int i = 0; i < kHeatCells; ++i) updateCell(heat[i], sink[i], sums[i], f);
        for (int i = 0; i < kHeatCells; ++i) before[i] = heat[i];
        for (int i = 1; i < kHeatCells - 1; ++i)
            heat[i] = f.spreadKeep * before[i] + (before[i - 1] + before[i + 1]) * f.spread;
    }
}

}  // namespace plv

void CNewRaster::thermalSmear(const int16_t* source, int16_t* destination, double HGF, double HLF, double SGF,
                              double SLF, double Spread) {
    try {
        if (source == nullptr || destination == nullptr || !cardSizeSupported()) {
            trace("CNewRaster::thermalSmear - no plane or unsupported card size\n");
            return;
        }
        plv::thermalSmearFast(source, destination, cardWidth, cardHeight,
                              plv::SmearParams{HGF, HLF, SGF, SLF, Spread});
    } catch (...) {
        trace("CNewRaster::thermalSmear - Exception: %ld\n", plv::lastErrorCode());
    }
}
