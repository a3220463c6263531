// The dark block maps' AVX2 form: a block row's bytes in registers, their
// dark bytes summed per colour byte.
#include <cstddef>
#include <cstdint>

#include "pipeline/wrinkle.h"

#if PLV_X86_FORMS
#include <immintrin.h>

namespace plv {

namespace {

// Masks of the bytes i of a vector with i mod 3 = r, one per r.
struct ColourSelect {
    alignas(32) uint8_t bytes[kWrinkleColourBytes][32];
};
constexpr ColourSelect makeColourSelect() {
    ColourSelect s{};
    for (int r = 0; r < kWrinkleColourBytes; ++r)
        for (int i = 0; i < 32; ++i) s.bytes[r][i] = i % kWrinkleColourBytes == r ? 0xFF : 0;
    return s;
}
constexpr ColourSelect kColourSelect = makeColourSelect();

// How far ahead of a block row the vector form asks for the image: two
// blocks (the 96 bytes of a block row span two cache lines at most).
constexpr std::uintptr_t kDarkPrefetchAhead = 2 * kWrinkleBlockRowBytes;

}  // namespace

// The same counts, a block row (96 bytes) in three vectors a step. The
// per-position counts stay at most 32; the three vectors' bytes of one
// colour byte add to at most 96 before the byte sums, still in a byte.
PLV_TARGET_AVX2 void countDarkAvx2(const uint8_t* block, std::size_t stride, uint8_t lastDark,
                                   int count[kWrinkleColourBytes]) {
    const __m256i last = _mm256_set1_epi8(static_cast<char>(lastDark));
    __m256i dark[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int r = 0; r < kWrinkleBlockSize; ++r) {
        const uint8_t* row = block + static_cast<std::size_t>(r) * stride;
        // The block two to the right, row by row: the 32 rows of a block are
        // 32 streams at once, more than the processor follows on its own.
        // A prefetch never faults, so the last blocks may ask past the card
        // (the address is formed as an integer).
        const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(row) + kDarkPrefetchAhead;
        _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
        for (int k = 0; k < 3; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32 * k));
            // v <= lastDark exactly where min(v, lastDark) is v: all ones,
            // that is -1, added by subtracting.
            dark[k] = _mm256_sub_epi8(dark[k], _mm256_cmpeq_epi8(_mm256_min_epu8(v, last), v));
        }
    }
    for (int c = 0; c < kWrinkleColourBytes; ++c) {
        // Byte i of vector k is colour byte (32k + i) mod 3, that is, since
        // 32 is 2 mod 3, byte c of the pixel where i mod 3 is (c + k) mod 3.
        __m256i sum = _mm256_setzero_si256();
        for (int k = 0; k < 3; ++k) {
            const uint8_t* select = kColourSelect.bytes[(c + k) % kWrinkleColourBytes];
            sum = _mm256_add_epi8(sum, _mm256_and_si256(dark[k], _mm256_load_si256(reinterpret_cast<const __m256i*>(select))));
        }
        const __m256i sums = _mm256_sad_epu8(sum, _mm256_setzero_si256());
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        count[c] = _mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half)));
    }
}

}  // namespace plv

#endif  // PLV_X86_FORMS
