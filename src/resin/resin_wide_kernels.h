// How the fast resin steps get their 256-bit copies: a body written once as
// an always-inlined function, wrapped twice, once for the portable target
// and once compiled for 256-bit vectors, chosen when the ceiling and the
// processor allow AVX2.
#ifndef PLVRASTER_RESIN_RESIN_WIDE_KERNELS_H
#define PLVRASTER_RESIN_RESIN_WIDE_KERNELS_H

#include "engine/kernel_form.h"
#include "resin/resin_planes.h"

// Defines `name##Portable` and, where built in, `name##Wide` with the
// parameter list `params`, both running `body` on the arguments `args`.
#if PLV_X86_FORMS
#define PLV_RESIN_VARIANTS(ret, name, body, params, args) \
    ret name##Portable params { return body args; }      \
    PLV_TARGET_AVX2 ret name##Wide params { return body args; }
#define PLV_RESIN_CALL(ceiling, name, args) \
    (::plv::resinPlaneForm(ceiling) == ::plv::KernelForm::Avx2 ? name##Wide args : name##Portable args)
// The variant as a function pointer, chosen once for many calls.
#define PLV_RESIN_PICK(ceiling, name) \
    (::plv::resinPlaneForm(ceiling) == ::plv::KernelForm::Avx2 ? name##Wide : name##Portable)
#else
#define PLV_RESIN_VARIANTS(ret, name, body, params, args) \
    ret name##Portable params { return body args; }
#define PLV_RESIN_CALL(ceiling, name, args) ((void)(ceiling), name##Portable args)
#define PLV_RESIN_PICK(ceiling, name) ((void)(ceiling), name##Portable)
#endif

#endif  // PLVRASTER_RESIN_RESIN_WIDE_KERNELS_H
