// The body of the panel packing's wide x86 forms: bands of sixteen columns
// quantised together as a wavefront, two bands interleaved, sixteen
// columns to a register. Each form's file includes it once, with
//   PLV_PACK_TARGET        the form's target attribute,
//   PLV_PACK_TARGET_HINTS  the same with the write hints (PREFETCHW),
//   PLV_PACK_ENTRY         the name of the form's whole-panel function,
//   PLV_PACK_SCRATCH       the name of the function of its scratch's size,
//   PLV_PACK_512           1 where the 512-bit registers may be used,
// so that the AVX2 form and the AVX-512 form (the same operations, with the
// 32 vector registers of the wider set: nothing of a step is spilled) are
// one code. Everything but the entry has internal linkage: each form's
// file keeps its own copy, compiled for its own instructions.
#ifndef PLV_PACK_512
#error "define PLV_PACK_TARGET, PLV_PACK_TARGET_HINTS, PLV_PACK_ENTRY, PLV_PACK_SCRATCH and PLV_PACK_512 before including this"
#endif

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <new>
#include <type_traits>
#include <utility>

#include "pipeline/panel_packing_model.h"

namespace plv {
namespace packing {
namespace {

// Bands of sixteen columns, one column per 16-bit lane of a 256-bit
// register, as the same wavefront. The band is turned into columns (each
// column k shifted down by 2k steps) and back with 16 x 16 transposes, so
// that every step reads one register of sixteen lanes and the levels of a
// column come out contiguous for the line record.
constexpr int kWideBand = 16;
// The upper half of the band (lanes 8 to 15) runs kHalfLag steps further
// behind, so that the shares crossing from lane 7 to lane 8 (the one move
// between the register's 128-bit halves) are wanted a few steps after they
// are made instead of at the very next step: the in-half moves are then the
// only ones on the chain from one step to the next.
constexpr int kHalfLag = 2;
// Column k of the band works on row t - laneStart(k) at step t.
constexpr int laneStart(int k) { return 2 * k + (k >= 8 ? kHalfLag : 0); }
constexpr int kWideSteps = 672;  // 42 blocks of 16 steps
constexpr int kWideTerms = 16;   // the noise repeats every 16 rows
static_assert(kWideSteps % 16 == 0 && kWideSteps >= kPanelImageRows + laneStart(kWideBand - 1), "steps cover the band");
constexpr int kLevelPad = 32;  // rows beyond the card's, for shifts of -32..32
// Reads reach laneStart(15) + 703 past the pad (row 703 - 32 of the last column).
constexpr int kLevelLength = kLevelPad + kWideSteps + 3 * kLevelPad;

// Write hints: PREFETCHW asks for a cache line to write into, so that a
// line another core holds is taken over before the stores reach it. Used
// only where the processor reports it (writeHintsAvailable).

PLV_PACK_TARGET_HINTS PLV_KERNEL_INLINE void prefetchForWrite(const void* at) { __builtin_prefetch(at, 1, 3); }

PLV_PACK_TARGET_HINTS PLV_KERNEL_INLINE void prefetchRecordForWrite(const uint8_t* record) {
    for (int at = 0; at < kLineBytes; at += 64) prefetchForWrite(record + at);
    prefetchForWrite(record + kLineBytes - 1);  // a record that does not start a line ends in one more
}

bool writeHintsAvailable() {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
    }();
    return available;
}

// In-lane transposes of the 8 x 8 blocks of eight registers.
PLV_PACK_TARGET PLV_KERNEL_INLINE void transpose8Lanes(const __m256i r[8], __m256i c[8]) {
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    c[0] = _mm256_unpacklo_epi64(b0, b4);
    c[1] = _mm256_unpackhi_epi64(b0, b4);
    c[2] = _mm256_unpacklo_epi64(b1, b5);
    c[3] = _mm256_unpackhi_epi64(b1, b5);
    c[4] = _mm256_unpacklo_epi64(b2, b6);
    c[5] = _mm256_unpackhi_epi64(b2, b6);
    c[6] = _mm256_unpacklo_epi64(b3, b7);
    c[7] = _mm256_unpackhi_epi64(b3, b7);
}

// out[j] lane i = in[i] lane j.
PLV_PACK_TARGET PLV_KERNEL_INLINE void transpose16(const __m256i in[16], __m256i out[16]) {
    __m256i t[8], u[8];
    transpose8Lanes(in, t);
    transpose8Lanes(in + 8, u);
    for (int i = 0; i < 8; ++i) {
        out[i] = _mm256_permute2x128_si256(t[i], u[i], 0x20);
        out[i + 8] = _mm256_permute2x128_si256(t[i], u[i], 0x31);
    }
}

#if PLV_PACK_512
// Two 16 x 16 transposes side by side, one in each 256-bit half: out[j]
// lane i of a half = in[i] lane j of the same half.
PLV_PACK_TARGET PLV_KERNEL_INLINE void transpose16Pair(const __m512i in[16], __m512i out[16]) {
    __m512i t[16], u[16];
    for (int h = 0; h < 2; ++h) {  // rows 0-7, then 8-15: 8 x 8 blocks in every 128-bit lane
        const __m512i* r = in + 8 * h;
        __m512i a[8], b[8];
        for (int i = 0; i < 4; ++i) {
            a[2 * i] = _mm512_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
            a[2 * i + 1] = _mm512_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
        }
        for (int i = 0; i < 2; ++i) {
            b[4 * i] = _mm512_unpacklo_epi32(a[4 * i], a[4 * i + 2]);
            b[4 * i + 1] = _mm512_unpackhi_epi32(a[4 * i], a[4 * i + 2]);
            b[4 * i + 2] = _mm512_unpacklo_epi32(a[4 * i + 1], a[4 * i + 3]);
            b[4 * i + 3] = _mm512_unpackhi_epi32(a[4 * i + 1], a[4 * i + 3]);
        }
        __m512i* c = h == 0 ? t : u;
        for (int i = 0; i < 4; ++i) {
            c[2 * i] = _mm512_unpacklo_epi64(b[i], b[i + 4]);
            c[2 * i + 1] = _mm512_unpackhi_epi64(b[i], b[i + 4]);
        }
    }
    // Lane q of t holds the block of columns 8 (q mod 2) onward of rows 0-7;
    // of u, of rows 8-15.
    const __m512i low = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i high = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    for (int i = 0; i < 8; ++i) {
        out[i] = _mm512_permutex2var_epi64(t[i], low, u[i]);
        out[i + 8] = _mm512_permutex2var_epi64(t[i], high, u[i]);
    }
}
#endif

// Lane 7 moved to lane 8, every other lane 0.
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i acrossHalves(__m256i v) {
    return _mm256_bsrli_epi128(_mm256_permute2x128_si256(v, v, 0x08), 14);
}

// Every lane one place up within its half (lanes 0 and 8 take 0).
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i laneUpInHalves(__m256i v) { return _mm256_bslli_epi128(v, 2); }

struct WideBand {
    // column[k][t]: the plane value of band column k at step t = y + laneStart(k),
    // the pixel's final value once its step is done; two bands, which share
    // the plane's cache lines, read in and written back together.
    alignas(32) int16_t pair[2][kWideBand][kWideSteps];
    // level[b][k][kLevelPad + t]: the level of that pixel with kRowInUse (a
    // byte: 128 to 255), 0
    // where no pixel is.
    alignas(32) uint8_t level[2][kWideBand][kLevelLength];
};

// The wavefront's shares are carried with fixed offsets so that no step
// subtracts them: c + 4k for the share k/16 of an error, whose floor is
// the floor of k m / 16 less 4k (m = e + 64, 0..127), and the quotient
// toward zero one more where e is negative and not a multiple of 16 (k is
// odd). kRest* are what the error 0 leaves in each sum.
constexpr int kRestC1 = 4;                      // 1/16 + 4
constexpr int kRestG = 20 + kRestC1;            // 5/16 + 20, with the 1/16 of the step before
constexpr int kRestShares = 12 + kRestG;        // everything a lane hands its neighbour, + 36
constexpr int kRestIn0 = 28;                    // the 7/16 a pixel hands on down its column, + 28
constexpr int kRounded = 16384 + 64;            // the clamped value plus 64 with the level's top bit:
static_assert(kLevelCeiling + kRounded == 32767, "the ceiling is where the saturating add stops");
static_assert(kRounded / 128 == kRowInUse, "the level's top bit marks a row in use");
constexpr int kFirstBodyStep = 1 + laneStart(kWideBand - 1);  // every lane past its first row
constexpr int kLastBodyStep = kPanelImageRows - 2;           // and before its last
constexpr int kHandedEnd = kWideSteps + 8;

struct WideStepState {
    __m256i in0, g1, u1, x1, x2;  // shares due at the next step; 5/16 + 1/16 and 1/16 of the last step; lane 7's shares crossing
    __m256i lane2k, columnDiffuses;
};

// The step's operations on a register of 16-bit lanes, for the 256-bit
// register of a band and (AVX-512) the 512-bit one of a pair of bands.
template <class V>
V lanes16(int16_t value);
template <>
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i lanes16<__m256i>(int16_t value) { return _mm256_set1_epi16(value); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i sub16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i addSaturated16(__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i max16(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i and16(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i mulHigh16(__m256i a, __m256i b) { return _mm256_mulhi_epu16(a, b); }
template <int N>
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i shiftRight16(__m256i a) { return _mm256_srli_epi16(a, N); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i lookUpIn128(__m256i table, __m256i index) {
    return _mm256_shuffle_epi8(table, index);
}
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i nonZeroLowTable(__m256i) {
    return _mm256_setr_epi8(0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1);
}

#if PLV_PACK_512
// Both bands of the pair in one 512-bit register, the first band in the
// low half and the second, kPairLag steps behind, in the high half: the
// same operations on each half as a band's step, with the same lane moves
// inside each half. A band that is not at work (the second before its
// first step, the first after its last) runs on zeros: the second is held
// at the shares of the error 0 by its masks, and neither's columns, levels
// or handed shares are written.
struct PairState {
    __m512i in0, g1, u1, x1, x2;
    __m512i lane2k;            // the step at which each lane's row 0 comes, counted in the first band's steps
    __mmask32 columnDiffuses;  // lanes whose column hands shares on to the next
};

PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i halves(__m256i low, __m256i high) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// Lane 7 of each half moved to lane 8 of that half, every other lane 0.
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i acrossHalves(__m512i v) {
    const __m512i index = _mm512_setr_epi32(0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 23, 0, 0, 0);
    return _mm512_maskz_permutexvar_epi16(0x01000100u, index, v);
}

template <>
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i lanes16<__m512i>(int16_t value) { return _mm512_set1_epi16(value); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i add16(__m512i a, __m512i b) { return _mm512_add_epi16(a, b); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i sub16(__m512i a, __m512i b) { return _mm512_sub_epi16(a, b); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i addSaturated16(__m512i a, __m512i b) { return _mm512_adds_epi16(a, b); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i max16(__m512i a, __m512i b) { return _mm512_max_epi16(a, b); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i and16(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i mulHigh16(__m512i a, __m512i b) { return _mm512_mulhi_epu16(a, b); }
template <int N>
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i shiftRight16(__m512i a) { return _mm512_srli_epi16(a, N); }
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i lookUpIn128(__m512i table, __m512i index) {
    return _mm512_shuffle_epi8(table, index);
}
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i nonZeroLowTable(__m512i) {
    return _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1));
}
// Every lane one place up within its quarter (lanes 0, 8, 16 and 24 take 0).
PLV_PACK_TARGET PLV_KERNEL_INLINE __m512i laneUpInHalves(__m512i v) { return _mm512_bslli_epi128(v, 2); }

PLV_PACK_TARGET PLV_KERNEL_INLINE void keepRowsOnly(const PairState& s, int t, __m512i& q, __m512i& m) {
    const __m512i y = _mm512_sub_epi16(_mm512_set1_epi16(static_cast<int16_t>(t)), s.lane2k);
    const __mmask32 pixel = _mm512_cmpgt_epi16_mask(y, _mm512_set1_epi16(-1)) &
                            _mm512_cmpgt_epi16_mask(_mm512_set1_epi16(kPanelImageRows), y);
    q = _mm512_maskz_mov_epi16(pixel, q);
    const __mmask32 diffuses = _mm512_cmpgt_epi16_mask(y, _mm512_setzero_si512()) &
                               _mm512_cmpgt_epi16_mask(_mm512_set1_epi16(kPanelImageRows - 1), y) & s.columnDiffuses;
    m = _mm512_mask_blend_epi16(diffuses, _mm512_set1_epi16(64), m);
}
#endif

// A value the compiler must take as it stands: sums kept off the chain are
// not regrouped into it.
template <class V>
PLV_PACK_TARGET PLV_KERNEL_INLINE V offChain(V v) {
    __asm__("" : "+v"(v));
    return v;
}

// Rows outside the card in a masked step: no level, and no error handed on
// where nothing diffuses (the band's first and last rows and the last column).
PLV_PACK_TARGET PLV_KERNEL_INLINE void keepRowsOnly(const WideStepState& s, int t, __m256i& q, __m256i& m) {
    const __m256i y = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<int16_t>(t)), s.lane2k);
    const __m256i pixel = _mm256_and_si256(_mm256_cmpgt_epi16(y, _mm256_set1_epi16(-1)),
                                           _mm256_cmpgt_epi16(_mm256_set1_epi16(kPanelImageRows), y));
    q = _mm256_and_si256(q, pixel);
    const __m256i diffuses = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi16(y, _mm256_setzero_si256()),
                         _mm256_cmpgt_epi16(_mm256_set1_epi16(kPanelImageRows - 1), y)),
        s.columnDiffuses);
    m = _mm256_blendv_epi8(_mm256_set1_epi16(64), m, diffuses);
}

// One step of a band (or a pair of bands): the pixels' final plane values
// replace `step`, their levels (with kRowInUse) go to `level`; returns the
// shares each lane hands its neighbour, lane 15's for the next band. The
// chain from one step to the next runs add, saturating add, max, and, high
// product, add, lane move, add.
template <bool Masked, class State, class V>
PLV_PACK_TARGET PLV_KERNEL_INLINE V stepShares(State& s, int t, const V* terms, V& step, V& level) {
    const V rounded0 = lanes16<V>(kRounded);
    const V v = add16(offChain(add16(step, terms[kWideTerms + (t & 15)])), s.in0);
    step = sub16(v, terms[t & 15]);
    // clamp(v, 0, ceiling) + kRounded in two operations.
    const V rounded = max16(addSaturated16(v, rounded0), rounded0);
    V q = shiftRight16<7>(rounded);
    V m = and16(rounded, lanes16<V>(127));  // e + 64
    if (Masked) keepRowsOnly(s, t, q, m);
    level = q;
    // 1 where e < 0 and e mod 16 != 0: the table sees m's low four bits,
    // and m + 64 has its top byte bit set (table entry 0) where e >= 0.
    const V up = lookUpIn128(nonZeroLowTable(m), add16(m, lanes16<V>(64)));
    const V c7 = mulHigh16(m, lanes16<V>(7 * 4096));
    const V c3 = mulHigh16(m, lanes16<V>(3 * 4096));
    const V c5 = mulHigh16(m, lanes16<V>(5 * 4096));
    const V c1 = add16(shiftRight16<4>(m), up);
    const V g = add16(add16(c5, up), s.u1);
    const V shares = add16(c3, offChain(add16(up, s.g1)));
    s.in0 = add16(laneUpInHalves(shares), offChain(add16(add16(c7, up), s.x2)));
    // Lane 8 takes lane 7's shares kHalfLag steps later than the other
    // lanes take their neighbour's.
    static_assert(kHalfLag == 2, "the crossing shares land two steps later");
    s.x2 = s.x1;
    s.x1 = acrossHalves(shares);
    s.g1 = g;
    s.u1 = c1;
    return shares;
}

template <bool Masked>
PLV_PACK_TARGET PLV_KERNEL_INLINE void wideStep(WideStepState& s, int t, const __m256i* terms, __m256i& step,
                                               __m256i& level, int16_t* handed) {
    const __m256i shares = stepShares<Masked>(s, t, terms, step, level);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(handed + kHandedEnd - t - 7), _mm256_extracti128_si256(shares, 1));
}

constexpr int kFirstHand = 1 + laneStart(kWideBand - 1);  // the step of lane 15's first shares for row 0
static_assert(kPanelImageRows % 16 == 0, "the handed rows come in blocks of 16");

// Rows y..y+15 (y a multiple of 16) of what the next band's first column
// takes from this band's lane 15: the shares lane 15 made at step
// y + kFirstHand onwards, read back in row order without their offsets.
// Every step up to y + kFirstHand + 15 must be done. The last row's step
// lies past the band: its shares are the 5/16 and 1/16 made before it (the
// last row hands nothing on), which the caller puts in from lastG.
PLV_PACK_TARGET PLV_KERNEL_INLINE __m256i handedRows(const int16_t* handed, int y) {
    const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13,
                                             10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&handed[kHandedEnd - kFirstHand - y - 15]));
    const __m256i forward = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(back, 0x4E), reverse);
    return _mm256_sub_epi16(forward, _mm256_set1_epi16(kRestShares));
}

// Lane 15's 5/16 and 1/16 of the last row, what the next band's last row takes.
PLV_PACK_TARGET PLV_KERNEL_INLINE int16_t lastRowShares(const WideStepState& s) {
    return static_cast<int16_t>(_mm256_extract_epi16(s.g1, kWideBand - 1) - kRestG);
}

// One band's part of the pair's wavefront: its state, its columns and
// levels, and what its lane 15 hands on.
struct BandRun {
    WideStepState s;
    int16_t (*column)[kWideSteps];
    uint8_t (*level)[kLevelLength];
    bool edgeColumn;
    // What lane 15 hands to the next band's first column, one step at a
    // time: the upper half of each step's shares is stored eight lanes below
    // the last, so that lane 15 of step t lands at handed[kHandedEnd - t] and
    // no later store reaches it.
    alignas(32) int16_t handed[kHandedEnd + 16];
};

PLV_PACK_TARGET PLV_KERNEL_INLINE void startBand(BandRun& run, int x0, int16_t (*column)[kWideSteps],
                                                 uint8_t (*level)[kLevelLength]) {
    alignas(32) int16_t laneSteps[kWideBand], laneOk[kWideBand], laneRest[kWideBand];
    for (int k = 0; k < kWideBand; ++k) {
        laneSteps[k] = static_cast<int16_t>(laneStart(k));
        laneOk[k] = static_cast<int16_t>(x0 + k < kPanelColumns - 1 ? -1 : 0);
        laneRest[k] = static_cast<int16_t>(kRestIn0 + (k == 0 ? 0 : kRestShares));
    }
    WideStepState& s = run.s;
    s.lane2k = _mm256_load_si256(reinterpret_cast<const __m256i*>(laneSteps));
    s.columnDiffuses = _mm256_load_si256(reinterpret_cast<const __m256i*>(laneOk));
    // Every step before the band's first one hands on nothing: its shares
    // are those of the error 0, kept with their offsets.
    s.in0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(laneRest));
    s.g1 = _mm256_set1_epi16(kRestG);
    s.u1 = _mm256_set1_epi16(kRestC1);
    s.x1 = s.x2 = acrossHalves(_mm256_set1_epi16(kRestShares));
    run.column = column;
    run.level = level;
    run.edgeColumn = x0 + kWideBand >= kPanelColumns;
}

// Inside the body every lane is on a row that diffuses.
inline bool bodyBlock(const BandRun& run, int t0) {
    return !run.edgeColumn && t0 >= kFirstBodyStep && t0 + 15 <= kLastBodyStep;
}

PLV_PACK_TARGET PLV_KERNEL_INLINE void loadBlock(const BandRun& run, int t0, __m256i steps[16]) {
    __m256i cols[16];
    for (int k = 0; k < kWideBand; ++k) cols[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&run.column[k][t0]));
    transpose16(cols, steps);
}

// With KeepValues, the block's final plane values back in the band's columns.
template <bool KeepValues>
PLV_PACK_TARGET PLV_KERNEL_INLINE void storeValues(const BandRun& run, int t0, const __m256i steps[16]) {
    if (!KeepValues) return;
    __m256i cols[16];
    transpose16(steps, cols);
    for (int k = 0; k < kWideBand; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(&run.column[k][t0]), cols[k]);
}

// The 16 x 16 bytes of each 128-bit half transposed: byte i of out[j] is
// byte j of r[i], in both halves.
PLV_PACK_TARGET PLV_KERNEL_INLINE void transposeBytes16(const __m256i r[16], __m256i out[16]) {
    __m256i x[16], y[16], z[16];
    for (int i = 0; i < 8; ++i) {  // row pairs; columns 0-7, then 8-15
        x[i] = _mm256_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        x[i + 8] = _mm256_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h)  // row quads; y[4g + i]: quad i, columns 4g..4g+3
        for (int i = 0; i < 4; ++i) {
            y[8 * h + i] = _mm256_unpacklo_epi16(x[8 * h + 2 * i], x[8 * h + 2 * i + 1]);
            y[8 * h + 4 + i] = _mm256_unpackhi_epi16(x[8 * h + 2 * i], x[8 * h + 2 * i + 1]);
        }
    for (int g = 0; g < 4; ++g) {  // row octets: z[4g + 2o + c]: octet o, columns 4g+2c, 4g+2c+1
        for (int o = 0; o < 2; ++o) {
            z[4 * g + 2 * o] = _mm256_unpacklo_epi32(y[4 * g + 2 * o], y[4 * g + 2 * o + 1]);
            z[4 * g + 2 * o + 1] = _mm256_unpackhi_epi32(y[4 * g + 2 * o], y[4 * g + 2 * o + 1]);
        }
        for (int c = 0; c < 2; ++c) {
            out[4 * g + 2 * c] = _mm256_unpacklo_epi64(z[4 * g + c], z[4 * g + 2 + c]);
            out[4 * g + 2 * c + 1] = _mm256_unpackhi_epi64(z[4 * g + c], z[4 * g + 2 + c]);
        }
    }
}

// The levels of a block of two bands as bytes in their level columns, both
// bands turned at once (with levelB null, only the first band's are kept).
PLV_PACK_TARGET PLV_KERNEL_INLINE void storeLevels(const __m256i levelsA[16], uint8_t (*levelA)[kLevelLength], int ta,
                                                   const __m256i levelsB[16], uint8_t (*levelB)[kLevelLength], int tb) {
    __m256i bytes[16], cols[16];
    // Each half: the first band's eight lanes, then the second band's.
    for (int i = 0; i < 16; ++i) bytes[i] = _mm256_packus_epi16(levelsA[i], levelsB[i]);
    transposeBytes16(bytes, cols);
    for (int k = 0; k < 8; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&levelA[k][kLevelPad + ta]), _mm256_castsi256_si128(cols[k]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&levelA[k + 8][kLevelPad + ta]), _mm256_extracti128_si256(cols[k], 1));
        if (levelB != nullptr) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&levelB[k][kLevelPad + tb]), _mm256_castsi256_si128(cols[k + 8]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&levelB[k + 8][kLevelPad + tb]),
                             _mm256_extracti128_si256(cols[k + 8], 1));
        }
    }
}

// Sixteen steps of one band, or of two bands side by side: the two chains
// do not meet, so the processor overlaps them; each band's own steps, and
// so each pixel's sums, run in the same order as alone.
template <bool KeepValues, bool Masked>
PLV_PACK_TARGET void bandSteps(BandRun& run, int t0, const __m256i* terms) {
    __m256i steps[16], levels[16];
    loadBlock(run, t0, steps);
    WideStepState s = run.s;
    for (int i = 0; i < 16; ++i) wideStep<Masked>(s, t0 + i, terms, steps[i], levels[i], run.handed);
    run.s = s;
    storeValues<KeepValues>(run, t0, steps);
    storeLevels(levels, run.level, t0, levels, nullptr, 0);
}

template <bool KeepValues, bool MaskedA, bool MaskedB>
PLV_PACK_TARGET void bandPairSteps(BandRun& a, int ta, BandRun& b, int tb, const __m256i* terms) {
    __m256i stepsA[16], levelsA[16], stepsB[16], levelsB[16];
    loadBlock(a, ta, stepsA);
    loadBlock(b, tb, stepsB);
    WideStepState sa = a.s, sb = b.s;
    for (int i = 0; i < 16; ++i) {
        wideStep<MaskedA>(sa, ta + i, terms, stepsA[i], levelsA[i], a.handed);
        wideStep<MaskedB>(sb, tb + i, terms, stepsB[i], levelsB[i], b.handed);
    }
    a.s = sa;
    b.s = sb;
    storeValues<KeepValues>(a, ta, stepsA);
    storeValues<KeepValues>(b, tb, stepsB);
    storeLevels(levelsA, a.level, ta, levelsB, b.level, tb);
}

// The second band of a pair runs kPairLag steps behind the first: its
// first column's rows y..y+15 take what the first band's lane 15 made up
// to step y + kFirstHand + 15, all done in the first band's blocks before.
constexpr int kPairLag = 64;
static_assert(kPairLag % 16 == 0 && kPairLag >= kFirstHand + 16, "the second band's shares are made before it needs them");
constexpr int kPairBlocks = (kWideSteps + kPairLag) / 16;

// Rows y..y+15 of the shares the first band's first column takes from the
// column before.
PLV_PACK_TARGET PLV_KERNEL_INLINE void takeCarry(WideBand& band, const int16_t* carry, int y) {
    __m256i* at = reinterpret_cast<__m256i*>(&band.pair[0][0][y]);
    _mm256_storeu_si256(at, _mm256_add_epi16(_mm256_loadu_si256(at),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(carry + y))));
}

#if !PLV_PACK_512
// A block of sixteen steps of the pair: both bands side by side while both
// are at work, one alone before the second starts and after the first ends.
class PairSteps {
public:
    PairSteps(BandRun& a, BandRun& b, const __m256i* terms) : a_(a), b_(b), terms_(terms) {}

    template <bool KeepValues>
    PLV_PACK_TARGET void block(int ta, int tb, bool withA, bool withB) {
        if (withA && withB) {
            const bool bodyA = bodyBlock(a_, ta), bodyB = bodyBlock(b_, tb);
            if (bodyA && bodyB) {
                bandPairSteps<KeepValues, false, false>(a_, ta, b_, tb, terms_);
            } else if (bodyA) {
                bandPairSteps<KeepValues, false, true>(a_, ta, b_, tb, terms_);
            } else if (bodyB) {
                bandPairSteps<KeepValues, true, false>(a_, ta, b_, tb, terms_);
            } else {
                bandPairSteps<KeepValues, true, true>(a_, ta, b_, tb, terms_);
            }
        } else {
            BandRun& run = withA ? a_ : b_;
            const int t0 = withA ? ta : tb;
            if (bodyBlock(run, t0)) {
                bandSteps<KeepValues, false>(run, t0, terms_);
            } else {
                bandSteps<KeepValues, true>(run, t0, terms_);
            }
        }
    }
    // Lane 15's shares for the last row, once the band's steps are done.
    PLV_PACK_TARGET int16_t firstBandLastRow() const { return lastRowShares(a_.s); }
    PLV_PACK_TARGET int16_t secondBandLastRow() const { return lastRowShares(b_.s); }

private:
    BandRun& a_;
    BandRun& b_;
    const __m256i* terms_;
};
#else
// One step of both bands; each band's lane 15 hands its shares on while the
// band is at work.
template <bool Masked, bool WithA, bool WithB>
PLV_PACK_TARGET PLV_KERNEL_INLINE void pairStep(PairState& s, int t, const __m512i* terms, __m512i& step,
                                                __m512i& level, int16_t* handedA, int16_t* handedB) {
    const __m512i shares = stepShares<Masked>(s, t, terms, step, level);
    if (WithA)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(handedA + kHandedEnd - t - 7), _mm512_extracti32x4_epi32(shares, 1));
    if (WithB)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(handedB + kHandedEnd - (t - kPairLag) - 7),
                         _mm512_extracti32x4_epi32(shares, 3));
}

class PairSteps {
public:
    PLV_PACK_TARGET PairSteps(BandRun& a, BandRun& b, const __m256i* terms) : a_(a), b_(b) {
        for (int i = 0; i < 2 * kWideTerms; ++i) terms_[i] = halves(terms[i], terms[i]);
        s_.in0 = halves(a.s.in0, b.s.in0);
        s_.g1 = halves(a.s.g1, b.s.g1);
        s_.u1 = halves(a.s.u1, b.s.u1);
        s_.x1 = halves(a.s.x1, b.s.x1);
        s_.x2 = halves(a.s.x2, b.s.x2);
        s_.lane2k = halves(a.s.lane2k, _mm256_add_epi16(b.s.lane2k, _mm256_set1_epi16(kPairLag)));
        s_.columnDiffuses = _mm512_movepi16_mask(halves(a.s.columnDiffuses, b.s.columnDiffuses));
    }

    template <bool KeepValues>
    PLV_PACK_TARGET void block(int ta, int tb, bool withA, bool withB) {
        const bool masked = !(withA && withB && bodyBlock(a_, ta) && bodyBlock(b_, tb));
        if (withA && withB) {
            if (masked) {
                run<KeepValues, true, true, true>(ta, tb);
            } else {
                run<KeepValues, false, true, true>(ta, tb);
            }
        } else if (withA) {
            run<KeepValues, true, true, false>(ta, tb);
        } else if (bodyBlock(b_, tb)) {
            run<KeepValues, false, false, true>(ta, tb);  // the first band's half is not used
        } else {
            run<KeepValues, true, false, true>(ta, tb);
        }
        // The first band's last row hands on what its last step left.
        if (withA && ta + 16 == kWideSteps) firstLast_ = lastRowSharesOf(s_.g1, kWideBand - 1);
    }
    PLV_PACK_TARGET int16_t firstBandLastRow() const { return firstLast_; }
    PLV_PACK_TARGET int16_t secondBandLastRow() const { return lastRowSharesOf(s_.g1, 2 * kWideBand - 1); }

private:
    PLV_PACK_TARGET static int16_t lastRowSharesOf(__m512i g1, int lane) {
        alignas(64) int16_t lanes[2 * kWideBand];
        _mm512_store_si512(lanes, g1);
        return static_cast<int16_t>(lanes[lane] - kRestG);
    }

    template <bool WithA, bool WithB>
    PLV_PACK_TARGET PLV_KERNEL_INLINE void load(int ta, int tb, __m512i steps[16]) const {
        __m512i cols[16];
        for (int k = 0; k < kWideBand; ++k)
            cols[k] = halves(WithA ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&a_.column[k][ta]))
                                   : _mm256_setzero_si256(),
                             WithB ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&b_.column[k][tb]))
                                   : _mm256_setzero_si256());
        transpose16Pair(cols, steps);
    }

    template <bool KeepValues, bool WithA, bool WithB>
    PLV_PACK_TARGET PLV_KERNEL_INLINE void store(int ta, int tb, const __m512i steps[16], const __m512i levels[16]) {
        if (KeepValues) {
            __m512i cols[16];
            transpose16Pair(steps, cols);
            for (int k = 0; k < kWideBand; ++k) {
                if (WithA)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&a_.column[k][ta]), _mm512_castsi512_si256(cols[k]));
                if (WithB)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&b_.column[k][tb]),
                                        _mm512_extracti64x4_epi64(cols[k], 1));
            }
        }
        // The levels as bytes, a step of both bands to a register, turned
        // into the bands' level columns.
        __m256i bytes[16], levelColumns[16];
        for (int i = 0; i < 16; ++i) bytes[i] = _mm512_cvtepi16_epi8(levels[i]);
        transposeBytes16(bytes, levelColumns);
        for (int k = 0; k < kWideBand; ++k) {
            if (WithA)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(&a_.level[k][kLevelPad + ta]),
                                 _mm256_castsi256_si128(levelColumns[k]));
            if (WithB)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(&b_.level[k][kLevelPad + tb]),
                                 _mm256_extracti128_si256(levelColumns[k], 1));
        }
    }

    template <bool KeepValues, bool Masked, bool WithA, bool WithB>
    PLV_PACK_TARGET void run(int ta, int tb) {
        __m512i steps[16], levels[16];
        load<WithA, WithB>(ta, tb, steps);
        PairState s = s_;
        for (int i = 0; i < 16; ++i)
            pairStep<Masked, WithA, WithB>(s, ta + i, terms_, steps[i], levels[i], a_.handed, b_.handed);
        s_ = s;
        store<KeepValues, WithA, WithB>(ta, tb, steps, levels);
    }

public:
    // Sixteen steps of two pairs whose four bands are all inside their
    // bodies, side by side: the two chains do not meet, so the processor
    // overlaps them; each band's steps run in the same order as alone.
    template <bool KeepValues>
    PLV_PACK_TARGET void bodyBlocksWith(int tx, PairSteps& y, int ty) {
        PairSteps& x = *this;
        __m512i stepsX[16], levelsX[16], stepsY[16], levelsY[16];
        x.load<true, true>(tx, tx - kPairLag, stepsX);
        y.load<true, true>(ty, ty - kPairLag, stepsY);
        PairState sx = x.s_, sy = y.s_;
        for (int i = 0; i < 16; ++i) {
            pairStep<false, true, true>(sx, tx + i, x.terms_, stepsX[i], levelsX[i], x.a_.handed, x.b_.handed);
            pairStep<false, true, true>(sy, ty + i, y.terms_, stepsY[i], levelsY[i], y.a_.handed, y.b_.handed);
        }
        x.s_ = sx;
        y.s_ = sy;
        x.store<KeepValues, true, true>(tx, tx - kPairLag, stepsX, levelsX);
        y.store<KeepValues, true, true>(ty, ty - kPairLag, stepsY, levelsY);
    }
    // Both bands at work and inside their bodies.
    bool inBody(int ta, int tb) const {
        return ta < kWideSteps && tb >= 0 && bodyBlock(a_, ta) && bodyBlock(b_, tb);
    }

private:
    BandRun& a_;
    BandRun& b_;
    __m512i terms_[2 * kWideTerms];
    PairState s_;
    int16_t firstLast_ = 0;
};
#endif

// A chain of pairs: pair i + 1 runs kChainLag steps behind pair i, its
// first band kPairLag steps behind pair i's second, as that band behind the
// first of its pair.
constexpr int kChainLag = 2 * kPairLag;

template <std::size_t... I>
PLV_PACK_TARGET std::array<PairSteps, sizeof...(I)> chainSteps(BandRun* runs, const __m256i* terms,
                                                               std::index_sequence<I...>) {
    return {{PairSteps(runs[2 * I], runs[2 * I + 1], terms)...}};
}

// Band `to`'s first column takes rows t..t+15 of what band `from`'s lane 15
// hands on (all made by the steps before), the last row from lastRow.
PLV_PACK_TARGET PLV_KERNEL_INLINE void handOn(const BandRun& from, BandRun& to, int t, int16_t lastRow) {
    __m256i* at = reinterpret_cast<__m256i*>(&to.column[0][t]);
    __m256i handed = handedRows(from.handed, t);
    if (t + 16 == kPanelImageRows) handed = _mm256_insert_epi16(handed, lastRow, kWideBand - 1);
    _mm256_storeu_si256(at, _mm256_add_epi16(_mm256_loadu_si256(at), handed));
}

// Quantises the bands of Pairs pairs from x0 on (x0 a multiple of 32)
// through the wavefront, each band behind the one before. carry holds the
// shares the first band's first column takes from the column before and
// receives those of the next chain's first column. With KeepValues the
// pixels' final plane values replace the bands' columns. Each band's own
// steps, and so each pixel's sums, run in the same order whatever the
// chain.
//
// With a link (Linked), the chain is one of several on their own threads:
// the carry comes in from link->carryIn a block of rows at a time, as the
// chain before publishes it, and goes out to link->carryOut as soon as each
// block of rows is final (with writeHints, its lines asked for ahead).
template <bool KeepValues, bool Linked, int Pairs>
PLV_PACK_TARGET_HINTS void quantizeBandChain(int x0, const __m256i* terms, int16_t* carry, WideBand* bands,
                                             const GroupLink* link, bool writeHints) {
    if (!Linked)
        for (int y = 0; y < kPanelImageRows; y += 16) takeCarry(bands[0], carry, y);
    int rowsSeen = 0, rowsFetched = 0;
    BandRun runs[2 * Pairs];
    for (int i = 0; i < 2 * Pairs; ++i)
        startBand(runs[i], x0 + kWideBand * i, bands[i / 2].pair[i % 2], bands[i / 2].level[i % 2]);
    std::array<PairSteps, Pairs> pairs = chainSteps(runs, terms, std::make_index_sequence<Pairs>());
    const BandRun& last = runs[2 * Pairs - 1];
    constexpr int kLastLag = kPairLag + (Pairs - 1) * kChainLag;  // of the last band behind the first
    constexpr int kChainBlocks = (kWideSteps + kLastLag) / 16;
    for (int j = 0; j < kChainBlocks; ++j) {
        const int t0 = 16 * j, tLast = t0 - kLastLag;
        if (Linked && writeHints) {
            // The lines this block publishes, last read by the next chain's
            // core: asked for now, they are ours by the end of the block,
            // and the stores into them do not hold up the ones behind.
            prefetchForWrite(link->carryOut + (tLast >= kFirstHand ? (tLast - kFirstHand) / 16 * 16 : 0));
            prefetchForWrite(link->rowsOut);
        }
        if (Linked && t0 < kPanelImageRows) {
            // The first band's first column, rows t0..t0+15. The counter and
            // the carry are written on another core: each look at them
            // costs a trip between the caches, so the counter is read again
            // only when the rows seen are used up, and the rows it announces
            // are fetched at once, ahead of their blocks.
            if (rowsSeen < t0 + 16) {
                rowsSeen = waitForProgress(*link->rowsIn, t0 + 16);
                for (; rowsFetched < rowsSeen; rowsFetched += 32)
                    _mm_prefetch(reinterpret_cast<const char*>(link->carryIn + rowsFetched), _MM_HINT_T0);
            }
            takeCarry(bands[0], link->carryIn, t0);
        }
        for (int i = 0; i < Pairs; ++i) {
            const int ta = t0 - kChainLag * i, tb = ta - kPairLag;
            const bool withA = ta >= 0 && ta < kWideSteps, withB = tb >= 0 && tb < kWideSteps;
            if (!withA && !withB) continue;
            BandRun& a = runs[2 * i];
            BandRun& b = runs[2 * i + 1];
            // The first band takes the pair before's second band's shares,
            // the second band the first band's, for the rows of this block.
            if (i > 0 && withA && ta < kPanelImageRows) handOn(runs[2 * i - 1], a, ta, pairs[i - 1].secondBandLastRow());
            if (withB && tb < kPanelImageRows) handOn(a, b, tb, pairs[i].firstBandLastRow());
        }
        bool overlapped = false;
        if constexpr (Pairs == 2) {
            overlapped = pairs[0].inBody(t0, t0 - kPairLag) && pairs[1].inBody(t0 - kChainLag, t0 - kChainLag - kPairLag);
            if (overlapped) pairs[0].template bodyBlocksWith<KeepValues>(t0, pairs[1], t0 - kChainLag);
        }
        for (int i = 0; i < Pairs && !overlapped; ++i) {
            const int ta = t0 - kChainLag * i, tb = ta - kPairLag;
            const bool withA = ta >= 0 && ta < kWideSteps, withB = tb >= 0 && tb < kWideSteps;
            if (withA || withB) pairs[i].template block<KeepValues>(ta, tb, withA, withB);
        }
        // Rows y..y+15 of what the next chain takes are made by step
        // y + kFirstHand + 15: with this block's steps up to tLast + 15 done,
        // one more block of rows is final at every block.
        const int handedY = tLast >= kFirstHand ? (tLast - kFirstHand) / 16 * 16 : -1;
        if (Linked && tLast >= 0 && handedY >= 0 && handedY + 16 < kPanelImageRows) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(link->carryOut + handedY), handedRows(last.handed, handedY));
            link->rowsOut->store(handedY + 16, std::memory_order_release);
        }
    }
    int16_t* out = Linked ? link->carryOut : carry;
    for (int y = Linked ? kPanelImageRows - 16 : 0; y < kPanelImageRows; y += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y), handedRows(last.handed, y));
    out[kPanelImageRows - 1] = pairs[Pairs - 1].secondBandLastRow();
    if (Linked) link->rowsOut->store(kPanelImageRows, std::memory_order_release);
}

#if PLV_PACK_512
// The plane's rows x0..x0+31 into the columns of two bands, each column k
// starting at step laneStart(k): a row of the pair is one 512-bit register.
PLV_PACK_TARGET void readBandPair(const int16_t* plane, int stride, int x0, WideBand& band) {
    for (int y0 = 0; y0 < kPanelImageRows; y0 += 16) {
        __m512i rows[16], cols[16];
        for (int i = 0; i < 16; ++i)
            rows[i] = _mm512_loadu_si512(plane + static_cast<std::ptrdiff_t>(y0 + i) * stride + x0);
        transpose16Pair(rows, cols);
        for (int k = 0; k < kWideBand; ++k) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&band.pair[0][k][y0 + laneStart(k)]),
                                _mm512_castsi512_si256(cols[k]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&band.pair[1][k][y0 + laneStart(k)]),
                                _mm512_extracti64x4_epi64(cols[k], 1));
        }
    }
}

// The final values of two bands back into the plane's rows.
PLV_PACK_TARGET void writeBandPair(int16_t* plane, int stride, int x0, const WideBand& band) {
    for (int y0 = 0; y0 < kPanelImageRows; y0 += 16) {
        __m512i rows[16], cols[16];
        for (int k = 0; k < kWideBand; ++k)
            cols[k] = _mm512_inserti64x4(
                _mm512_castsi256_si512(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&band.pair[0][k][y0 + laneStart(k)]))),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&band.pair[1][k][y0 + laneStart(k)])), 1);
        transpose16Pair(cols, rows);
        for (int i = 0; i < 16; ++i)
            _mm512_storeu_si512(plane + static_cast<std::ptrdiff_t>(y0 + i) * stride + x0, rows[i]);
    }
}
#else
PLV_PACK_TARGET void readBandPair(const int16_t* plane, int stride, int x0, WideBand& band) {
    for (int y0 = 0; y0 < kPanelImageRows; y0 += 16) {
        for (int b = 0; b < 2; ++b) {
            __m256i rows[16], cols[16];
            for (int i = 0; i < 16; ++i)
                rows[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                    plane + static_cast<std::ptrdiff_t>(y0 + i) * stride + x0 + kWideBand * b));
            transpose16(rows, cols);
            for (int k = 0; k < kWideBand; ++k)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(&band.pair[b][k][y0 + laneStart(k)]), cols[k]);
        }
    }
}

// The final values of two bands back into the plane's rows.
PLV_PACK_TARGET void writeBandPair(int16_t* plane, int stride, int x0, const WideBand& band) {
    for (int y0 = 0; y0 < kPanelImageRows; y0 += 16) {
        for (int b = 0; b < 2; ++b) {
            __m256i rows[16], cols[16];
            for (int k = 0; k < kWideBand; ++k)
                cols[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&band.pair[b][k][y0 + laneStart(k)]));
            transpose16(cols, rows);
            for (int i = 0; i < 16; ++i)
                _mm256_storeu_si256(
                    reinterpret_cast<__m256i*>(plane + static_cast<std::ptrdiff_t>(y0 + i) * stride + x0 + kWideBand * b),
                    rows[i]);
        }
    }
}
#endif

// The dots of one sub-plane for 32 shifted rows: bit `Bit` of each row's
// level moved to the top of its byte (kRowInUse for the every-pixel plane).
template <int Bit>
PLV_PACK_TARGET PLV_KERNEL_INLINE uint32_t wideUnitBits(__m256i rows) {
    constexpr int shift = levelBitToTop(Bit);
    return static_cast<uint32_t>(_mm256_movemask_epi8(shift == 0 ? rows : _mm256_slli_epi16(rows, shift)));
}

// The units of a sub-plane record run in pairs: the even unit of each pair
// holds one of the first kEvenGroups groups of 16 rows (after the load value
// and the empty units), the odd unit one of the later groups.
constexpr int kEvenGroups = kEvenUnitRows / 16;                     // groups 0..17, units 12, 14, .., 46
constexpr int kLeadPairs = kSubPlaneBytes / 4 - kEvenGroups;  // pairs 0..5: load value or empty, then group 18..23
constexpr int kPairedGroup = kEvenGroups + kLeadPairs;      // group 24 shares the pair of group 0
static_assert(kPairedGroup + kEvenGroups == kDotGroups, "every group has its pair");

// The bits of the eight sub-planes for 32 shifted rows: rows a..a+15 in the
// low 16 bits, rows b..b+15 in the high 16 bits, each unit's rows from its
// most significant bit.
struct SubPlaneBits {
    uint32_t bits[kSubPlanes];
};

template <std::size_t... P>
PLV_PACK_TARGET PLV_KERNEL_INLINE SubPlaneBits wideUnitBitsOfSubPlanes(__m256i rows, std::index_sequence<P...>) {
    return {{wideUnitBits<kSubPlaneLevelBit[P]>(rows)...}};
}

PLV_PACK_TARGET PLV_KERNEL_INLINE SubPlaneBits subPlaneBits(const uint8_t* a, const uint8_t* b) {
    // Within each unit byte the rows run from the most significant bit.
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                             0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i rows = _mm256_shuffle_epi8(
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b), reinterpret_cast<const __m128i*>(a)), reverse);
    return wideUnitBitsOfSubPlanes(rows, std::make_index_sequence<kSubPlanes>());
}

inline void storePair(uint8_t* at, uint32_t units) { std::memcpy(at, &units, 4); }  // x86: low unit first

#if PLV_PACK_512
// The bits of the eight sub-planes for 64 shifted rows, rows from the most
// significant bit of each unit byte: bit b of mask p is row b of the rows
// `order` arranges.
struct SubPlaneBits64 {
    uint64_t bits[kSubPlanes];
};

template <std::size_t... P>
PLV_PACK_TARGET PLV_KERNEL_INLINE SubPlaneBits64 testSubPlanes(__m512i rows, __mmask64 rowsOfUse,
                                                               std::index_sequence<P...>) {
    return {{static_cast<uint64_t>(_mm512_mask_test_epi8_mask(
        rowsOfUse, rows, _mm512_set1_epi8(static_cast<char>(kSubPlaneLevelBit[P] == 0 ? kRowInUse : kSubPlaneLevelBit[P]))))...}};
}

// A line record from one band column's levels (index kLevelPad + y + laneStart(k)
// holds row y): two unit pairs of every sub-plane in one store.
PLV_PACK_TARGET void packLineWide(const uint8_t* levels, int shift, uint8_t* record, const LoadTable& loads) {
    uint64_t counters[kSubPlanes] = {};
    const uint8_t* rows = levels - shift;  // shifted row 0
    // Lanes: groups g and g + 1 (the even units of two pairs) from the
    // first 32 bytes, groups g + kPairedGroup and the next from the other
    // 32; in each lane the rows of a byte run from its most significant bit.
    alignas(64) static constexpr uint8_t kPairedOrder[64] = {
        7,  6,  5,  4,  3,  2,  1,  0,  15, 14, 13, 12, 11, 10, 9,  8,  71, 70, 69, 68, 67, 66,
        65, 64, 79, 78, 77, 76, 75, 74, 73, 72, 23, 22, 21, 20, 19, 18, 17, 16, 31, 30, 29, 28,
        27, 26, 25, 24, 87, 86, 85, 84, 83, 82, 81, 80, 95, 94, 93, 92, 91, 90, 89, 88};
    const __m512i paired = _mm512_load_si512(kPairedOrder);
    constexpr std::size_t kPairBytes = 8;  // two unit pairs
    static_assert(kEvenGroups % 2 == 0, "the even groups go two at a time");
    for (int g = 0; g < kEvenGroups; g += 2) {
        const __m512i low = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + 16 * g)));
        const __m512i high = _mm512_castsi256_si512(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + 16 * (g + kPairedGroup))));
        const SubPlaneBits64 s = testSubPlanes(_mm512_permutex2var_epi8(low, paired, high), ~__mmask64{0},
                                               std::make_index_sequence<kSubPlanes>());
        uint8_t* at = record + groupOffset(16 * g);
        for (int p = 0; p < kSubPlanes; ++p) {
            std::memcpy(at + kSubPlaneBytes * p, &s.bits[p], kPairBytes);
            counters[p] += static_cast<uint64_t>(_mm_popcnt_u64(s.bits[p]));
        }
    }
    // The lead pairs: an empty unit (the first one the load value's) and
    // one of groups 18 to 23: 64 rows, then 32.
    alignas(64) static constexpr uint8_t kReversedEights[64] = {
        7,  6,  5,  4,  3,  2,  1,  0,  15, 14, 13, 12, 11, 10, 9,  8,  23, 22, 21, 20, 19, 18,
        17, 16, 31, 30, 29, 28, 27, 26, 25, 24, 39, 38, 37, 36, 35, 34, 33, 32, 47, 46, 45, 44,
        43, 42, 41, 40, 55, 54, 53, 52, 51, 50, 49, 48, 63, 62, 61, 60, 59, 58, 57, 56};
    const __m512i reversed = _mm512_load_si512(kReversedEights);
    constexpr uint64_t kOddUnits = 0xFFFF0000FFFF0000u;
    static_assert(kLeadPairs == 6, "the lead groups are 64 rows and 32");
    const SubPlaneBits64 first = testSubPlanes(
        _mm512_permutexvar_epi8(reversed, _mm512_loadu_si512(rows + 16 * kEvenGroups)), ~__mmask64{0},
        std::make_index_sequence<kSubPlanes>());
    const SubPlaneBits64 last = testSubPlanes(
        _mm512_permutexvar_epi8(reversed, _mm512_castsi256_si512(_mm256_loadu_si256(
                                              reinterpret_cast<const __m256i*>(rows + 16 * (kEvenGroups + 4))))),
        __mmask64{0xFFFFFFFFu}, std::make_index_sequence<kSubPlanes>());
    for (int p = 0; p < kSubPlanes; ++p) {
        uint8_t* at = record + kSubPlaneBytes * p;
        // Each in a store of its own: gathered in memory first, they would
        // be read back wider than they were written.
        const uint64_t units0 = _pdep_u64(first.bits[p], kOddUnits), units1 = _pdep_u64(first.bits[p] >> 32, kOddUnits),
                       units2 = _pdep_u64(last.bits[p], kOddUnits);
        std::memcpy(at, &units0, 8);
        std::memcpy(at + 8, &units1, 8);
        std::memcpy(at + 16, &units2, 8);
        counters[p] += static_cast<uint64_t>(_mm_popcnt_u64(first.bits[p]) + _mm_popcnt_u64(last.bits[p]));
    }
    for (int p = 0; p < kSubPlanes; ++p) storeLoadValue(record, p, loads.value[counters[p]]);
}
#else
// A line record from one band column's levels (index kLevelPad + y + laneStart(k)
// holds row y): each unit pair of every sub-plane in one store.
PLV_PACK_TARGET void packLineWide(const uint8_t* levels, int shift, uint8_t* record, const LoadTable& loads) {
    uint32_t counters[kSubPlanes] = {};
    const uint8_t* rows = levels - shift;  // shifted row 0
    for (int g = 0; g < kEvenGroups; ++g) {
        const SubPlaneBits s = subPlaneBits(rows + 16 * g, rows + 16 * (g + kPairedGroup));
        uint8_t* at = record + groupOffset(16 * g);
        for (int p = 0; p < kSubPlanes; ++p) {
            storePair(at + kSubPlaneBytes * p, s.bits[p]);
            counters[p] += static_cast<uint32_t>(_mm_popcnt_u32(s.bits[p]));
        }
    }
    // The lead pairs: an empty unit (the first one the load value's) and
    // one of groups 18 to 23, two groups at a time.
    for (int j = 0; j < kLeadPairs; j += 2) {
        const SubPlaneBits s = subPlaneBits(rows + 16 * (kEvenGroups + j), rows + 16 * (kEvenGroups + j + 1));
        uint8_t* at = record + 4 * j;
        for (int p = 0; p < kSubPlanes; ++p) {
            storePair(at + kSubPlaneBytes * p, s.bits[p] << 16);
            storePair(at + kSubPlaneBytes * p + 4, s.bits[p] & 0xFFFF0000u);
            counters[p] += static_cast<uint32_t>(_mm_popcnt_u32(s.bits[p]));
        }
    }
    for (int p = 0; p < kSubPlanes; ++p) storeLoadValue(record, p, loads.value[counters[p]]);
}
#endif

// The bands of a chain from the plane's columns to their line records
// (and, for a caller that gets the plane back, their final values to the
// plane).
template <bool Linked, int Pairs>
PLV_PACK_TARGET_HINTS void packBandChain(int16_t* plane, int stride, uint8_t* panel, int shift,
                                         const LoadTable& loads, PlaneAfter after, int x1, const __m256i* terms,
                                         int16_t* carry, WideBand* bands, const GroupLink* link, bool writeHints) {
    for (int i = 0; i < Pairs; ++i) readBandPair(plane, stride, x1 + 2 * kWideBand * i, bands[i]);
    // The final values are turned back into columns only for a caller
    // that gets the plane back (below).
    if (after == PlaneAfter::Diffused) {
        quantizeBandChain<true, Linked, Pairs>(x1, terms, carry, bands, link, writeHints);
    } else {
        quantizeBandChain<false, Linked, Pairs>(x1, terms, carry, bands, link, writeHints);
    }
    // The chain's line records, from the last column's down: on several
    // threads their cache lines were last written on other cores, so each
    // is asked for two records ahead of its stores.
    uint8_t* const records = panel + static_cast<std::ptrdiff_t>(kLineBytes) * (kPanelColumns - 1 - x1);
    constexpr int kAhead = 2;
    constexpr int kRecords = 2 * kWideBand * Pairs;
    const bool hints = Linked && writeHints;
    if (hints)
        for (int i = 0; i < kAhead; ++i) prefetchRecordForWrite(records - static_cast<std::ptrdiff_t>(kLineBytes) * i);
    for (int i = 0; i < kRecords; ++i) {
        if (hints && i + kAhead < kRecords)
            prefetchRecordForWrite(records - static_cast<std::ptrdiff_t>(kLineBytes) * (i + kAhead));
        const int k = i % kWideBand;
        packLineWide(bands[i / (2 * kWideBand)].level[i / kWideBand % 2][k] + kLevelPad + laneStart(k), shift,
                     records - static_cast<std::ptrdiff_t>(kLineBytes) * i, loads);
    }
    // Later bands never read these columns again (their shares arrive
    // through the carry), so only a caller that wants the plane gets it.
    if (after == PlaneAfter::Diffused)
        for (int i = 0; i < Pairs; ++i) writeBandPair(plane, stride, x1 + 2 * kWideBand * i, bands[i]);
}

// A band's steps outside its column's rows, and the level pads, as the
// wavefront wants them: zero. Everything else is written before it is read.
void clearBandPads(WideBand& band) {
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k < kWideBand; ++k) {
            int16_t* column = band.pair[b][k];
            std::fill(column, column + laneStart(k), int16_t{0});
            std::fill(column + laneStart(k) + kPanelImageRows, column + kWideSteps, int16_t{0});
            uint8_t* level = band.level[b][k];
            std::fill(level, level + kLevelPad, uint8_t{0});
            std::fill(level + kLevelPad + kWideSteps, level + kLevelLength, uint8_t{0});
        }
}

// How the bands of a panel are chained. On one thread the AVX-512 form
// runs two pairs as one chain: their two registers' chains of operations
// overlap. The AVX2 form's two bands already fill its sixteen registers.
// On several threads chain c + 1 starts on its first rows once chain c has
// made them, on the next free thread: a pair some eight blocks of steps
// behind the pair before, a chain of two pairs sixteen. The AVX-512 form
// chains two pairs on up to four threads (the two chains of operations
// overlap on each core); more threads work more chains at once with one
// pair to a chain.
constexpr int kPairs = kPanelColumns / (2 * kWideBand);
static_assert(kPanelColumns % (2 * kWideBand) == 0, "the bands come in pairs");
constexpr int kAloneChainPairs = PLV_PACK_512 ? 2 : 1;
static_assert(kPairs % kAloneChainPairs == 0, "the pairs make whole chains");
int chainPairsOn(const WorkerPool& pool) { return PLV_PACK_512 && pool.threads() <= 4 ? 2 : 1; }

// The scratch: on one thread the carry from chain to chain, then the
// chain's bands; on several, the bands of one chain for each thread that
// claims chains (chains c and c + threads may run at once, each on its
// own thread's bands).
constexpr std::size_t kCarryBytes =
    (sizeof(int16_t) * kPanelImageRows + kScratchAlignment - 1) / kScratchAlignment * kScratchAlignment;
static_assert(alignof(WideBand) <= kScratchAlignment && sizeof(WideBand) % kScratchAlignment == 0,
              "bands follow each other aligned");
// The threads' bands a page apart: the prefetchers that run ahead of one
// thread's stores past the end of its bands would otherwise take lines
// from the next thread's.
constexpr std::size_t kSlotGap = 4096;
std::size_t slotBytes(int chainPairs) {
    return (sizeof(WideBand) * static_cast<std::size_t>(chainPairs) + 2 * kSlotGap - 1) / kSlotGap * kSlotGap;
}

}  // namespace

std::size_t PLV_PACK_SCRATCH(const WorkerPool* pool) {
    if (pool == nullptr) return kCarryBytes + sizeof(WideBand) * kAloneChainPairs;
    const int chainPairs = chainPairsOn(*pool);
    return slotBytes(chainPairs) * static_cast<std::size_t>(bandSlots(*pool, kPairs / chainPairs));
}

void PLV_PACK_ENTRY(int16_t* plane, int stride, uint8_t* panel, int32_t noise, int shift, const LoadTable& loads,
                   PlaneAfter after, WorkerPool* pool, uint8_t* scratch) {
    // The noise of lane k at step t: column k of the table (bands start at
    // multiples of 16), row (t - laneStart(k)) mod 16; then the same less the
    // offset the lane's shares arrive with.
    alignas(32) int16_t terms[2 * kWideTerms][kWideBand];
    for (int t = 0; t < kWideTerms; ++t)
        for (int k = 0; k < kWideBand; ++k) {
            const uint16_t term = ditherTerm(k, (t - laneStart(k)) & 15, noise);
            terms[t][k] = static_cast<int16_t>(term);
            terms[kWideTerms + t][k] = static_cast<int16_t>(term - kRestIn0 - (k == 0 ? 0 : kRestShares));
        }
    const __m256i* bandTerms = reinterpret_cast<const __m256i*>(terms);
    if (pool != nullptr) {
        const bool hints = writeHintsAvailable();

        const auto packChains = [&](auto chainPairs) {
            constexpr int kChainPairs = decltype(chainPairs)::value;
            forEachLinkedGroup(*pool, kPairs / kChainPairs, [&](int c, int slot, const GroupLink& link) {
                WideBand* const bands = reinterpret_cast<WideBand*>(
                    scratch + static_cast<std::ptrdiff_t>(slotBytes(kChainPairs)) * slot);
                for (int i = 0; i < kChainPairs; ++i) clearBandPads(*new (bands + i) WideBand);
                packBandChain<true, kChainPairs>(plane, stride, panel, shift, loads, after,
                                                 2 * kWideBand * kChainPairs * c, bandTerms, nullptr, bands, &link,
                                                 hints);
            });
        };
        if (chainPairsOn(*pool) == 2) {
            packChains(std::integral_constant<int, PLV_PACK_512 ? 2 : 1>());
        } else {
            packChains(std::integral_constant<int, 1>());
        }
        return;
    }
    int16_t* const carry = reinterpret_cast<int16_t*>(scratch);
    std::fill_n(carry, kPanelImageRows, int16_t{0});
    // Steps outside a column's rows read and leave zeros; the level pads
    // stay 0 from chain to chain.
    WideBand* const bands = reinterpret_cast<WideBand*>(scratch + kCarryBytes);
    for (int i = 0; i < kAloneChainPairs; ++i) clearBandPads(*new (bands + i) WideBand);
    for (int p = 0; p < kPairs; p += kAloneChainPairs)
        packBandChain<false, kAloneChainPairs>(plane, stride, panel, shift, loads, after, 2 * kWideBand * p, bandTerms,
                                               carry, bands, nullptr, false);
}

}  // namespace packing
}  // namespace plv
