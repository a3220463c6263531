// The local black threshold map: a near-black pixel is resin when the
// 16 x 16 window around it looks like flat black on light ground, and not
// when it looks like the many dark levels of a photograph.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/CNewRaster.h"
#include "resin/mask_bits.h"
#include "resin/mask_kernels.h"
#include "resin/threshold_sieve.h"

#include "engine/kernel_form.h"
#if PLV_SSE2_FORMS
#include <emmintrin.h>
#endif

namespace plv {

namespace {

// Levels the decision reads: the dark levels 0..39 (entropy), 0..15
// (dominant levels) and 16..63 (the next darker tones), and pure white.
constexpr int kEntropyLevels = 40;
constexpr int kJudgedLevels = kThresholdJudgedLevels;
constexpr int kWhiteLevel = 255;
// More than this many pure white pixels in a window: ground is light.
constexpr uint32_t kWhiteMajority = 160;
// Below this entropy (15 x bits) the dark levels are few enough for text.
constexpr float kFlatEntropy = 50.0f;
constexpr float kEntropyScale = 15.0f;

// Column counts of the fast form: one table for the dark levels 0..15 and
// one for the levels 16..63, each with a last bin for every other level
// (never read); the dark table also totals the levels 16..63. Pure white
// is counted apart.
constexpr int kDarkBins = kThresholdDarkLevels;
constexpr int kUpperBins = kJudgedLevels - kThresholdDarkLevels;
constexpr int kDarkStride = 32;  // bytes per column: the bins, the 16..63 total, the other bin, padding
constexpr int kUpperStride = 64;

struct BinTable {
    uint8_t bin[256];
    // Levels first .. first + count - 1 get a bin each; the levels up to
    // `pooled` - 1 above them share bin `count`, every other level bin
    // count + 1.
    BinTable(int first, int count, int pooled) {
        for (int v = 0; v < 256; ++v) {
            const int own = v - first;
            const bool pools = v >= first && v < pooled;
            bin[v] = static_cast<uint8_t>(v >= first && own < count ? own : (pools ? count : count + 1));
        }
    }
};
// The dark table also counts the tones 16..63 of a column together (bin
// kUpperTotal): a window's total of them bounds its m3 from above.
constexpr int kUpperTotal = kDarkBins;
const BinTable kDarkBinOf(0, kDarkBins, kJudgedLevels);
const BinTable kUpperBinOf(kThresholdDarkLevels, kUpperBins, kJudgedLevels);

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

namespace {

// The scratch of the fast form, in this order: two bit sets of a row's
// windows (dark centre; still to be judged), the white count of every
// column and of every window of the row, the two tables of column counts
// with the row each column was brought to, the entropy terms, and the
// row sieve with its two bit sets of decided windows.
std::size_t bitWords(int width) { return static_cast<std::size_t>(width) / 64 + 1; }

struct ScratchLayout {
    explicit ScratchLayout(int width) {
        const std::size_t W = static_cast<std::size_t>(width);
        // Every part starts on a 16-byte boundary, its counters aligned.
        auto after = [](std::size_t start, std::size_t bytes) { return (start + bytes + 15) / 16 * 16; };
        white = after(0, 2 * bitWords(width) * sizeof(uint64_t));
        whiteSums = after(white, W);
        darkCounts = after(whiteSums, W * sizeof(uint16_t));
        upperCounts = after(darkCounts, W * (kDarkStride + sizeof(int32_t)));
        entropy = after(upperCounts, W * (kUpperStride + sizeof(int32_t)));
        sieve = after(entropy, EntropyTerms::bytes());
        sieved = after(sieve, ThresholdSieve::bytes(width));
        total = sieved + 2 * ThresholdSieve::words(width) * sizeof(uint64_t);
    }
    std::size_t white = 0;
    std::size_t whiteSums = 0;
    std::size_t darkCounts = 0;
    std::size_t upperCounts = 0;
    std::size_t entropy = 0;
    std::size_t sieve = 0;
    std::size_t sieved = 0;
    std::size_t total = 0;
};

}  // namespace

std::size_t maskThresholdScratchBytes(int width) {
    if (width <= 0) return 0;
    return ScratchLayout(width).total;
}

namespace {

// One count per column of the 16 rows under a window row, for one group
// of levels, brought up to date only where a window needs it: light areas
// cost nothing.
class ColumnCounts {
public:
    ColumnCounts(const uint8_t* grey, int width, uint8_t* storage, const BinTable& bins, int stride)
        : grey_(grey),
          width_(static_cast<std::size_t>(width)),
          stride_(static_cast<std::size_t>(stride)),
          bins_(bins),
          counts_(storage),
          top_(reinterpret_cast<int32_t*>(storage + width_ * stride_)) {
        for (std::size_t c = 0; c < width_; ++c) top_[c] = kNotCounted;
    }

    // Brings the counts of the columns from .. to - 1 to rows r .. r + 15.
    void bring(int from, int to, int r) {
        const uint8_t* leaving = grey_ + static_cast<std::size_t>(r > 0 ? r - 1 : 0) * width_;
        const uint8_t* entering = grey_ + static_cast<std::size_t>(r + kThresholdWindow - 1) * width_;
        // Locals: the byte stores below could otherwise alias the members.
        const uint8_t* bin = bins_.bin;
        uint8_t* counts = counts_;
        int32_t* top = top_;
        const std::size_t stride = stride_;
        for (int c = from; c < to; ++c) {
            if (top[c] == r - 1) {
                // The usual step: one row down.
                uint8_t* col = counts + static_cast<std::size_t>(c) * stride;
                const uint8_t out = bin[leaving[c]];
                const uint8_t in = bin[entering[c]];
                // Without a test: on grainy ground whether the two bins
                // differ cannot be foreseen.
                --col[out];
                ++col[in];
                top[c] = r;
            } else if (top[c] != r) {
                bringFar(c, r);
            }
        }
    }

    const uint8_t* at(int c) const { return counts_ + static_cast<std::size_t>(c) * stride_; }

private:
    // Far enough above the first row that no step down reaches it.
    static constexpr int32_t kNotCounted = -2 * kThresholdWindow;

    void bringFar(int c, int r) {
        uint8_t* col = counts_ + static_cast<std::size_t>(c) * stride_;
        const int32_t was = top_[c];
        const uint8_t* pixel = grey_ + static_cast<std::size_t>(c);
        if (was >= 0 && r - was < kThresholdWindow) {
            // A few rows down: the rows that leave and the rows that enter.
            for (int t = was; t < r; ++t) {
                --col[bins_.bin[pixel[static_cast<std::size_t>(t) * width_]]];
                ++col[bins_.bin[pixel[static_cast<std::size_t>(t + kThresholdWindow) * width_]]];
            }
        } else {
            std::memset(col, 0, stride_);
            for (int t = r; t < r + kThresholdWindow; ++t) ++col[bins_.bin[pixel[static_cast<std::size_t>(t) * width_]]];
        }
        top_[c] = r;
    }

    const uint8_t* grey_;
    std::size_t width_;
    std::size_t stride_;
    const BinTable& bins_;
    uint8_t* counts_;  // a column holds 16 pixels: a byte per level suffices
    int32_t* top_;
};

// One bit per window of the row, set where its centre is judged (grey
// below 16). A byte is below 16 exactly when its high nibble is clear.

template <bool Vectors>
void markDarkCentres(const uint8_t* centres, int windows, uint64_t* bits) {
#if PLV_SSE2_FORMS
    if (Vectors) {
        // Sixteen centres a step: a byte with a clear high nibble.
        const __m128i high = _mm_set1_epi8(static_cast<char>(0xF0));
        const __m128i zero = _mm_setzero_si128();
        const int whole = windows / 64;
        for (int w = 0; w < whole; ++w) {
            uint64_t word = 0;
            for (int k = 0; k < 64; k += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centres + 64 * w + k));
                const unsigned dark = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, high), zero)));
                word |= static_cast<uint64_t>(dark) << k;
            }
            bits[w] = word;
        }
        if (whole * 64 < windows) markDarkCentres<false>(centres + 64 * whole, windows - 64 * whole, bits + whole);
        return;
    }
#endif
    constexpr uint64_t kLowNibbles = 0x0F0F0F0F0F0F0F0Full;
    constexpr uint64_t kFives = 0x1010101010101010ull;  // bit 4 of every byte
    // Gathers bit 0 of byte i into bit i (no two partial products meet).
    constexpr uint64_t kGather = 0x0102040810204080ull;
    const int words = (windows + 63) / 64;
    for (int w = 0; w < words; ++w) {
        const int end = std::min(64, windows - 64 * w);
        const uint8_t* block = centres + 64 * w;
        uint64_t word = 0;
        int k = 0;
        for (; kMaskLittleEndian && k + 8 <= end; k += 8) {
            const uint64_t eight = loadWord(block + k);
            // Bit 4 of a byte of (high nibble + 15) is set when the nibble
            // is not 0; no sum carries into the next byte.
            const uint64_t light = ((eight >> 4) & kLowNibbles) + kLowNibbles;
            const uint64_t dark = (~light & kFives) >> 4;
            word |= ((dark * kGather) >> 56) << k;
        }
        for (; k < end; ++k) word |= static_cast<uint64_t>((block[k] & 0xF0) == 0) << k;
        bits[w] = word;
    }
}

// Calls visit(c) for every set bit c, in increasing order.
template <typename Visit>
void forEachSetBit(const uint64_t* bits, int count, Visit visit) {
    const int words = (count + 63) / 64;
    for (int w = 0; w < words; ++w)
        for (uint64_t word = bits[w]; word != 0; word &= word - 1) visit(64 * w + lowestSetBit(word));
}

// The pure white pixels of every column over the 16 rows under a window
// row, kept up to date row by row for the whole width (a byte each), and
// their sums over every window of the row.
void countWhiteColumns(const uint8_t* grey, std::size_t width, int r, uint8_t* white) {
    if (r == 0) {
        std::memset(white, 0, width);
        for (int t = 0; t < kThresholdWindow; ++t) {
            const uint8_t* row = grey + static_cast<std::size_t>(t) * width;
            for (std::size_t x = 0; x < width; ++x) white[x] = static_cast<uint8_t>(white[x] + (row[x] == kWhiteLevel));
        }
        return;
    }
    const uint8_t* leaving = grey + static_cast<std::size_t>(r - 1) * width;
    const uint8_t* entering = grey + static_cast<std::size_t>(r + kThresholdWindow - 1) * width;
    for (std::size_t x = 0; x < width; ++x)
        white[x] = static_cast<uint8_t>(white[x] + (entering[x] == kWhiteLevel) - (leaving[x] == kWhiteLevel));
}

void sumWhiteWindows(const uint8_t* white, int windows, uint16_t* sums) {
    for (int c = 0; c < windows; ++c) {
        unsigned sum = 0;
        for (int k = 0; k < kThresholdWindow; ++k) sum += white[c + k];
        sums[c] = static_cast<uint16_t>(sum);
    }
}

// Beyond this distance a window's counts are summed afresh from its 16
// columns rather than slid column by column.
constexpr int kSlideReach = kThresholdCentre;

// The counts of a group of N levels over one window, kept for the window
// at `left` and moved to another window of the same row on demand: slid
// when it is near, summed afresh when it is not. Counts are signed 16-bit
// (a window holds 256 pixels), which suits the vector forms.
template <int N, bool Vectors>
class WindowGroup {
public:
    void moveTo(const ColumnCounts& columns, int c) {
        if (left_ == c) return;
        if (left_ < 0 || c < left_ || c - left_ > kSlideReach) {
            for (int b = 0; b < N; ++b) counts_[b] = 0;
            for (int k = 0; k < kThresholdWindow; ++k) slide(columns.at(c + k), nullptr);
        } else {
            for (; left_ < c; ++left_) slide(columns.at(left_ + kThresholdWindow), columns.at(left_));
        }
        left_ = c;
    }
    void forget() { left_ = -1; }
    const int16_t* counts() const { return counts_; }

private:
    // Adds the counts of the column that enters, less those of the column
    // that leaves (if any).
    void slide(const uint8_t* entering, const uint8_t* leaving) {
#if PLV_SSE2_FORMS
        if (Vectors) {
            static_assert(N % 16 == 0, "whole vectors of byte counts");
            const __m128i zero = _mm_setzero_si128();
            for (int b = 0; b < N; b += 16) {
                __m128i* lo = reinterpret_cast<__m128i*>(counts_ + b);
                __m128i* hi = reinterpret_cast<__m128i*>(counts_ + b + 8);
                const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + b));
                __m128i l = zero;
                if (leaving != nullptr) l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + b));
                *lo = _mm_sub_epi16(_mm_add_epi16(*lo, _mm_unpacklo_epi8(e, zero)), _mm_unpacklo_epi8(l, zero));
                *hi = _mm_sub_epi16(_mm_add_epi16(*hi, _mm_unpackhi_epi8(e, zero)), _mm_unpackhi_epi8(l, zero));
            }
            return;
        }
#endif
        for (int b = 0; b < N; ++b)
            counts_[b] = static_cast<int16_t>(counts_[b] + entering[b] - (leaving != nullptr ? leaving[b] : 0));
    }
    alignas(16) int16_t counts_[N] = {};
    int left_ = -1;
};

template <bool Vectors>
using DarkGroup = WindowGroup<kDarkBins, Vectors>;
template <bool Vectors>
using UpperGroup = WindowGroup<kUpperBins, Vectors>;

// The two largest counts of the 16 dark levels (the second equals the
// first when the largest occurs twice) and their total, the plain way.
struct DarkStatistics {
    int m1;
    int total;
};

inline DarkStatistics darkLargestAndTotal(const int16_t* h) {
    int m1 = 0;
    int total = 0;
    for (int b = 0; b < kThresholdDarkLevels; ++b) {
        m1 = std::max<int>(m1, h[b]);
        total += h[b];
    }
    return {m1, total};
}

inline int darkSecondLargest(const int16_t* h, int m1) {
    int ties = 0;
    int below = 0;
    for (int b = 0; b < kThresholdDarkLevels; ++b) {
        ties += h[b] == m1 ? 1 : 0;
        below = std::max<int>(below, h[b] == m1 ? 0 : h[b]);
    }
    return ties > 1 ? m1 : below;
}

#if PLV_SSE2_FORMS
// The same over two vectors of eight counts; counts of at most 256 are
// exact in signed 16-bit lanes.
inline __m128i everyLaneMax(__m128i m) {
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_max_epi16(
        m, _mm_shufflelo_epi16(_mm_shufflehi_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
}

inline DarkStatistics darkLargestAndTotalSse2(const int16_t* h) {
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(h));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(h + 8));
    __m128i sum = _mm_madd_epi16(_mm_add_epi16(lo, hi), _mm_set1_epi16(1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    const int m1 = static_cast<int16_t>(_mm_cvtsi128_si32(everyLaneMax(_mm_max_epi16(lo, hi))));
    return {m1, _mm_cvtsi128_si32(sum)};
}

inline int darkSecondLargestSse2(const int16_t* h, int m1) {
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(h));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(h + 8));
    const __m128i largest = _mm_set1_epi16(static_cast<int16_t>(m1));
    const __m128i atLo = _mm_cmpeq_epi16(lo, largest);
    const __m128i atHi = _mm_cmpeq_epi16(hi, largest);
    const unsigned where = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(atLo, atHi)));
    if ((where & (where - 1)) != 0) return m1;  // the largest occurs twice or more
    const __m128i others = _mm_max_epi16(_mm_andnot_si128(atLo, lo), _mm_andnot_si128(atHi, hi));
    return static_cast<int16_t>(_mm_cvtsi128_si32(everyLaneMax(others)));
}
#endif

template <bool Vectors>
DarkStatistics largestAndTotal(const int16_t* h) {
#if PLV_SSE2_FORMS
    if (Vectors) return darkLargestAndTotalSse2(h);
#endif
    return darkLargestAndTotal(h);
}

template <bool Vectors>
int secondLargest(const int16_t* h, int m1) {
#if PLV_SSE2_FORMS
    if (Vectors) return darkSecondLargestSse2(h, m1);
#endif
    return darkSecondLargest(h, m1);
}

// Most windows that reach the entropy are decided by bounds on it from
// integer counts, without a logarithm. With n levels of 0..39 present,
// the entropy is at most log2(n) bits: n <= 10 gives E <= 15 x log2(10)
// = 49.83. It is at least the collision entropy -log2(sum of p^2): a sum
// of squared counts at most 0.094 x S^2 gives E >= 15 x 3.411 = 51.17.
// The single-precision E of up to 40 terms of magnitude below 0.37 is
// within 0.001 of the exact one, far inside both margins, so it falls on
// the same side of 50.
enum class EntropyBound { Below, Above, Unknown };

constexpr int kFewLevels = 10;
constexpr int32_t kSpreadSquares = 94;  // per mille of S^2

inline EntropyBound boundEntropy(const int16_t* levels) {
    int present = 0;
    int32_t total = 0;
    int32_t squares = 0;
    for (int b = 0; b < kEntropyLevels; ++b) {
        const int32_t h = levels[b];
        present += h != 0 ? 1 : 0;
        total += h;
        squares += h * h;
    }
    if (present <= kFewLevels) return EntropyBound::Below;
    // Counts of at most 256: 1000 x 65536 fits in 32 bits.
    if (1000 * squares <= kSpreadSquares * total * total) return EntropyBound::Above;
    return EntropyBound::Unknown;
}

// What the fast form keeps while it works through the map.
template <bool Vectors>
struct ThresholdState {
    ThresholdState(const uint8_t* grey, int width, uint8_t* scratch, const ScratchLayout& layout)
        : darkColumns(grey, width, scratch + layout.darkCounts, kDarkBinOf, kDarkStride),
          upperColumns(grey, width, scratch + layout.upperCounts, kUpperBinOf, kUpperStride),
          entropy(scratch + layout.entropy) {}
    ColumnCounts darkColumns;
    ColumnCounts upperColumns;  // brought up to date only for the windows that read them
    EntropyTerms entropy;
    DarkGroup<Vectors> dark;
    UpperGroup<Vectors> upper;
};

// The decision for the dark centre of the window at column c of row r
// that is not mostly white, each statistic formed only when a test needs
// it. The dark column counts under the window are up to date.
template <bool Vectors>
uint8_t decideWindow(ThresholdState<Vectors>& s, int c, int r, const ThresholdSieve* sieved) {
    // The dark counts and the total of the tones 16..63 come from the
    // sieve where it ran on the row, else from the column counts.
    alignas(16) int16_t fromSieve[kDarkBins];
    const int16_t* h = fromSieve;
    int upperPixels = 0;
    if (sieved != nullptr) {
        upperPixels = sieved->windowCounts(c, fromSieve);
    } else {
        s.dark.moveTo(s.darkColumns, c);
        h = s.dark.counts();
        for (int k = 0; k < kThresholdWindow; ++k) upperPixels += s.darkColumns.at(c + k)[kUpperTotal];
    }
    // When the dark total is four times the largest count or more, the
    // two largest cannot outweigh the rest.
    const DarkStatistics d = largestAndTotal<Vectors>(h);
    if (d.total >= 4 * d.m1) return kThresholdNone;
    const int m1 = d.m1;
    const int m2 = secondLargest<Vectors>(h, m1);
    if (!(d.total - (m1 + m2) < m1 + m2)) return kThresholdNone;
    // m3 is one level's count among the tones 16..63, so at most their
    // total: m1 above five times the total is above five times m3. (A
    // total that the sieve reads as 255 may be more, but m1 is at most 256
    // and never above 5 x 255 either way.)
    if (m1 > 5 * upperPixels) return kThresholdBlack;
    s.upperColumns.bring(c, c + kThresholdWindow, r);
    s.upper.moveTo(s.upperColumns, c);
    const int16_t* up = s.upper.counts();
    int16_t m3 = 0;  // in 16 bits, the loop runs in vectors
    for (int b = 0; b < kUpperBins; ++b) m3 = std::max(m3, up[b]);
    if (m1 > 5 * m3) return kThresholdBlack;
    int16_t levels[kEntropyLevels];
    std::memcpy(levels, h, kThresholdDarkLevels * sizeof(int16_t));
    std::memcpy(levels + kThresholdDarkLevels, up, (kEntropyLevels - kThresholdDarkLevels) * sizeof(int16_t));
    const EntropyBound bound = boundEntropy(levels);
    if (bound != EntropyBound::Unknown) return bound == EntropyBound::Below ? kThresholdBlack : kThresholdNone;
    return s.entropy.entropy(levels) < kFlatEntropy ? kThresholdBlack : kThresholdNone;
}

// Rows with at least this many windows still to judge go through the
// row sieve first: below it, judging them one by one is cheaper.
constexpr int kSievedRow = 128;

int countSetBits(const uint64_t* bits, std::size_t words) {
    int n = 0;
    for (std::size_t w = 0; w < words; ++w)
        for (uint64_t word = bits[w]; word != 0; word &= word - 1) ++n;
    return n;
}

template <bool Vectors>
void thresholdRows(const uint8_t* grey, int width, int height, uint8_t* map, void* scratchBytes, bool sieve) {
    const int windows = width - kThresholdWindow + 1;  // per row
    if (windows <= 0) return;
    const std::size_t W = static_cast<std::size_t>(width);
    const ScratchLayout layout(width);
    uint8_t* scratch = static_cast<uint8_t*>(scratchBytes);
    // A window's counts are the sum of its 16 column counts.
    ThresholdState<Vectors> state(grey, width, scratch, layout);
    uint64_t* darkBits = reinterpret_cast<uint64_t*>(scratch);
    uint64_t* judgedBits = darkBits + bitWords(width);
    // The words that hold a bit of a window: the bit sets have room for
    // one more, which nothing writes and so nothing may read.
    const std::size_t words = (static_cast<std::size_t>(windows) + 63) / 64;
    uint8_t* white = scratch + layout.white;
    uint16_t* whiteSums = reinterpret_cast<uint16_t*>(scratch + layout.whiteSums);
    // The sieve clears its arrays: only a map that uses it pays for that.
    std::optional<ThresholdSieve> rowSieve;
    if (sieve) rowSieve.emplace(grey, width, scratch + layout.sieve);
    uint64_t* sievedNone = reinterpret_cast<uint64_t*>(scratch + layout.sieved);
    uint64_t* sievedBlack = sievedNone + ThresholdSieve::words(width);
    const int lastTop = height - kThresholdWindow;
    for (int r = 0; r <= lastTop; ++r) {
        const std::size_t first = static_cast<std::size_t>(r + kThresholdCentre) * W + kThresholdCentre;
        const uint8_t* centres = grey + first;
        uint8_t* out = map + first;
        countWhiteColumns(grey, W, r, white);
        // Centres of grey 16 and above are never judged.
        std::memset(out, kThresholdNone, static_cast<std::size_t>(windows));
        markDarkCentres<Vectors>(centres, windows, darkBits);
        bool anyDark = false;
        for (std::size_t w = 0; w < words; ++w) anyDark = anyDark || darkBits[w] != 0;
        if (!anyDark) continue;
        // Mostly white windows are flat black on light ground, whatever
        // their dark levels: only the others need the level counts.
        // Fewer white pixels in all the row's columns than a majority:
        // no window is mostly white.
        unsigned whiteInRow = 0;
        for (std::size_t x = 0; x < W; ++x) whiteInRow += white[x];
        const bool someMostlyWhite = whiteInRow > kWhiteMajority;
        const uint64_t* judged = darkBits;
        if (someMostlyWhite) {
            sumWhiteWindows(white, windows, whiteSums);
            std::memset(judgedBits, 0, words * sizeof(uint64_t));
            bool anyJudged = false;
            forEachSetBit(darkBits, windows, [&](int c) {
                if (whiteSums[c] > kWhiteMajority) {
                    out[c] = kThresholdBlack;
                } else {
                    judgedBits[c / 64] |= uint64_t{1} << (c % 64);
                    anyJudged = true;
                }
            });
            if (!anyJudged) continue;
            judged = judgedBits;
        }
        const ThresholdSieve* sieved = nullptr;
        if (rowSieve && countSetBits(judged, words) >= kSievedRow) {
            rowSieve->sieveRow(r, sievedNone, sievedBlack);
            for (std::size_t w = 0; w < words; ++w) {
                const uint64_t black = judged[w] & sievedBlack[w];
                for (uint64_t word = black; word != 0; word &= word - 1)
                    out[64 * w + static_cast<std::size_t>(lowestSetBit(word))] = kThresholdBlack;
                judgedBits[w] = judged[w] & ~(sievedNone[w] | sievedBlack[w]);
            }
            judged = judgedBits;
            sieved = &*rowSieve;
        } else {
            // The columns under every judged window first, in a pass of
            // their own: the window sums then read counts at rest.
            // Windows that overlap make one run of columns.
            int runStart = 0;
            int runEnd = 0;  // columns before this one are up to date
            forEachSetBit(judged, windows, [&](int c) {
                if (c > runEnd) {
                    state.darkColumns.bring(runStart, runEnd, r);
                    runStart = c;
                }
                runEnd = c + kThresholdWindow;
            });
            state.darkColumns.bring(runStart, runEnd, r);
            state.dark.forget();
        }
        state.upper.forget();
        forEachSetBit(judged, windows, [&](int c) { out[c] = decideWindow(state, c, r, sieved); });
    }
}

}  // namespace

KernelForm thresholdForm(KernelForm ceiling) {
    if (ThresholdSieve::built() && useAvx2(ceiling)) return KernelForm::Avx2;
    if (useSse2(ceiling)) return KernelForm::Sse2;
    return KernelForm::Portable;
}

void maskThresholdMap(const uint8_t* grey, int width, int height, uint8_t* map, void* scratch,
                      KernelForm ceiling) {
    if (hasInterior(width, height)) {
        const KernelForm form = thresholdForm(ceiling);
        if (form == KernelForm::Portable)
            thresholdRows<false>(grey, width, height, map, scratch, false);
        else
            thresholdRows<true>(grey, width, height, map, scratch, form == KernelForm::Avx2);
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
    plv::maskThresholdMap(grey, W, H, thresholdMap, scratch.get(), formCeiling());
}

void CNewRaster::blockHistogram(const uint8_t* grey, int top, int left, int size, uint32_t* histogram) {
    plv::maskBlockHistogram(grey, cardWidth, top, left, size, histogram);
}
