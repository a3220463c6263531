// Which vector forms of the panel stages this build and this processor
// offer. Every stage has a portable form; the wider forms are compiled for
// x86 with GCC-compatible compilers and chosen at run time, never when the
// build asks for the portable forms only (PLVRASTER_PORTABLE).
#ifndef PLVRASTER_PIPELINE_STAGE_SIMD_H
#define PLVRASTER_PIPELINE_STAGE_SIMD_H

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(PLVRASTER_PORTABLE)
#define PLV_STAGE_AVX2 1
#define PLV_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#else
#define PLV_STAGE_AVX2 0
#define PLV_TARGET_AVX2
#endif

#if defined(__GNUC__)
#define PLV_STAGE_INLINE inline __attribute__((always_inline))
#else
#define PLV_STAGE_INLINE inline
#endif

namespace plv {

// True when the caller allows the wider form and the processor has AVX2
// (and the population count that comes with it).
inline bool useAvx2(bool allowSimd) {
#if PLV_STAGE_AVX2
    __builtin_cpu_init();
    return allowSimd && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    (void)allowSimd;
    return false;
#endif
}

}  // namespace plv

#endif  // PLVRASTER_PIPELINE_STAGE_SIMD_H
