// The code detection's AVX2 steps for bar codes: the bilevel plane of a
// colour card sixteen pixels a step, and the start pixels of a row 32 at
// a time.
#include <cstddef>
#include <cstdint>

#include "resin/code_detect.h"
#include "resin/mask_bits.h"

#if PLV_X86_FORMS
#include <immintrin.h>

namespace plv {
namespace codes {

namespace {

// 0xFF for each of the 32 bytes from p that is 0.
PLV_KERNEL_INLINE PLV_TARGET_AVX2 __m256i lightBytes(const uint8_t* p) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_setzero_si256());
}

}  // namespace

// Marks the start pixels of a row (`up` the row above) 32 at a time from
// column 1 in `band` with `bit`; returns the first column it did not look at.
PLV_TARGET_AVX2 int markStartsAvx2(const uint8_t* row, const uint8_t* up, int W, uint64_t* band, uint64_t bit) {
    int x = 1;
    for (; x + 32 <= W - 1; x += 32) {
        const __m256i around =
            _mm256_and_si256(lightBytes(row + x - 1), _mm256_and_si256(lightBytes(up + x), lightBytes(up + x - 1)));
        auto start = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(lightBytes(row + x), around)));
        for (; start != 0; start &= start - 1) band[x + lowestSetBit(start)] |= bit;
    }
    return x;
}

// Sixteen colour pixels a step: each byte of the stream ORed with the two
// after it, so that byte 3j holds the top bit of pixel j's three bytes
// together; those bytes gathered, and the pixel dark where that bit is
// clear. Returns how many pixels it made.
PLV_TARGET_AVX2 std::size_t colourBilevelAvx2(const uint8_t* image, std::size_t pixels, uint8_t* bilevel) {
    const __m128i fromA = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i fromB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i fromC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i one = _mm_set1_epi8(1);
    std::size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const uint8_t* p = image + 3 * i;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i orA = _mm_or_si128(a, _mm_or_si128(_mm_alignr_epi8(b, a, 1), _mm_alignr_epi8(b, a, 2)));
        const __m128i orB = _mm_or_si128(b, _mm_or_si128(_mm_alignr_epi8(c, b, 1), _mm_alignr_epi8(c, b, 2)));
        // Byte 13 of c is the last one gathered; its two followers are c's own.
        const __m128i orC = _mm_or_si128(c, _mm_or_si128(_mm_srli_si128(c, 1), _mm_srli_si128(c, 2)));
        const __m128i light = _mm_or_si128(_mm_shuffle_epi8(orA, fromA),
                                           _mm_or_si128(_mm_shuffle_epi8(orB, fromB), _mm_shuffle_epi8(orC, fromC)));
        // A byte below 128 is at or above 0 as a signed byte.
        const __m128i dark = _mm_and_si128(_mm_cmpgt_epi8(light, _mm_set1_epi8(-1)), one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bilevel + i), dark);
    }
    return i;
}

}  // namespace codes
}  // namespace plv

#endif  // PLV_X86_FORMS
