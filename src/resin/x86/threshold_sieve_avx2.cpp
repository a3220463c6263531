// The row sieve of the threshold map. On dark photographs most windows
// are decided by their dark counts alone: with m1 and m2 the two largest
// counts of the levels 0..15, a window whose rest is not below m1 + m2 is
// never flat black, and one that is flat unless the tones 16..63 weigh
// against it is flat black when m1 is above five times their total
// (which is at least m3). For a dense row the sieve works this out for
// every window at once; the window-by-window form judges only the windows
// left between, taking their dark counts from here.
//
// Every column keeps, for each dark level, its count over the 16 rows
// under the windows (at most 16, a byte), the count of its light pixels
// and of its tones 16..63; the counts of the 32 columns of a vector sit
// side by side, one array per level. A window's counts are the sum of 16
// neighbouring column counts, formed in four doubling steps with byte
// additions that saturate at 255. Only the last step can reach 256 (one
// level over the whole window, or none dark): then m1 reads 255 with
// m2 = 0 and a total of 256, and 256 < 2 x 255 passes as 256 < 2 x 256
// does, with no tones to weigh against it either way. A window with a
// dark centre has at most 255 light pixels or tones, which are exact. So
// the sieve decides every window as the counts do.
#include "resin/threshold_sieve.h"

#include <cstring>

#include "engine/kernel_form.h"
#include "resin/mask_kernels.h"

#if PLV_X86_FORMS
#include <immintrin.h>
#endif

namespace plv {

namespace {

// The arrays, one byte per column or window each: the column counts of
// every dark level, of the light pixels (16 and above) and of the tones
// 16..63; two arrays of partial window sums; the largest dark count of
// every window and the second largest; and the window counts of every
// dark level, of the light pixels and of the tones 16..63.
constexpr int kLevels = kThresholdDarkLevels;
constexpr int kLightArray = kLevels;
constexpr int kUpperArray = kLevels + 1;
constexpr int kFirstStage = kLevels + 2;
constexpr int kLargest = kLevels + 4;
constexpr int kSecond = kLevels + 5;
constexpr int kLevelSums = kLevels + 6;
constexpr int kLightSums = kLevelSums + kLevels;
constexpr int kUpperSums = kLightSums + 1;
constexpr int kArrays = kUpperSums + 1;
constexpr int kSaturated = 255;
constexpr std::size_t kVector = 32;
// Beyond the last vector of columns: zeros that the shifted loads of the
// window sums may read.
constexpr std::size_t kMargin = 2 * kVector;
// No count was ever made.
constexpr int kNoRows = -2 * kThresholdWindow;

std::size_t arrayBytes(int width) {
    return (static_cast<std::size_t>(width) + kVector - 1) / kVector * kVector + kMargin;
}

}  // namespace

bool ThresholdSieve::built() { return PLV_X86_FORMS != 0; }

std::size_t ThresholdSieve::bytes(int width) { return arrayBytes(width) * kArrays; }

std::size_t ThresholdSieve::words(int width) { return arrayBytes(width) / 64 + 1; }

ThresholdSieve::ThresholdSieve(const uint8_t* grey, int width, uint8_t* scratch)
    : grey_(grey),
      width_(static_cast<std::size_t>(width)),
      stride_(arrayBytes(width)),
      arrays_(scratch),
      top_(kNoRows) {
    std::memset(arrays_, 0, bytes(width));
}

#if PLV_X86_FORMS

namespace {

// One row enters the column counts of the columns [x, x + 32), and, when
// `Leaves`, one leaves them.
template <bool Leaves>
PLV_TARGET_AVX2 void stepColumns(uint8_t* arrays, std::size_t stride, const uint8_t* leaving,
                                 const uint8_t* entering, std::size_t x) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entering + x));
    const __m256i fifteen = _mm256_set1_epi8(15);
    // All ones where a pixel is dark (below 16).
    const __m256i darkIn = _mm256_cmpeq_epi8(_mm256_min_epu8(in, fifteen), in);
    __m256i out = _mm256_setzero_si256();
    __m256i darkOut = _mm256_setzero_si256();
    if (Leaves) {
        out = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(leaving + x));
        darkOut = _mm256_cmpeq_epi8(_mm256_min_epu8(out, fifteen), out);
    }
    for (int b = 0; b < kLevels; ++b) {
        __m256i* counts = reinterpret_cast<__m256i*>(arrays + static_cast<std::size_t>(b) * stride + x);
        const __m256i level = _mm256_set1_epi8(static_cast<char>(b));
        // A match is all ones (-1): subtracting it counts the pixel in.
        __m256i c = _mm256_sub_epi8(_mm256_loadu_si256(counts), _mm256_cmpeq_epi8(in, level));
        if (Leaves) c = _mm256_add_epi8(c, _mm256_cmpeq_epi8(out, level));
        _mm256_storeu_si256(counts, c);
    }
    // A light pixel adds 1 + (dark mask) = 1, a dark one 0.
    __m256i* light = reinterpret_cast<__m256i*>(arrays + static_cast<std::size_t>(kLightArray) * stride + x);
    __m256i l = _mm256_loadu_si256(light);
    if (Leaves)
        l = _mm256_sub_epi8(_mm256_add_epi8(l, darkIn), darkOut);
    else
        l = _mm256_add_epi8(l, _mm256_add_epi8(darkIn, _mm256_set1_epi8(1)));
    _mm256_storeu_si256(light, l);
    // The tones 16..63: the two top bits clear, and not dark.
    static_assert(kThresholdJudgedLevels == 64, "the tones end where the two top bits begin");
    const __m256i topBits = _mm256_set1_epi8(static_cast<char>(0xC0));
    const __m256i zero = _mm256_setzero_si256();
    __m256i* upper = reinterpret_cast<__m256i*>(arrays + static_cast<std::size_t>(kUpperArray) * stride + x);
    __m256i u = _mm256_sub_epi8(_mm256_loadu_si256(upper),
                                _mm256_andnot_si256(darkIn, _mm256_cmpeq_epi8(_mm256_and_si256(in, topBits), zero)));
    if (Leaves)
        u = _mm256_add_epi8(u, _mm256_andnot_si256(darkOut, _mm256_cmpeq_epi8(_mm256_and_si256(out, topBits), zero)));
    _mm256_storeu_si256(upper, u);
}

// The columns past the last whole vector, one pixel at a time.
void stepColumn(uint8_t* arrays, std::size_t stride, const uint8_t* leaving, const uint8_t* entering,
                std::size_t x) {
    auto count = [&](uint8_t v, int by) {
        auto add = [&](int array) {
            uint8_t& c = arrays[static_cast<std::size_t>(array) * stride + x];
            c = static_cast<uint8_t>(c + by);
        };
        add(v < kLevels ? v : kLightArray);
        if (v >= kLevels && v < kThresholdJudgedLevels) add(kUpperArray);
    };
    count(entering[x], 1);
    if (leaving != nullptr) count(leaving[x], -1);
}

template <bool Leaves>
PLV_TARGET_AVX2 void stepRow(uint8_t* arrays, std::size_t stride, std::size_t width, const uint8_t* leaving,
                             const uint8_t* entering) {
    std::size_t x = 0;
    for (; x + kVector <= width; x += kVector) stepColumns<Leaves>(arrays, stride, leaving, entering, x);
    for (; x < width; ++x) stepColumn(arrays, stride, Leaves ? leaving : nullptr, entering, x);
}

// to[x] = from[x] + from[x + shift], saturating, over the columns that
// carry counts; the margin stays zero.
PLV_TARGET_AVX2 void pairSums(const uint8_t* from, uint8_t* to, std::size_t columns, std::size_t shift) {
    for (std::size_t x = 0; x < columns; x += kVector) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x + shift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x), _mm256_adds_epu8(a, b));
    }
}

// The window sums of one array of column counts, into `sums`, by way of
// the two arrays of partial sums.
PLV_TARGET_AVX2 void windowSums(const uint8_t* counts, uint8_t* first, uint8_t* second, uint8_t* sums,
                                std::size_t columns) {
    pairSums(counts, first, columns, 1);
    pairSums(first, second, columns, 2);
    pairSums(second, first, columns, 4);
    pairSums(first, sums, columns, 8);
}

PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bytes 0..7 (half 0) or 8..15 (half 1) of each 128-bit lane as 16-bit
// lanes.
PLV_TARGET_AVX2 PLV_KERNEL_INLINE __m256i widen(__m256i v, int half) {
    const __m256i zero = _mm256_setzero_si256();
    return half == 0 ? _mm256_unpacklo_epi8(v, zero) : _mm256_unpackhi_epi8(v, zero);
}

// True when the bytes [0, columns) are all zero.
PLV_TARGET_AVX2 bool allZero(const uint8_t* p, std::size_t columns) {
    __m256i any = _mm256_setzero_si256();
    for (std::size_t x = 0; x < columns; x += kVector) any = _mm256_or_si256(any, load(p + x));
    return _mm256_testz_si256(any, any) != 0;
}

PLV_TARGET_AVX2 void sieveWindows(uint8_t* arrays, std::size_t stride, std::size_t columns, uint64_t* none,
                                  uint64_t* black, std::size_t words) {
    uint8_t* first = arrays + static_cast<std::size_t>(kFirstStage) * stride;
    uint8_t* second = first + stride;
    uint8_t* largest = arrays + static_cast<std::size_t>(kLargest) * stride;
    uint8_t* next = arrays + static_cast<std::size_t>(kSecond) * stride;
    auto array = [&](int a) { return arrays + static_cast<std::size_t>(a) * stride; };
    // The two largest dark counts of every window: a count equal to the
    // largest so far becomes the second, so a tie gives m2 = m1.
    bool started = false;
    for (int b = 0; b < kLevels; ++b) {
        uint8_t* sums = array(kLevelSums + b);
        if (allZero(array(b), columns)) {
            // A level no column holds: its window counts are 0, which
            // changes neither of the two largest.
            std::memset(sums, 0, columns);
            continue;
        }
        windowSums(array(b), first, second, sums, columns);
        for (std::size_t x = 0; x < columns; x += kVector) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x));
            __m256i* m1 = reinterpret_cast<__m256i*>(largest + x);
            __m256i* m2 = reinterpret_cast<__m256i*>(next + x);
            if (!started) {
                _mm256_storeu_si256(m1, v);
                _mm256_storeu_si256(m2, _mm256_setzero_si256());
                continue;
            }
            const __m256i was = _mm256_loadu_si256(m1);
            _mm256_storeu_si256(m2, _mm256_max_epu8(_mm256_loadu_si256(m2), _mm256_min_epu8(was, v)));
            _mm256_storeu_si256(m1, _mm256_max_epu8(was, v));
        }
        started = true;
    }
    if (!started) {
        std::memset(largest, 0, columns);
        std::memset(next, 0, columns);
    }
    windowSums(array(kLightArray), first, second, array(kLightSums), columns);
    windowSums(array(kUpperArray), first, second, array(kUpperSums), columns);
    std::memset(none, 0, words * sizeof(uint64_t));
    std::memset(black, 0, words * sizeof(uint64_t));
    const uint8_t* lightSums = array(kLightSums);
    const uint8_t* upperSums = array(kUpperSums);
    const __m256i windowPixels = _mm256_set1_epi16(kThresholdWindow * kThresholdWindow);
    const __m256i five = _mm256_set1_epi16(5);
    for (std::size_t x = 0; x < columns; x += kVector) {
        const __m256i m1 = load(largest + x);
        const __m256i m2 = load(next + x);
        const __m256i light = load(lightSums + x);
        const __m256i upper = load(upperSums + x);
        // In 16-bit lanes, half a vector at a time (within each 128-bit
        // lane, as the pack below undoes it).
        __m256i passes[2];
        __m256i blacks[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i a = widen(m1, half);
            const __m256i pair = _mm256_add_epi16(a, widen(m2, half));
            const __m256i total = _mm256_sub_epi16(windowPixels, widen(light, half));
            // rest < m1 + m2, that is total < 2 (m1 + m2)
            passes[half] = _mm256_cmpgt_epi16(_mm256_add_epi16(pair, pair), total);
            // m1 > 5 x (tones 16..63) >= 5 x m3
            blacks[half] = _mm256_and_si256(passes[half], _mm256_cmpgt_epi16(a, _mm256_mullo_epi16(widen(upper, half), five)));
        }
        const __m256i pass = _mm256_packs_epi16(passes[0], passes[1]);
        const uint32_t fails = ~static_cast<uint32_t>(_mm256_movemask_epi8(pass));
        const uint32_t flat = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(blacks[0], blacks[1])));
        none[x / 64] |= static_cast<uint64_t>(fails) << (x % 64);
        black[x / 64] |= static_cast<uint64_t>(flat) << (x % 64);
    }
}

}  // namespace

void ThresholdSieve::bringTo(int r) {
    if (top_ == r) return;
    const uint8_t* row = grey_;
    if (top_ >= 0 && r > top_ && r - top_ < kThresholdWindow) {
        for (int t = top_; t < r; ++t)
            stepRow<true>(arrays_, stride_, width_, row + static_cast<std::size_t>(t) * width_,
                          row + static_cast<std::size_t>(t + kThresholdWindow) * width_);
    } else {
        for (int a = 0; a <= kUpperArray; ++a) std::memset(arrays_ + static_cast<std::size_t>(a) * stride_, 0, width_);
        for (int t = r; t < r + kThresholdWindow; ++t)
            stepRow<false>(arrays_, stride_, width_, nullptr, row + static_cast<std::size_t>(t) * width_);
    }
    top_ = r;
}

void ThresholdSieve::sieveRow(int r, uint64_t* none, uint64_t* black) {
    bringTo(r);
    // Whole vectors over the columns that carry counts; the margin of
    // zeros covers the shifted loads.
    const std::size_t columns = stride_ - kMargin;
    sieveWindows(arrays_, stride_, columns, none, black, words(static_cast<int>(width_)));
}

#else

void ThresholdSieve::bringTo(int r) { top_ = r; }

void ThresholdSieve::sieveRow(int r, uint64_t* none, uint64_t* black) {
    // Never called where the sieve is not available: decide nothing.
    bringTo(r);
    std::memset(none, 0, words(static_cast<int>(width_)) * sizeof(uint64_t));
    std::memset(black, 0, words(static_cast<int>(width_)) * sizeof(uint64_t));
}

#endif

int ThresholdSieve::windowCounts(int c, int16_t* levels) const {
    const std::size_t x = static_cast<std::size_t>(c);
    auto at = [&](int a) { return arrays_[static_cast<std::size_t>(a) * stride_ + x]; };
    int sum = 0;
    int saturated = -1;
    for (int b = 0; b < kLevels; ++b) {
        const int v = at(kLevelSums + b);
        levels[b] = static_cast<int16_t>(v);
        sum += v;
        if (v == kSaturated) saturated = b;
    }
    // A level of 255 or more leaves at most one other pixel, so the light
    // count is exact and the level holds what the others leave.
    if (saturated >= 0)
        levels[saturated] = static_cast<int16_t>(kThresholdWindow * kThresholdWindow - at(kLightSums) - (sum - kSaturated));
    return at(kUpperSums);
}

}  // namespace plv
