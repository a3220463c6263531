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

// Compact counts of the fast form: the dark levels 0..15, pure white,
// the levels 16..63, and every other level in a bin that is never read.
// 80 bins keep a column's byte counts whole vectors.
constexpr int kWhiteBin = kThresholdDarkLevels;
constexpr int kUpperBin = kWhiteBin + 1;  // level 16
constexpr int kOtherBin = kUpperBin + kJudgedLevels - kThresholdDarkLevels;
constexpr int kBins = 80;

struct BinTable {
    uint8_t bin[256];
    BinTable() {
        for (int v = 0; v < 256; ++v) {
            int b = kOtherBin;
            if (v < kThresholdDarkLevels)
                b = v;
            else if (v < kJudgedLevels)
                b = kUpperBin + (v - kThresholdDarkLevels);
            else if (v == kWhiteLevel)
                b = kWhiteBin;
            bin[v] = static_cast<uint8_t>(b);
        }
    }
};
const BinTable kBinOf;

// One level's share of the entropy: ln(p) x p with p = count / total,
// all in single precision.
inline float entropyTerm(uint32_t count, float total) {
    const float p = static_cast<float>(count) / total;
    return std::log(p) * p;
}

inline float scaledEntropy(float acc) {
    const float ln2 = std::log(2.0f);
    return -(acc / ln2) * kEntropyScale;
}

template <typename Count>
float darkEntropy(const Count* levels) {
    float total = 0.0f;
    for (int b = 0; b < kEntropyLevels; ++b) total += static_cast<float>(levels[b]);
    float acc = 0.0f;
    for (int b = 0; b < kEntropyLevels; ++b)
        if (levels[b] > 0) acc += entropyTerm(levels[b], total);
    return scaledEntropy(acc);
}

// The entropy terms of a window depend only on a level's count and the
// dark total, both at most 256: each term is worked out once per map and
// looked up after that. The total is a sum of small integers, exact in
// single precision, so the terms are those of darkEntropy bit for bit.
class EntropyTerms {
public:
    static constexpr std::size_t kSide = kThresholdWindow * kThresholdWindow + 1;
    static constexpr std::size_t bytes() { return kSide * kSide * (sizeof(float) + 1); }

    explicit EntropyTerms(void* scratch)
        : terms_(static_cast<float*>(scratch)), known_(reinterpret_cast<uint8_t*>(terms_ + kSide * kSide)) {
        std::memset(known_, 0, kSide * kSide);
    }

    template <typename Count>
    float entropy(const Count* levels) {
        uint32_t total = 0;
        for (int b = 0; b < kEntropyLevels; ++b) total += levels[b];
        float acc = 0.0f;
        for (int b = 0; b < kEntropyLevels; ++b) {
            const uint32_t h = levels[b];
            if (h == 0) continue;
            const std::size_t i = static_cast<std::size_t>(total) * kSide + h;
            if (!known_[i]) {
                terms_[i] = entropyTerm(h, static_cast<float>(total));
                known_[i] = 1;
            }
            acc += terms_[i];
        }
        return scaledEntropy(acc);
    }

private:
    float* terms_;
    uint8_t* known_;
};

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
    if (width <= 0) return 0;
    return static_cast<std::size_t>(width) * (kBins + sizeof(int32_t)) + EntropyTerms::bytes();
}

namespace {

// One count per column of the 16 rows under a window row, brought up to
// date only where a dark centre needs it: light areas cost nothing.
class ColumnCounts {
public:
    ColumnCounts(const uint8_t* grey, int width, void* scratch)
        : grey_(grey),
          width_(static_cast<std::size_t>(width)),
          counts_(static_cast<uint8_t*>(scratch)),
          top_(reinterpret_cast<int32_t*>(counts_ + width_ * kBins)) {
        for (std::size_t c = 0; c < width_; ++c) top_[c] = -1;
    }

    // Brings the counts of column c to rows r .. r + 15.
    void bring(int c, int r) {
        uint8_t* col = counts_ + static_cast<std::size_t>(c) * kBins;
        const int32_t was = top_[c];
        if (was == r) return;
        const uint8_t* pixel = grey_ + static_cast<std::size_t>(c);
        if (was >= 0 && r - was < kThresholdWindow) {
            // A few rows down: the rows that leave and the rows that enter.
            for (int t = was; t < r; ++t) {
                --col[kBinOf.bin[pixel[static_cast<std::size_t>(t) * width_]]];
                ++col[kBinOf.bin[pixel[static_cast<std::size_t>(t + kThresholdWindow) * width_]]];
            }
        } else {
            std::memset(col, 0, kBins);
            for (int t = r; t < r + kThresholdWindow; ++t) ++col[kBinOf.bin[pixel[static_cast<std::size_t>(t) * width_]]];
        }
        top_[c] = r;
    }

    const uint8_t* at(int c) const { return counts_ + static_cast<std::size_t>(c) * kBins; }

private:
    const uint8_t* grey_;
    std::size_t width_;
    uint8_t* counts_;  // a column holds 16 pixels: a byte per level suffices
    int32_t* top_;
};

// The first position from `from` on (before `end`) whose grey is judged
// (below 16), or `end`. Light runs are skipped eight bytes at a time: a
// byte is below 16 exactly when its high nibble is clear.
int nextDarkCentre(const uint8_t* centres, int from, int end) {
    constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kTops = 0x8080808080808080ull;
    int c = from;
    while (c + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, centres + c, sizeof word);
        const uint64_t high = word & kHighNibbles;
        if (((high - kOnes) & ~high & kTops) != 0) break;  // some high nibble is 0
        c += 8;
    }
    while (c < end && centres[c] >= kThresholdDarkLevels) ++c;
    return c;
}

// Beyond this distance a window's counts are summed afresh from its 16
// columns rather than slid column by column.
constexpr int kSlideReach = kThresholdCentre;

// The counts of a group of levels [first, first + n) over one window,
// kept for the window at `left` and moved to another window of the same
// row on demand: slid when it is near, summed afresh when it is not.
// Counts are signed 16-bit (a window holds 256 pixels), which keeps the
// loops below in whole vectors of the plainest kind.
template <int First, int N>
class WindowGroup {
public:
    void moveTo(const ColumnCounts& columns, int c) {
        if (left_ == c) return;
        if (left_ < 0 || c < left_ || c - left_ > kSlideReach) {
            for (int b = 0; b < N; ++b) counts_[b] = 0;
            for (int k = 0; k < kThresholdWindow; ++k) add(columns.at(c + k) + First);
        } else {
            for (; left_ < c; ++left_) {
                const uint8_t* entering = columns.at(left_ + kThresholdWindow) + First;
                const uint8_t* leaving = columns.at(left_) + First;
                for (int b = 0; b < N; ++b)
                    counts_[b] = static_cast<int16_t>(counts_[b] + entering[b] - leaving[b]);
            }
        }
        left_ = c;
    }
    void forget() { left_ = -1; }
    const int16_t* counts() const { return counts_; }

private:
    void add(const uint8_t* column) {
        for (int b = 0; b < N; ++b) counts_[b] = static_cast<int16_t>(counts_[b] + column[b]);
    }
    alignas(16) int16_t counts_[N] = {};
    int left_ = -1;
};

// The dark levels 0..15 with pure white after them, and the levels 16..63.
using DarkGroup = WindowGroup<0, kThresholdDarkLevels + 1>;
using UpperGroup = WindowGroup<kUpperBin, kJudgedLevels - kThresholdDarkLevels>;

// The decision for the dark centre of the window at column c, each
// statistic formed only when a test needs it.
uint8_t decideWindow(const ColumnCounts& columns, int c, DarkGroup& dark, UpperGroup& upper,
                     EntropyTerms& entropy) {
    dark.moveTo(columns, c);
    const int16_t* h = dark.counts();
    if (h[kWhiteBin] > static_cast<int>(kWhiteMajority)) return kThresholdBlack;
    // Loops without branches over the 16 dark levels: the largest count
    // and the dark total first; when the total is four times the largest
    // or more, the two largest cannot outweigh the rest.
    int m1 = 0;
    int total = 0;
    for (int b = 0; b < kThresholdDarkLevels; ++b) {
        m1 = std::max<int>(m1, h[b]);
        total += h[b];
    }
    if (total >= 4 * m1) return kThresholdNone;
    // How often the largest count occurs (twice or more: the second
    // largest equals it) and the largest of the others.
    int ties = 0;
    int below = 0;
    for (int b = 0; b < kThresholdDarkLevels; ++b) {
        ties += h[b] == m1 ? 1 : 0;
        below = std::max<int>(below, h[b] == m1 ? 0 : h[b]);
    }
    const int m2 = ties > 1 ? m1 : below;
    if (!(total - (m1 + m2) < m1 + m2)) return kThresholdNone;
    upper.moveTo(columns, c);
    const int16_t* up = upper.counts();
    int m3 = 0;
    for (int b = 0; b < kJudgedLevels - kThresholdDarkLevels; ++b) m3 = std::max<int>(m3, up[b]);
    if (m1 > 5 * m3) return kThresholdBlack;
    int16_t levels[kEntropyLevels];
    std::memcpy(levels, h, kThresholdDarkLevels * sizeof(int16_t));
    std::memcpy(levels + kThresholdDarkLevels, up, (kEntropyLevels - kThresholdDarkLevels) * sizeof(int16_t));
    return entropy.entropy(levels) < kFlatEntropy ? kThresholdBlack : kThresholdNone;
}

}  // namespace

void maskThresholdMap(const uint8_t* grey, int width, int height, uint8_t* map, void* scratch) {
    if (hasInterior(width, height)) {
        const std::size_t W = static_cast<std::size_t>(width);
        // A window's counts are the sum of its 16 column counts.
        ColumnCounts columns(grey, width, scratch);
        EntropyTerms entropy(static_cast<uint8_t*>(scratch) + W * (kBins + sizeof(int32_t)));
        DarkGroup dark;
        UpperGroup upper;
        const int lastTop = height - kThresholdWindow;
        const int windows = width - kThresholdWindow + 1;  // per row
        for (int r = 0; r <= lastTop; ++r) {
            const std::size_t first = static_cast<std::size_t>(r + kThresholdCentre) * W + kThresholdCentre;
            const uint8_t* centres = grey + first;
            uint8_t* out = map + first;
            // Centres of grey 16 and above are never judged.
            std::memset(out, kThresholdNone, static_cast<std::size_t>(windows));
            // The columns under every dark centre's window first, in a pass
            // of their own: the window sums then read counts at rest.
            int ready = 0;  // columns before this one are up to date
            for (int c = nextDarkCentre(centres, 0, windows); c < windows;
                 c = nextDarkCentre(centres, c + 1, windows)) {
                for (int x = std::max(c, ready); x < c + kThresholdWindow; ++x) columns.bring(x, r);
                ready = c + kThresholdWindow;
            }
            if (ready == 0) continue;
            dark.forget();
            upper.forget();
            for (int c = nextDarkCentre(centres, 0, windows); c < windows;
                 c = nextDarkCentre(centres, c + 1, windows))
                out[c] = decideWindow(columns, c, dark, upper, entropy);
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
