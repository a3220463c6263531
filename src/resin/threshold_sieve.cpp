// The row sieve of the threshold map. A window whose dark total is four
// times its largest dark count or more is never flat black: with m1 the
// largest and m2 the second largest count, the rest is at least
// total - 2 x m1 >= total / 2 >= 2 x m1 >= m1 + m2. On dark photographs
// most windows end there, so for a dense row the sieve works this out for
// every window at once and the window-by-window form judges only the
// windows it lets through.
//
// Every column keeps, for each dark level, its count over the 16 rows
// under the windows (at most 16, a byte), and the count of its lighter
// pixels; the counts of the 32 columns of a vector sit side by side, one
// array per level. A window's counts are the sum of 16 neighbouring
// column counts, formed in four doubling steps with byte additions that
// saturate at 255. Only the last step can reach 256 (one level over the
// whole window): then m1 reads 255, and the test below rejects neither
// 255 nor 256 (four times either is far above any total). A light count
// of 255 or 256 leaves a dark total of at most 1, which a centre of its
// own, m1 = 1, never rejects either way. So every window that the sieve
// rejects, the count rejects.
#include "resin/threshold_sieve.h"

#include <cstring>

#include "pipeline/stage_simd.h"
#include "resin/mask_kernels.h"

#if PLV_STAGE_AVX2
#include <immintrin.h>
#endif

namespace plv {

namespace {

constexpr int kLevels = kThresholdDarkLevels;  // one array of column counts per dark level
constexpr int kLightArray = kLevels;           // then the light pixels of every column
constexpr int kFirstStage = kLevels + 1;       // two arrays of partial window sums
constexpr int kLargest = kLevels + 3;          // the largest dark count of every window
constexpr int kArrays = kLevels + 4;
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

bool ThresholdSieve::available() { return PLV_STAGE_AVX2 != 0 && useAvx2(true); }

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

#if PLV_STAGE_AVX2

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
}

// The columns past the last whole vector, one pixel at a time.
void stepColumn(uint8_t* arrays, std::size_t stride, const uint8_t* leaving, const uint8_t* entering,
                std::size_t x) {
    auto count = [&](uint8_t v, int by) {
        const int array = v < kLevels ? v : kLightArray;
        uint8_t& c = arrays[static_cast<std::size_t>(array) * stride + x];
        c = static_cast<uint8_t>(c + by);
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

// The window sums of one array of column counts: ends in `first`, the
// array kFirstStage (a sum of 8 columns, at most 128) and the last pair
// still to add.
PLV_TARGET_AVX2 void eightColumnSums(const uint8_t* counts, uint8_t* first, uint8_t* second, std::size_t columns) {
    pairSums(counts, first, columns, 1);
    pairSums(first, second, columns, 2);
    pairSums(second, first, columns, 4);
}

PLV_TARGET_AVX2 void sieveWindows(uint8_t* arrays, std::size_t stride, std::size_t columns, uint64_t* rejected,
                                  std::size_t words) {
    uint8_t* first = arrays + static_cast<std::size_t>(kFirstStage) * stride;
    uint8_t* second = first + stride;
    uint8_t* largest = arrays + static_cast<std::size_t>(kLargest) * stride;
    for (int b = 0; b < kLevels; ++b) {
        eightColumnSums(arrays + static_cast<std::size_t>(b) * stride, first, second, columns);
        for (std::size_t x = 0; x < columns; x += kVector) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + x));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + x + 8));
            const __m256i window = _mm256_adds_epu8(a, c);
            __m256i* m = reinterpret_cast<__m256i*>(largest + x);
            _mm256_storeu_si256(m, b == 0 ? window : _mm256_max_epu8(_mm256_loadu_si256(m), window));
        }
    }
    eightColumnSums(arrays + static_cast<std::size_t>(kLightArray) * stride, first, second, columns);
    std::memset(rejected, 0, words * sizeof(uint64_t));
    const __m256i sixtyFour = _mm256_set1_epi8(64);
    for (std::size_t x = 0; x < columns; x += kVector) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(largest + x));
        const __m256i light = _mm256_adds_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + x)),
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + x + 8)));
        // total >= 4 m1 with total = 256 - light: light <= 256 - 4 m1.
        // For m1 up to 64 that limit is the byte 0 - 4 m1; a larger m1
        // is never rejected.
        const __m256i q2 = _mm256_add_epi8(q, q);
        const __m256i limit = _mm256_sub_epi8(_mm256_setzero_si256(), _mm256_add_epi8(q2, q2));
        const __m256i small = _mm256_cmpeq_epi8(_mm256_min_epu8(q, sixtyFour), q);
        const __m256i within = _mm256_cmpeq_epi8(_mm256_min_epu8(light, limit), light);
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(small, within)));
        rejected[x / 64] |= static_cast<uint64_t>(bits) << (x % 64);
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
        for (int a = 0; a <= kLightArray; ++a) std::memset(arrays_ + static_cast<std::size_t>(a) * stride_, 0, width_);
        for (int t = r; t < r + kThresholdWindow; ++t)
            stepRow<false>(arrays_, stride_, width_, nullptr, row + static_cast<std::size_t>(t) * width_);
    }
    top_ = r;
}

void ThresholdSieve::sieveRow(int r, uint64_t* rejected) {
    bringTo(r);
    // Whole vectors over the columns that carry counts; the margin of
    // zeros covers the shifted loads.
    const std::size_t columns = stride_ - kMargin;
    sieveWindows(arrays_, stride_, columns, rejected, words(static_cast<int>(width_)));
}

#else

void ThresholdSieve::bringTo(int r) { top_ = r; }

void ThresholdSieve::sieveRow(int r, uint64_t* rejected) {
    // Never called where the sieve is not available: reject nothing.
    bringTo(r);
    std::memset(rejected, 0, words(static_cast<int>(width_)) * sizeof(uint64_t));
}

#endif

}  // namespace plv
