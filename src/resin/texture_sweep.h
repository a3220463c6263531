// The texture sweep of the two-dimensional code search, shared by its
// forms: a block's rows as bit rows, its run ends found 64 columns at a
// time. code2d.cpp builds it with the portable row packer, and
// x86/code2d_avx2.cpp with the AVX2 one, the whole sweep compiled for AVX2.
#ifndef PLVRASTER_RESIN_TEXTURE_SWEEP_H
#define PLVRASTER_RESIN_TEXTURE_SWEEP_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/kernel_form.h"
#include "resin/code_detect.h"
#include "resin/mask_bits.h"

namespace plv {
namespace codes {

// A block with this many one-pixel runs is noise.
constexpr int kNoiseRuns = 200;
// A block with this many slanted edges is no code.
constexpr int kSlantedEdges = 8;
// The score looks at run lengths 2 to 10 (counters 1 to 9).
constexpr int kScoredFirst = 1;
constexpr int kScoredLast = 9;
// A block narrower than this has no room for slanted edges.
constexpr int kNarrowBlock = 5;

inline int mostFrequentRun(const int32_t* histogram) {
    int best = 0;
    for (int k = kScoredFirst; k <= kScoredLast; ++k)
        if (histogram[k] > best) best = histogram[k];
    return best;
}


// ---- Bit rows: a row of the block one bit per pixel, bit k % 64 of word
// k / 64 for column c0 + k (1 = dark), the bits past the block's width 0.
// Run ends and the conditions on the rows above and below are then found
// 64 columns at a time; only the run ends that are counted are visited.

// Widest block read as bit rows (wider ones take the plain form).
constexpr int kRowWiseWidth = 4096;
constexpr int kBitRowWords = kRowWiseWidth / 64;

inline void packBitRow(const uint8_t* p, int w, uint64_t* out, int fromWord = 0) {
    const int words = (w + 63) / 64;
    for (int i = fromWord; i < words; ++i) {
        const int from = 64 * i;
        const int to = w < from + 64 ? w : from + 64;
        uint64_t v = 0;
        int k = from;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Byte j's flag at bit 8j, gathered into bit j by one product (the
        // eight partial products never meet, so nothing carries).
        for (; k + 8 <= to; k += 8)
            v |= (((nonZeroBytes(loadWord(p + k)) >> 7) * 0x0102040810204080ULL) >> 56) << (k - from);
#endif
        for (; k < to; ++k) v |= static_cast<uint64_t>(p[k] != 0) << (k - from);
        out[i] = v;
    }
}

// The row packers the sweep below is built with.
struct PortablePacking {
    static PLV_KERNEL_INLINE void pack(const uint8_t* p, int w, uint64_t* out) { packBitRow(p, w, out); }
};

// Word i of the bit row x read `shift` columns on (bit k = column k +
// shift), 0 past either end; |shift| is 1 to 3.
PLV_KERNEL_INLINE uint64_t wordAt(const uint64_t* x, int words, int i, int shift) {
    if (shift > 0) {
        uint64_t v = x[i] >> shift;
        if (i + 1 < words) v |= x[i + 1] << (64 - shift);
        return v;
    }
    const int back = -shift;
    uint64_t v = x[i] << back;
    if (i > 0) v |= x[i - 1] >> (64 - back);
    return v;
}

// The bits of word i for the columns lo..hi of the block.
PLV_KERNEL_INLINE uint64_t columnRange(int i, int lo, int hi) {
    const int from = lo - 64 * i > 0 ? lo - 64 * i : 0;
    const int to = hi - 64 * i < 63 ? hi - 64 * i : 63;
    if (from > to) return 0;
    return (~uint64_t{0} >> (63 - to)) & (~uint64_t{0} << from);
}

PLV_KERNEL_INLINE int bitCount(uint64_t v) {
#if defined(__GNUC__)
    return __builtin_popcountll(v);
#else
    int n = 0;
    for (; v != 0; v &= v - 1) ++n;
    return n;
#endif
}

PLV_KERNEL_INLINE int highestSetBit(uint64_t v) {
#if defined(__GNUC__)
    return 63 - __builtin_clzll(v);
#else
    int n = 63;
    while ((v >> n) == 0) --n;
    return n;
#endif
}

// The last set bit of x before column k, or -1.
PLV_KERNEL_INLINE int lastBitBefore(const uint64_t* x, int k) {
    int i = k / 64;
    uint64_t v = x[i] & ((uint64_t{1} << (k % 64)) - 1);
    while (v == 0) {
        if (--i < 0) return -1;
        v = x[i];
    }
    return 64 * i + highestSetBit(v);
}

// The last five rows of a block as bit rows, block row q in slot q % 5:
// enough for every condition of the score, which looks two rows up and
// down. Packing: one of the row packers above.
template <class Packing>
class BitRowRing {
public:
    PLV_KERNEL_INLINE BitRowRing(const uint8_t* b, int W, int r0, int c0, int w)
        : b_(b), W_(W), r0_(r0), c0_(c0), w_(w), words_((w + 63) / 64) {
        for (int k = 0; k < 5; ++k) slot_[k] = rows_[k];
    }
    PLV_KERNEL_INLINE int words() const { return words_; }
    // Packs block row q (the rows are loaded in order, from 0) and returns it.
    PLV_KERNEL_INLINE const uint64_t* load(int q) {
        uint64_t* row = slot_[4];
        for (int k = 4; k > 0; --k) slot_[k] = slot_[k - 1];
        slot_[0] = row;
        Packing::pack(b_ + static_cast<std::size_t>(r0_ + q) * W_ + c0_, w_, row);
        return row;
    }
    // The row loaded `back` loads ago (0 to 4).
    PLV_KERNEL_INLINE const uint64_t* before(int back) const { return slot_[back]; }

private:
    const uint8_t* b_;
    int W_;
    int r0_;
    int c0_;
    int w_;
    int words_;
    uint64_t* slot_[5];  // the last five rows, the newest first
    uint64_t rows_[5][kBitRowWords];
};

// The slanted edges of the row loaded two loads ago (in the columns of
// `columns`: 2 to w - 4), with the two rows above and below it, which must
// be in the ring.
template <class Packing>
PLV_KERNEL_INLINE int slantedEdgesOfRow(const BitRowRing<Packing>& ring, const uint64_t* columns) {
    const int words = ring.words();
    const uint64_t* p = ring.before(2);
    const uint64_t* a1 = ring.before(3);  // one row above it
    const uint64_t* a2 = ring.before(4);  // two rows above it
    const uint64_t* d1 = ring.before(1);  // one row below it
    const uint64_t* d2 = ring.before(0);  // two rows below it
    int count = 0;
    for (int i = 0; i < words; ++i) {
        const uint64_t change = (p[i] ^ wordAt(p, words, i, 1)) & columns[i];
        if (change == 0) continue;
        // Stepping one column left per row upward.
        const uint64_t leftward = (a1[i] ^ wordAt(a1, words, i, -1)) & (wordAt(a2, words, i, -2) ^ wordAt(a2, words, i, -1)) &
                                  ~(p[i] ^ wordAt(a1, words, i, -1)) & ~(p[i] ^ wordAt(a2, words, i, -2));
        // Stepping one column right per row upward, the equality taken on
        // the pixels diagonally below.
        const uint64_t rightward = (wordAt(a1, words, i, 1) ^ wordAt(a1, words, i, 2)) &
                                   (wordAt(a2, words, i, 2) ^ wordAt(a2, words, i, 3)) &
                                   ~(p[i] ^ wordAt(d1, words, i, 1)) & ~(p[i] ^ wordAt(d2, words, i, 2));
        count += bitCount(change & leftward) + bitCount(change & rightward);
    }
    return count;
}

// The fast form, in one sweep down the block's rows: row r gives the
// vertical run ends between rows r - 1 and r, the horizontal run ends of
// row r (with the two rows above), and the slanted edges of row r - 2
// (with the two rows on either side). The histogram is a sum and the slant
// count is compared only with its limit, so the order of the visits does
// not matter. With kStopAtNoise the counting ends as soon as the block is
// known to be noise (the counters only grow), leaving `histogram` partly
// filled: for callers that want the score alone.
template <bool kStopAtNoise, class Packing>
PLV_KERNEL_INLINE int textureSweep(const uint8_t* b, int W, int r0, int c0, int n, int w, int32_t* histogram) {
    for (int k = 0; k < kRunHistogramSize; ++k) histogram[k] = 0;
    BitRowRing<Packing> ring(b, W, r0, c0, w);
    const int words = ring.words();
    // The columns where vertical runs, horizontal runs and slanted edges end.
    uint64_t verticalColumns[kBitRowWords];
    uint64_t horizontalColumns[kBitRowWords];
    uint64_t slantColumns[kBitRowWords];
    for (int i = 0; i < words; ++i) {
        verticalColumns[i] = columnRange(i, 2, w - 1);
        horizontalColumns[i] = columnRange(i, 1, w - 1);
        slantColumns[i] = columnRange(i, 2, w - 4);
    }

    uint64_t edges[kBitRowWords];     // horizontal run ends of the current row
    int32_t runStart[kRowWiseWidth];  // first row of each column's open run
    for (int k = 2; k < w; ++k) runStart[k] = r0;
    int slanted = 0;

    for (int q = 0; q < n; ++q) {
        const int r = r0 + q;
        const uint64_t* row = ring.load(q);
        if (q < 1) continue;
        const uint64_t* up1 = ring.before(1);

        // Vertical run ends (columns 2 on): every run counts, twice when
        // the two columns to the left end at the same row.
        for (int i = 0; i < words; ++i) {
            uint64_t ends = (row[i] ^ up1[i]) & verticalColumns[i];
            if (ends == 0) continue;
            const uint64_t left1 = wordAt(row, words, i, -1) ^ wordAt(up1, words, i, -1);
            const uint64_t left2 = wordAt(row, words, i, -2) ^ wordAt(up1, words, i, -2);
            const uint64_t straight = left1 & left2 & ~(up1[i] ^ wordAt(up1, words, i, -1)) &
                                      ~(up1[i] ^ wordAt(up1, words, i, -2));
            for (; ends != 0; ends &= ends - 1) {
                const int bit = lowestSetBit(ends);
                const int k = 64 * i + bit;
                const int len = r - 1 - runStart[k];
                if (len < kRunHistogramSize) histogram[len] += 1 + static_cast<int>((straight >> bit) & 1);
                runStart[k] = r;
            }
        }
        if (q >= 2) {
            // Horizontal run ends (columns 1 on), counted where the two rows
            // above agree with this row on both sides of the end.
            const uint64_t* up2 = ring.before(2);
            for (int i = 0; i < words; ++i) edges[i] = (row[i] ^ wordAt(row, words, i, -1)) & horizontalColumns[i];
            for (int i = 0; i < words; ++i) {
                const uint64_t agree = ~(up1[i] ^ row[i]) & ~(up2[i] ^ row[i]);
                const uint64_t agreeLeft = ~(wordAt(up1, words, i, -1) ^ wordAt(row, words, i, -1)) &
                                           ~(wordAt(up2, words, i, -1) ^ wordAt(row, words, i, -1));
                for (uint64_t counted = edges[i] & agree & agreeLeft; counted != 0; counted &= counted - 1) {
                    const int k = 64 * i + lowestSetBit(counted);
                    const int start = lastBitBefore(edges, k);
                    const int len = k - 1 - (start < 0 ? 0 : start);
                    if (len < kRunHistogramSize) ++histogram[len];
                }
            }
        }
        if (q >= 4 && slanted < kSlantedEdges) slanted += slantedEdgesOfRow(ring, slantColumns);
        if (kStopAtNoise && histogram[0] >= kNoiseRuns) return 0;
    }

    if (histogram[0] >= kNoiseRuns) return 0;
    const int best = mostFrequentRun(histogram);
    if (w <= kNarrowBlock || best == 0) return best;
    return slanted >= kSlantedEdges ? 0 : best;
}

// The sweep with the AVX2 row packer (x86/code2d_avx2.cpp).
template <bool kStopAtNoise>
PLV_TARGET_AVX2 int textureSweepAvx2(const uint8_t* b, int W, int r0, int c0, int n, int w, int32_t* histogram);

}  // namespace codes
}  // namespace plv

#endif  // PLVRASTER_RESIN_TEXTURE_SWEEP_H
