// The two-dimensional code search's texture sweep with its AVX2 row
// packer, the whole sweep compiled for AVX2 so that its bit counts are one
// instruction each.
#include "resin/texture_sweep.h"

#if PLV_X86_FORMS
#include <immintrin.h>

namespace plv {
namespace codes {

namespace {

// The same, 32 bytes a step; the last part word by the portable form.
PLV_TARGET_AVX2 void packBitRowAvx2(const uint8_t* p, int w, uint64_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; 64 * i + 64 <= w; ++i) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * i));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * i + 32));
        const uint32_t lightLo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
        const uint32_t lightHi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)));
        out[i] = ~((static_cast<uint64_t>(lightHi) << 32) | lightLo);
    }
    packBitRow(p, w, out, i);
}

struct Avx2Packing {
    static void pack(const uint8_t* p, int w, uint64_t* out) { packBitRowAvx2(p, w, out); }
};

}  // namespace

template <bool kStopAtNoise>
PLV_TARGET_AVX2 int textureSweepAvx2(const uint8_t* b, int W, int r0, int c0, int n, int w, int32_t* histogram) {
    return textureSweep<kStopAtNoise, Avx2Packing>(b, W, r0, c0, n, w, histogram);
}

template int textureSweepAvx2<true>(const uint8_t* b, int W, int r0, int c0, int n, int w, int32_t* histogram);
template int textureSweepAvx2<false>(const uint8_t* b, int W, int r0, int c0, int n, int w, int32_t* histogram);

}  // namespace codes
}  // namespace plv

#endif  // PLV_X86_FORMS
