// The local black threshold map: a near-black pixel is resin when the
// 16 x 16 window around it looks like flat black on light ground, and not
// when it looks like the many dark levels of a photograph.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/CNewRaster.h"
#include "resin/mask_kernels.h"

namespace plv {

namespace {

// Levels the decision reads: the dark levels 0..39 (entropy), 0..15
// (dominant levels) and 16..63 (the next darker tones), and pure white.
constexpr int kEntropyLevels = 40;
constexpr int kJudgedLevels = 64;
constexpr int kWhiteLevel = 255;
// More than this many pure white pixels in a window: ground is light.
constexpr uint32_t kWhiteMajority = 160;
// Below this entropy (15 x bits) the dark levels are few enough for text.
constexpr float kFlatEntropy = 50.0f;
constexpr float kEntropyScale = 15.0f;

// Compact counts of the fast form: levels 0..63 as they are, pure white
// in one bin, every other level in a bin that is never read. 72 bins keep
// a column's counts a whole number of vector widths.
constexpr int kWhiteBin = kJudgedLevels;
constexpr int kOtherBin = kJudgedLevels + 1;
constexpr int kBins = 72;

struct BinTable {
    uint8_t bin[256];
    BinTable() {
        for (int v = 0; v < 256; ++v)
            bin[v] = static_cast<uint8_t>(v < kJudgedLevels ? v : (v == kWhiteLevel ? kWhiteBin : kOtherBin));
    }
};
const BinTable kBinOf;

template <typename Count>
float darkEntropy(const Count* levels) {
    float total = 0.0f;
    for (int b = 0; b < kEntropyLevels; ++b) total += static_cast<float>(levels[b]);
    float acc = 0.0f;
    for (int b = 0; b < kEntropyLevels; ++b) {
        if (levels[b] > 0) {
            const float p = static_cast<float>(levels[b]) / total;
            acc += std::log(p) * p;
        }
    }
    const float ln2 = std::log(2.0f);
    return -(acc / ln2) * kEntropyScale;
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

// The same decision, each statistic formed only when a test needs it.
template <typename Count>
uint8_t decideShortcut(const Count* levels, Count white) {
    if (white > kWhiteMajority) return kThresholdBlack;
    // The two largest counts of the dark levels: a tie leaves both equal.
    uint32_t m1 = 0;
    uint32_t m2 = 0;
    uint32_t dark = 0;
    for (int b = 0; b < kThresholdDarkLevels; ++b) {
        const uint32_t h = levels[b];
        dark += h;
        if (h > m1) {
            m2 = m1;
            m1 = h;
        } else if (h > m2) {
            m2 = h;
        }
    }
    if (!(dark - (m1 + m2) < m1 + m2)) return kThresholdNone;
    uint32_t m3 = 0;
    for (int b = kThresholdDarkLevels; b < kJudgedLevels; ++b) m3 = std::max<uint32_t>(m3, levels[b]);
    if (m1 > 5 * m3) return kThresholdBlack;
    return darkEntropy(levels) < kFlatEntropy ? kThresholdBlack : kThresholdNone;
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

void maskThresholdMapReference(const uint8_t* grey, int width, int height, uint8_t* map) {
    if (hasInterior(width, height)) {
        uint32_t histogram[256];
        for (int r = 0; r + kThresholdWindow <= height; ++r) {
            for (int c = 0; c + kThresholdWindow <= width; ++c) {
                const std::size_t i =
                    static_cast<std::size_t>(r + kThresholdCentre) * width + (c + kThresholdCentre);
                if (grey[i] >= kThresholdDarkLevels) {
                    map[i] = kThresholdNone;
                    continue;
                }
                maskBlockHistogram(grey, width, r, c, kThresholdWindow, histogram);
                map[i] = maskWindowThreshold(histogram);
            }
        }
    }
    maskFillThresholdBorders(map, width, height);
}

std::size_t maskThresholdScratchBytes(int width) {
    return width <= 0 ? 0 : static_cast<std::size_t>(width) * kBins * sizeof(uint16_t);
}

void maskThresholdMap(const uint8_t* grey, int width, int height, uint8_t* map, void* scratch) {
    if (hasInterior(width, height)) {
        const std::size_t W = static_cast<std::size_t>(width);
        // columns[c]: the counts of column c over the 16 rows under the
        // current window row; a window's counts are the sum of 16 columns.
        uint16_t* columns = static_cast<uint16_t*>(scratch);
        std::memset(columns, 0, maskThresholdScratchBytes(width));
        for (int r = 0; r < kThresholdWindow; ++r) {
            const uint8_t* row = grey + static_cast<std::size_t>(r) * W;
            for (std::size_t c = 0; c < W; ++c) ++columns[c * kBins + kBinOf.bin[row[c]]];
        }
        uint16_t window[kBins];
        const int lastTop = height - kThresholdWindow;
        const int lastLeft = width - kThresholdWindow;
        for (int r = 0; r <= lastTop; ++r) {
            const std::size_t centreRow = static_cast<std::size_t>(r + kThresholdCentre) * W;
            int current = -1;  // window left column that `window` counts, -1 none
            for (int c = 0; c <= lastLeft; ++c) {
                const std::size_t i = centreRow + static_cast<std::size_t>(c + kThresholdCentre);
                if (grey[i] >= kThresholdDarkLevels) {
                    map[i] = kThresholdNone;
                    continue;
                }
                if (current < 0 || c - current > kThresholdCentre) {
                    // Far from the last counted window: count afresh.
                    const uint16_t* col = columns + static_cast<std::size_t>(c) * kBins;
                    std::memcpy(window, col, sizeof window);
                    for (int k = 1; k < kThresholdWindow; ++k) {
                        col += kBins;
                        for (int b = 0; b < kBins; ++b) window[b] = static_cast<uint16_t>(window[b] + col[b]);
                    }
                } else {
                    // Slide: the column that enters minus the one that leaves.
                    for (; current < c; ++current) {
                        const uint16_t* leaving = columns + static_cast<std::size_t>(current) * kBins;
                        const uint16_t* entering = leaving + kThresholdWindow * kBins;
                        for (int b = 0; b < kBins; ++b)
                            window[b] = static_cast<uint16_t>(window[b] + entering[b] - leaving[b]);
                    }
                }
                current = c;
                map[i] = decideShortcut(window, window[kWhiteBin]);
            }
            if (r == lastTop) break;
            // Move the column counts one row down.
            const uint8_t* leavingRow = grey + static_cast<std::size_t>(r) * W;
            const uint8_t* enteringRow = grey + static_cast<std::size_t>(r + kThresholdWindow) * W;
            for (std::size_t c = 0; c < W; ++c) {
                uint16_t* col = columns + c * kBins;
                --col[kBinOf.bin[leavingRow[c]]];
                ++col[kBinOf.bin[enteringRow[c]]];
            }
        }
    }
    maskFillThresholdBorders(map, width, height);
}

}  // namespace plv

void CNewRaster::localBlackThreshold(const uint8_t* grey, uint8_t* thresholdMap) {
    const int W = cardWidth;
    const int H = cardHeight;
    if (W <= 0 || H <= 0) return;
    if (W < plv::kThresholdWindow || H < plv::kThresholdWindow) {
        plv::maskFillThresholdBorders(thresholdMap, W, H);
        return;
    }
    plv::MaskBuffer scratch(*this, plv::maskThresholdScratchBytes(W));
    plv::maskThresholdMap(grey, W, H, thresholdMap, scratch.get());
}

void CNewRaster::blockHistogram(const uint8_t* grey, int top, int left, int size, uint32_t* histogram) {
    plv::maskBlockHistogram(grey, cardWidth, top, left, size, histogram);
}
