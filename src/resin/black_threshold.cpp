// The local black threshold map: a near-black pixel is resin when the
// 16 x 16 window around it looks like flat black on light ground, and not
// when it looks like the many dark levels of a photograph. Here: the rule
// as it reads, the border rule, the portable form and the chooser; what
// the forms share is in black_threshold_model.h.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/kernel_form.h"
#include "resin/black_threshold_model.h"
#include "resin/mask_kernels.h"
#include "resin/resin_bands.h"
#include "resin/threshold_sieve.h"

namespace plv {

using namespace threshold;

namespace {

template <typename Count>
float darkEntropy(const Count* levels) {
    float total = 0.0f;
    for (int b = 0; b < kEntropyLevels; ++b) total += static_cast<float>(levels[b]);
    float acc = 0.0f;
    for (int b = 0; b < kEntropyLevels; ++b)
        if (levels[b] > 0) acc += entropyTerm(levels[b], total);
    return scaledEntropy(acc);
}

// The decision as the rule reads, every statistic formed before any test.
template <typename Count>
uint8_t decideInFull(const Count* levels, Count white) {
    uint32_t m1 = 0;
    int i1 = 0;
    for (int b = 0; b < kThresholdDarkLevels; ++b) {
        if (levels[b] > m1) {
            m1 = levels[b];
            i1 = b;
        }
    }
    uint32_t m2 = 0;
    for (int b = 0; b < kThresholdDarkLevels; ++b)
        if (b != i1 && levels[b] > m2) m2 = levels[b];
    uint32_t m3 = 0;
    for (int b = kThresholdDarkLevels; b < kJudgedLevels; ++b) m3 = std::max<uint32_t>(m3, levels[b]);
    uint32_t dark = 0;
    for (int b = 0; b < kThresholdDarkLevels; ++b) dark += levels[b];
    const uint32_t rest = dark - (m1 + m2);
    const float entropy = darkEntropy(levels);
    if (white > kWhiteMajority) return kThresholdBlack;
    if (rest < m1 + m2 && (entropy < kFlatEntropy || m1 > 5 * m3)) return kThresholdBlack;
    return kThresholdNone;
}

bool hasInterior(int width, int height) { return width >= kThresholdWindow && height >= kThresholdWindow; }

}  // namespace

void maskBlockHistogram(const uint8_t* grey, int width, int top, int left, int size, uint32_t* histogram) {
    std::fill(histogram, histogram + 256, 0u);
    for (int r = top; r < top + size; ++r) {
        const uint8_t* row = grey + static_cast<std::size_t>(r) * width;
        for (int c = left; c < left + size; ++c) ++histogram[row[c]];
    }
}

float maskDarkEntropy(const uint32_t* histogram) { return darkEntropy(histogram); }

uint8_t maskWindowThreshold(const uint32_t* histogram) { return decideInFull(histogram, histogram[kWhiteLevel]); }

void maskFillThresholdBorders(uint8_t* map, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const std::size_t W = static_cast<std::size_t>(width);
    if (!hasInterior(width, height)) {
        // No window fits: every pixel is judged by the border rule alone.
        std::memset(map, kThresholdBorder, W * static_cast<std::size_t>(height));
        return;
    }
    const int first = kThresholdCentre;               // first interior row and column
    const int lastRow = height - kThresholdCentre;    // last interior row
    const int lastColumn = width - kThresholdCentre;  // last interior column
    auto at = [&](int y, int x) -> uint8_t& { return map[static_cast<std::size_t>(y) * W + x]; };
    auto lift = [](uint8_t v) { return std::max(v, kThresholdBorder); };
    for (int y = 0; y < height; ++y) {
        const int from = std::min(std::max(y, first), lastRow);
        if (y >= first && y <= lastRow) {
            for (int x = 0; x < first; ++x) at(y, x) = lift(at(y, first));
            for (int x = lastColumn + 1; x < width; ++x) at(y, x) = lift(at(y, lastColumn));
        } else {
            // Top and bottom strips, corners included: the nearest interior
            // cell of the same column, or the interior's corner cell.
            for (int x = 0; x < width; ++x) {
                const int column = std::min(std::max(x, first), lastColumn);
                at(y, x) = lift(at(from, column));
            }
        }
    }
}

std::size_t maskThresholdScratchBytes(int width) {
    if (width <= 0) return 0;
    return ScratchLayout(width).total;
}

namespace {

// The portable counting: plain loops over the counts.
struct PortableCounting {
    static void markDarkCentres(const uint8_t* centres, int windows, uint64_t* bits) {
        markDarkCentresPortable(centres, windows, bits);
    }

    template <int N>
    static void slide(int16_t* counts, const uint8_t* entering, const uint8_t* leaving) {
        for (int b = 0; b < N; ++b)
            counts[b] = static_cast<int16_t>(counts[b] + entering[b] - (leaving != nullptr ? leaving[b] : 0));
    }

    static DarkStatistics largestAndTotal(const int16_t* h) {
        int m1 = 0;
        int total = 0;
        for (int b = 0; b < kThresholdDarkLevels; ++b) {
            m1 = std::max<int>(m1, h[b]);
            total += h[b];
        }
        return {m1, total};
    }

    static int secondLargest(const int16_t* h, int m1) {
        int ties = 0;
        int below = 0;
        for (int b = 0; b < kThresholdDarkLevels; ++b) {
            ties += h[b] == m1 ? 1 : 0;
            below = std::max<int>(below, h[b] == m1 ? 0 : h[b]);
        }
        return ties > 1 ? m1 : below;
    }
};

}  // namespace

KernelForm thresholdForm(KernelForm ceiling) {
    if (ThresholdSieve::built() && useAvx2(ceiling)) return KernelForm::Avx2;
    if (useSse2(ceiling)) return KernelForm::Sse2;
    return KernelForm::Portable;
}

void maskThresholdRows(const uint8_t* grey, int width, int height, int firstRow, int endRow, uint8_t* map,
                       void* scratch, KernelForm ceiling) {
    if (!hasInterior(width, height)) return;
    switch (thresholdForm(ceiling)) {
#if PLV_SSE2_FORMS
        // The AVX2 form is the SSE2 counting with the AVX2 row sieve.
        case KernelForm::Avx2:
            thresholdRowsSse2(grey, width, height, firstRow, endRow, map, scratch, true);
            break;
        case KernelForm::Sse2:
            thresholdRowsSse2(grey, width, height, firstRow, endRow, map, scratch, false);
            break;
#endif
        default:
            thresholdRows<PortableCounting>(grey, width, height, firstRow, endRow, map, scratch, false);
            break;
    }
}

void maskThresholdMap(const uint8_t* grey, int width, int height, uint8_t* map, void* scratch,
                      KernelForm ceiling) {
    maskThresholdRows(grey, width, height, 0, height, map, scratch, ceiling);
    maskFillThresholdBorders(map, width, height);
}

}  // namespace plv

namespace {
constexpr int kThresholdBandsPerThread = 3;
}  // namespace

void CNewRaster::localBlackThreshold(const uint8_t* grey, uint8_t* thresholdMap) {
    const int W = cardWidth;
    const int H = cardHeight;
    if (W <= 0 || H <= 0) return;
    if (W < plv::kThresholdWindow || H < plv::kThresholdWindow) {
        plv::maskFillThresholdBorders(thresholdMap, W, H);
        return;
    }
    // Row bands of windows side by side, each with scratch of its own.
    const int windowRows = H - plv::kThresholdWindow + 1;
    plv::WorkerPool& pool = workers();
    // Three bands a thread: the code mask beside this map holds one thread
    // for its first part, and dark rows cost more than light ones, so one
    // band a thread leaves the slowest band's thread working alone while
    // the others wait; thinner bands, claimed in order, let them take up
    // the rest. (One thread: one band, the plain walk.)
    int bands = plv::resinBands(pool, windowRows);
    if (bands > 1) bands = std::min(bands * kThresholdBandsPerThread, std::max(1, windowRows / plv::kResinBandRows));
    constexpr std::size_t kLine = 64;
    const std::size_t each = (plv::maskThresholdScratchBytes(W) + kLine - 1) / kLine * kLine;
    plv::MaskBuffer scratch(*this, each * static_cast<std::size_t>(bands));
    const plv::KernelForm ceiling = formCeiling();
    plv::forEachRowBand(pool, bands, windowRows, [&](int band, int begin, int end) {
        plv::maskThresholdRows(grey, W, H, begin, end, thresholdMap, scratch.get() + each * static_cast<std::size_t>(band),
                               ceiling);
    });
    plv::maskFillThresholdBorders(thresholdMap, W, H);
}

void CNewRaster::blockHistogram(const uint8_t* grey, int top, int left, int size, uint32_t* histogram) {
    plv::maskBlockHistogram(grey, cardWidth, top, left, size, histogram);
}
