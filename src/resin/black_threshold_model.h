// What the forms of the local black threshold map share: the levels and
// limits of the decision, the column and window counts, the entropy terms
// and bounds, and the walk over the map's rows, written once over the
// counting pieces that differ between forms. The rule as it reads, the
// border rule, the portable form and the chooser are in black_threshold.cpp;
// the SSE2 counting is in x86/black_threshold_sse2.cpp, and with the row
// sieve of x86/threshold_sieve_avx2.cpp it is the AVX2 form. A change here
// is a change to every form; the tests hold each to the rule bit for bit.
#ifndef PLVRASTER_RESIN_BLACK_THRESHOLD_MODEL_H
#define PLVRASTER_RESIN_BLACK_THRESHOLD_MODEL_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/kernel_form.h"
#include "resin/mask_bits.h"
#include "resin/mask_kernels.h"
#include "resin/threshold_sieve.h"

namespace plv {
namespace threshold {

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
    uint8_t bin[256] = {};
    // Levels first .. first + count - 1 get a bin each; the levels up to
    // `pooled` - 1 above them share bin `count`, every other level bin
    // count + 1.
    constexpr BinTable(int first, int count, int pooled) {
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
inline constexpr BinTable kDarkBinOf(0, kDarkBins, kJudgedLevels);
inline constexpr BinTable kUpperBinOf(kThresholdDarkLevels, kUpperBins, kJudgedLevels);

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

// The entropy terms of a window depend only on a level's count and the
// dark total, both at most 256: each term is worked out once per map and
// looked up after that. The total is a sum of small integers, exact in
// single precision, so the terms are those of the rule bit for bit.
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

// The scratch of the fast form, in this order: two bit sets of a row's
// windows (dark centre; still to be judged), the white count of every
// column and of every window of the row, the two tables of column counts
// with the row each column was brought to, the entropy terms, and the
// row sieve with its two bit sets of decided windows.
inline std::size_t bitWords(int width) { return static_cast<std::size_t>(width) / 64 + 1; }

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
inline void markDarkCentresPortable(const uint8_t* centres, int windows, uint64_t* bits) {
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
// their sums over every window of the row. The first row of a run of rows
// (`fresh`) counts its 16 rows afresh.
inline void countWhiteColumns(const uint8_t* grey, std::size_t width, int r, bool fresh, uint8_t* white) {
    if (fresh) {
        std::memset(white, 0, width);
        for (int t = r; t < r + kThresholdWindow; ++t) {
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

inline void sumWhiteWindows(const uint8_t* white, int windows, uint16_t* sums) {
    for (int c = 0; c < windows; ++c) {
        unsigned sum = 0;
        for (int k = 0; k < kThresholdWindow; ++k) sum += white[c + k];
        sums[c] = static_cast<uint16_t>(sum);
    }
}

// Beyond this distance a window's counts are summed afresh from its 16
// columns rather than slid column by column.
constexpr int kSlideReach = kThresholdCentre;

// A form's counting pieces, the only code in which the forms differ, are
// static members of a `Counting` class:
//   markDarkCentres(centres, windows, bits)   as markDarkCentresPortable;
//   slide<N>(counts, entering, leaving)       adds the N byte counts of the
//       column that enters to the 16-bit counts, less those of the column
//       that leaves (none when null);
//   largestAndTotal(h), secondLargest(h, m1)  over the 16 dark counts; the
//       second equals the first when the largest occurs twice.

// The counts of a group of N levels over one window, kept for the window
// at `left` and moved to another window of the same row on demand: slid
// when it is near, summed afresh when it is not. Counts are signed 16-bit
// (a window holds 256 pixels), which suits the vector forms.
template <int N, class Counting>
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
        Counting::template slide<N>(counts_, entering, leaving);
    }
    alignas(16) int16_t counts_[N] = {};
    int left_ = -1;
};

template <class Counting>
using DarkGroup = WindowGroup<kDarkBins, Counting>;
template <class Counting>
using UpperGroup = WindowGroup<kUpperBins, Counting>;

// The largest count of the 16 dark levels of a window and their total.
struct DarkStatistics {
    int m1;
    int total;
};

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
template <class Counting>
struct ThresholdState {
    ThresholdState(const uint8_t* grey, int width, uint8_t* scratch, const ScratchLayout& layout)
        : darkColumns(grey, width, scratch + layout.darkCounts, kDarkBinOf, kDarkStride),
          upperColumns(grey, width, scratch + layout.upperCounts, kUpperBinOf, kUpperStride),
          entropy(scratch + layout.entropy) {}
    ColumnCounts darkColumns;
    ColumnCounts upperColumns;  // brought up to date only for the windows that read them
    EntropyTerms entropy;
    DarkGroup<Counting> dark;
    UpperGroup<Counting> upper;
};

// The decision for the dark centre of the window at column c of row r
// that is not mostly white, each statistic formed only when a test needs
// it. The dark column counts under the window are up to date.
template <class Counting>
uint8_t decideWindow(ThresholdState<Counting>& s, int c, int r, const ThresholdSieve* sieved) {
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
    const DarkStatistics d = Counting::largestAndTotal(h);
    if (d.total >= 4 * d.m1) return kThresholdNone;
    const int m1 = d.m1;
    const int m2 = Counting::secondLargest(h, m1);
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

inline int countSetBits(const uint64_t* bits, std::size_t words) {
    int n = 0;
    for (std::size_t w = 0; w < words; ++w)
        for (uint64_t word = bits[w]; word != 0; word &= word - 1) ++n;
    return n;
}

// The map's cells of the window rows [firstRow, endRow) (a window row is
// the top row of its windows; the last is height - 16). Every count that
// carries from row to row starts afresh at firstRow, and each cell
// depends only on its window: rows cut into runs make the same cells,
// in whatever order the runs are made, each with scratch of its own.
template <class Counting>
void thresholdRows(const uint8_t* grey, int width, int height, int firstRow, int endRow, uint8_t* map,
                   void* scratchBytes, bool sieve) {
    const int windows = width - kThresholdWindow + 1;  // per row
    if (windows <= 0) return;
    const std::size_t W = static_cast<std::size_t>(width);
    const ScratchLayout layout(width);
    uint8_t* scratch = static_cast<uint8_t*>(scratchBytes);
    // A window's counts are the sum of its 16 column counts.
    ThresholdState<Counting> state(grey, width, scratch, layout);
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
    const int begin = firstRow < 0 ? 0 : firstRow;
    const int end = endRow < lastTop + 1 ? endRow : lastTop + 1;
    for (int r = begin; r < end; ++r) {
        const std::size_t first = static_cast<std::size_t>(r + kThresholdCentre) * W + kThresholdCentre;
        const uint8_t* centres = grey + first;
        uint8_t* out = map + first;
        countWhiteColumns(grey, W, r, r == begin, white);
        // Centres of grey 16 and above are never judged.
        std::memset(out, kThresholdNone, static_cast<std::size_t>(windows));
        Counting::markDarkCentres(centres, windows, darkBits);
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

#if PLV_SSE2_FORMS
// The SSE2 counting's walk over the map; with `sieve`, dense rows go
// through the AVX2 row sieve first (the AVX2 form).
void thresholdRowsSse2(const uint8_t* grey, int width, int height, int firstRow, int endRow, uint8_t* map,
                       void* scratch, bool sieve);
#endif

}  // namespace threshold
}  // namespace plv

#endif  // PLVRASTER_RESIN_BLACK_THRESHOLD_MODEL_H
