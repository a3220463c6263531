// How the fast resin steps get their 256-bit copies: a body written once as
// an always-inlined function, wrapped twice, once for the portable target
// and once compiled for 256-bit vectors, chosen when the processor has them.
#ifndef PLVRASTER_RESIN_RESIN_WIDE_KERNELS_H
#define PLVRASTER_RESIN_RESIN_WIDE_KERNELS_H

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(PLVRASTER_PORTABLE)
#define PLV_RESIN_WIDE 1
#define PLV_RESIN_WIDE_TARGET __attribute__((target("avx2")))
#else
#define PLV_RESIN_WIDE 0
#define PLV_RESIN_WIDE_TARGET
#endif

#if defined(__GNUC__)
#define PLV_RESIN_INLINE inline __attribute__((always_inline))
#else
#define PLV_RESIN_INLINE inline
#endif

namespace plv {

// True when the wide copies may run: asked for, built in and supported.
inline bool useWideResinKernels(bool allowWide) {
#if PLV_RESIN_WIDE
    if (!allowWide) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    (void)allowWide;
    return false;
#endif
}

}  // namespace plv

// Defines `name##Portable` and, where built in, `name##Wide` with the
// parameter list `params`, both running `body` on the arguments `args`.
#if PLV_RESIN_WIDE
#define PLV_RESIN_VARIANTS(ret, name, body, params, args) \
    ret name##Portable params { return body args; }      \
    PLV_RESIN_WIDE_TARGET ret name##Wide params { return body args; }
#define PLV_RESIN_CALL(allowWide, name, args) \
    (::plv::useWideResinKernels(allowWide) ? name##Wide args : name##Portable args)
// The variant as a function pointer, chosen once for many calls.
#define PLV_RESIN_PICK(allowWide, name) (::plv::useWideResinKernels(allowWide) ? name##Wide : name##Portable)
#else
#define PLV_RESIN_VARIANTS(ret, name, body, params, args) \
    ret name##Portable params { return body args; }
#define PLV_RESIN_CALL(allowWide, name, args) ((void)(allowWide), name##Portable args)
#define PLV_RESIN_PICK(allowWide, name) ((void)(allowWide), name##Portable)
#endif

#endif  // PLVRASTER_RESIN_RESIN_WIDE_KERNELS_H
