// What the AVX-512 kernel files share. GCC 12's AVX-512 intrinsics fill
// the unused operand of their masked builtins with a value that is its
// own initialiser, which -Wuninitialized reports at every use inlined into
// the file (the value never reaches a result: the mask takes every lane). The warning is off for the rest of the file that
// includes this, which keeps such files to vector kernels whose scalar
// setup is plain.
#ifndef PLVRASTER_ENGINE_AVX512_INTRINSICS_H
#define PLVRASTER_ENGINE_AVX512_INTRINSICS_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstddef>
#include <cstdint>

#include "engine/kernel_form.h"

#if PLV_X86_FORMS
#include <immintrin.h>
#endif

namespace plv {

// The mask of the first `count` lanes of 64 (none for a count of 0 or
// less, all from 64 on): the bytes a last, partial step may touch.
inline uint64_t firstLanes(std::ptrdiff_t count) {
    if (count <= 0) return 0;
    return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

#if PLV_X86_FORMS
// The 192 bytes of 64 three-byte pixels at p in three registers, only the
// first `readable` of them read (the rest 0).
PLV_TARGET_AVX512 PLV_KERNEL_INLINE void loadPartialStep(const uint8_t* p, std::ptrdiff_t readable, __m512i bytes[3]) {
    for (int r = 0; r < 3; ++r)
        bytes[r] = _mm512_maskz_loadu_epi8(static_cast<__mmask64>(firstLanes(readable - 64 * r)), p + 64 * r);
}

// One output byte for each of `pixels` three-byte pixels, 64 a step:
// out[i ..] = step(bytes of the step's pixels in three registers). The
// last, partial step reads only its pixels' bytes and writes only their
// outputs. `step` is a functor whose call operator is PLV_TARGET_AVX512.
template <typename Step>
PLV_TARGET_AVX512 PLV_KERNEL_INLINE void threeBytePixelSteps(const uint8_t* image, std::size_t pixels, uint8_t* out,
                                                             const Step& step) {
    constexpr std::size_t kStep = 64;
    std::size_t i = 0;
    for (; i + kStep <= pixels; i += kStep) {
        const uint8_t* p = image + 3 * i;
        _mm512_storeu_si512(out + i, step(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64), _mm512_loadu_si512(p + 128)));
    }
    if (i < pixels) {
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(pixels - i);
        __m512i bytes[3];
        loadPartialStep(image + 3 * i, 3 * n, bytes);
        _mm512_mask_storeu_epi8(out + i, static_cast<__mmask64>(firstLanes(n)), step(bytes[0], bytes[1], bytes[2]));
    }
}
#endif

}  // namespace plv

#endif  // PLVRASTER_ENGINE_AVX512_INTRINSICS_H
