// How the fast resin steps get their 256-bit copies, chosen when the
// ceiling and the processor allow AVX2.
#ifndef PLVRASTER_RESIN_RESIN_WIDE_KERNELS_H
#define PLVRASTER_RESIN_RESIN_WIDE_KERNELS_H

#include "engine/kernel_form.h"
#include "resin/resin_planes.h"

// A step's body is written once as an always-inlined function; the stage
// file makes `name##Portable` of it (PLV_RESIN_PORTABLE_FORM), an x86/ file
// `name##Wide`, the same body compiled for AVX2 (PLV_RESIN_WIDE_FORM), and
// both see the declarations of PLV_RESIN_DECLARE_FORMS. `params` is the
// parameter list, `args` the arguments passed to `body`.
#define PLV_RESIN_PORTABLE_FORM(ret, name, body, params, args) \
    ret name##Portable params { return body args; }
#define PLV_RESIN_WIDE_FORM(ret, name, body, params, args) \
    PLV_TARGET_AVX2 ret name##Wide params { return body args; }
// Steps with a copy for the AVX-512 level too (`name##Widest`).
#define PLV_RESIN_WIDEST_FORM(ret, name, body, params, args) \
    PLV_TARGET_AVX512 ret name##Widest params { return body args; }
#if PLV_X86_FORMS
#define PLV_RESIN_DECLARE_FORMS(ret, name, body, params, args) \
    ret name##Portable params;                                 \
    PLV_TARGET_AVX2 ret name##Wide params;
#define PLV_RESIN_DECLARE_WIDEST_FORMS(ret, name, body, params, args) \
    PLV_RESIN_DECLARE_FORMS(ret, name, body, params, args)            \
    PLV_TARGET_AVX512 ret name##Widest params;
// A step with all three copies under `form` (KernelForm::Avx512, Avx2 or
// any other for the portable one).
#define PLV_RESIN_CALL_WIDEST(form, name, args)                          \
    ((form) == ::plv::KernelForm::Avx512 ? name##Widest args             \
     : (form) == ::plv::KernelForm::Avx2 ? name##Wide args : name##Portable args)
#define PLV_RESIN_CALL(ceiling, name, args) \
    (::plv::resinPlaneForm(ceiling) == ::plv::KernelForm::Avx2 ? name##Wide args : name##Portable args)
// The variant as a function pointer, chosen once for many calls.
#define PLV_RESIN_PICK(ceiling, name) \
    (::plv::resinPlaneForm(ceiling) == ::plv::KernelForm::Avx2 ? name##Wide : name##Portable)
#else
#define PLV_RESIN_DECLARE_FORMS(ret, name, body, params, args) ret name##Portable params;
#define PLV_RESIN_DECLARE_WIDEST_FORMS(ret, name, body, params, args) ret name##Portable params;
#define PLV_RESIN_CALL_WIDEST(form, name, args) ((void)(form), name##Portable args)
#define PLV_RESIN_CALL(ceiling, name, args) ((void)(ceiling), name##Portable args)
#define PLV_RESIN_PICK(ceiling, name) ((void)(ceiling), name##Portable)
#endif

#endif  // PLVRASTER_RESIN_RESIN_WIDE_KERNELS_H
