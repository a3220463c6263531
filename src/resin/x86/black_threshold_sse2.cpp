// The threshold map's SSE2 counting: sixteen window centres, or sixteen
// byte counts, to a register. The walk over the map is the shared one of
// black_threshold_model.h; only these pieces differ from the portable form.
#include "resin/black_threshold_model.h"

#if PLV_SSE2_FORMS
#include <emmintrin.h>

namespace plv {
namespace threshold {

namespace {

// The largest of eight signed 16-bit lanes, in every lane.
inline __m128i everyLaneMax(__m128i m) {
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_max_epi16(
        m, _mm_shufflelo_epi16(_mm_shufflehi_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
}

struct Sse2Counting {
    static void markDarkCentres(const uint8_t* centres, int windows, uint64_t* bits) {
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
        if (whole * 64 < windows) markDarkCentresPortable(centres + 64 * whole, windows - 64 * whole, bits + whole);
    }

    // `counts` is 16-byte aligned (the window group's own array).
    template <int N>
    static void slide(int16_t* counts, const uint8_t* entering, const uint8_t* leaving) {
        static_assert(N % 16 == 0, "whole vectors of byte counts");
        const __m128i zero = _mm_setzero_si128();
        for (int b = 0; b < N; b += 16) {
            __m128i* lo = reinterpret_cast<__m128i*>(counts + b);
            __m128i* hi = reinterpret_cast<__m128i*>(counts + b + 8);
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + b));
            __m128i l = zero;
            if (leaving != nullptr) l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + b));
            *lo = _mm_sub_epi16(_mm_add_epi16(*lo, _mm_unpacklo_epi8(e, zero)), _mm_unpacklo_epi8(l, zero));
            *hi = _mm_sub_epi16(_mm_add_epi16(*hi, _mm_unpackhi_epi8(e, zero)), _mm_unpackhi_epi8(l, zero));
        }
    }

    // Over two vectors of eight counts; counts of at most 256 are exact in
    // signed 16-bit lanes.
    static DarkStatistics largestAndTotal(const int16_t* h) {
        const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(h));
        const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(h + 8));
        __m128i sum = _mm_madd_epi16(_mm_add_epi16(lo, hi), _mm_set1_epi16(1));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
        const int m1 = static_cast<int16_t>(_mm_cvtsi128_si32(everyLaneMax(_mm_max_epi16(lo, hi))));
        return {m1, _mm_cvtsi128_si32(sum)};
    }

    static int secondLargest(const int16_t* h, int m1) {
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
};

}  // namespace

void thresholdRowsSse2(const uint8_t* grey, int width, int height, int firstRow, int endRow, uint8_t* map,
                       void* scratch, bool sieve) {
    thresholdRows<Sse2Counting>(grey, width, height, firstRow, endRow, map, scratch, sieve);
}

}  // namespace threshold
}  // namespace plv

#endif  // PLV_SSE2_FORMS
