// The halftone's AVX2 form: 32 pixels a step, their darkness compared
// with the row's limits without a division; the row's tail by the
// portable form.
#include <cstring>

#include "mono/halftone_kernels.h"

#if PLV_X86_FORMS
#include <immintrin.h>

namespace plv {
namespace mono {

namespace {

// Vector form: 32 pixels (96 bytes) a step. Each 128-bit lane takes four
// pixels, shuffled to green, red, blue, 0 and weighed by 59, 30, 11, 0 in
// byte products (59 G + 30 R is at most 22695, so the 16-bit pair sums
// never saturate); the pairs' sum is s, at most 25500, exact in 16 bits.
// The integer sums are the plain form's, so the decisions are too.
//
// The eight four-pixel groups are placed so that after the sums and the
// pack, mask byte m holds pixel 8 (m / 8) + 7 - m mod 8: the byte signs
// gathered by movemask are then the output bytes, leftmost pixel in the
// high bit. A lane's group is read by one 16-byte load; the last group of
// the step (pixels 28..31) loads from 4 bytes earlier, so that no load
// reaches past the step's 96 bytes.
struct DitherShuffles {
    __m256i take[4];  // by register: which bytes of its two loads feed it
    __m256i weights;
};

// Pixel offsets of the groups in the low and high lanes of registers 0..3.
constexpr int kGroupLow[4] = {4, 0, 12, 8};
constexpr int kGroupHigh[4] = {20, 16, 28, 24};
constexpr int kLastGroup = 28;

// Where a group's 16-byte load starts, relative to its first pixel's byte.
constexpr int loadShift(int group) { return group == kLastGroup ? -4 : 0; }

PLV_TARGET_AVX2 DitherShuffles ditherShuffles() {
    DitherShuffles d;
    alignas(32) int8_t m[32];
    for (int r = 0; r < 4; ++r) {
        for (int lane = 0; lane < 2; ++lane) {
            const int shift = loadShift(lane ? kGroupHigh[r] : kGroupLow[r]);
            // Pixels of the group right to left, as the pack wants them.
            for (int i = 0; i < 4; ++i) {
                const int pixel = 3 - i;
                int8_t* o = m + 16 * lane + 4 * i;
                o[0] = static_cast<int8_t>(3 * pixel + 1 - shift);  // green
                o[1] = static_cast<int8_t>(3 * pixel + 2 - shift);  // red
                o[2] = static_cast<int8_t>(3 * pixel - shift);      // blue
                o[3] = -128;
            }
        }
        d.take[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
    }
    for (int i = 0; i < 32; i += 4) {
        m[i] = 59;
        m[i + 1] = 30;
        m[i + 2] = 11;
        m[i + 3] = 0;
    }
    d.weights = _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
    return d;
}

PLV_TARGET_AVX2 inline __m256i groupSums(const DitherShuffles& d, int r, const uint8_t* step) {
    const __m128i low = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(step + 3 * kGroupLow[r] + loadShift(kGroupLow[r])));
    const __m128i high = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(step + 3 * kGroupHigh[r] + loadShift(kGroupHigh[r])));
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, d.take[r]), d.weights);
}

}  // namespace

PLV_TARGET_AVX2 void ditherRowsAvx2(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width,
                                    int rows) {
    const DitherShuffles d = ditherShuffles();
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = image + static_cast<std::size_t>(inStride) * y;
        uint8_t* out = output + static_cast<std::size_t>(outStride) * y;
        int limit[8];
        rowLimits(y, limit);
        // In the 16-bit sums, lane i is a pixel with x mod 8 = 7 - i mod 8.
        alignas(32) int16_t lanes[16];
        for (int i = 0; i < 16; ++i) lanes[i] = static_cast<int16_t>(limit[7 - i % 8]);
        const __m256i limits = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const uint8_t* step = in + 3 * static_cast<std::size_t>(x);
            const __m256i s01 = _mm256_hadd_epi16(groupSums(d, 0, step), groupSums(d, 1, step));
            const __m256i s23 = _mm256_hadd_epi16(groupSums(d, 2, step), groupSums(d, 3, step));
            const __m256i white =
                _mm256_packs_epi16(_mm256_cmpgt_epi16(s01, limits), _mm256_cmpgt_epi16(s23, limits));
            const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(white));
            // Byte j of the word is pixels 8j .. 8j + 7, stored in memory order.
            const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                      static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
            std::memcpy(out + x / 8, bytes, 4);
        }
        ditherRowTail(in, out, x, width, limit);
    }
}

}  // namespace mono
}  // namespace plv

#endif  // PLV_X86_FORMS
