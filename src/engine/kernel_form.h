// The forms a kernel comes in, and the one place that decides which of
// them may run: what this build compiled, what this processor has, and the
// ceiling a host or a bug report set. Every form of a kernel gives the same
// bits; the forms differ only in speed.
//
// A kernel family has one chooser, `<family>Form(ceiling)`, that returns
// the form it runs under that ceiling; its portable form lives in the
// stage's file, its vector forms in the x86/ folder beside it, and the
// chooser is the only code that names them all.
#ifndef PLVRASTER_ENGINE_KERNEL_FORM_H
#define PLVRASTER_ENGINE_KERNEL_FORM_H

#include <cstdint>

// The x86 forms are compiled with GCC-compatible compilers for x86 and
// chosen at run time, never when the build asks for the portable forms
// only (PLVRASTER_PORTABLE). SSE2 is part of x86-64 itself.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(PLVRASTER_PORTABLE)
#define PLV_X86_FORMS 1
#define PLV_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#else
#define PLV_X86_FORMS 0
#define PLV_TARGET_AVX2
#endif
#if PLV_X86_FORMS && defined(__SSE2__)
#define PLV_SSE2_FORMS 1
#else
#define PLV_SSE2_FORMS 0
#endif

// A body written once and copied into each form's function.
#if defined(__GNUC__)
#define PLV_KERNEL_INLINE inline __attribute__((always_inline))
#else
#define PLV_KERNEL_INLINE inline
#endif

namespace plv {

enum class KernelForm : uint8_t { Portable, Sse2, Avx2, Neon };

// The widest form this build and this processor offer (Avx2 needs AVX2 and
// the population count; a processor is probed once).
KernelForm processorForm();

// The ceiling every engine starts with: PLVRASTER_FORMS (portable, sse2,
// avx2 or neon) as the library was loaded, else the processor's best.
KernelForm loadedFormCeiling();

// True when `form` may run under `ceiling` here: Portable always; another
// form when it is built in, the processor has it and the ceiling reaches it.
bool formOffered(KernelForm form, KernelForm ceiling);

// The widest offered form under `ceiling`.
KernelForm bestForm(KernelForm ceiling);

const char* kernelFormName(KernelForm form);
// Reads "portable", "sse2", "avx2" or "neon"; false for anything else.
bool parseKernelForm(const char* text, KernelForm* form);

inline bool useAvx2(KernelForm ceiling) { return formOffered(KernelForm::Avx2, ceiling); }
inline bool useSse2(KernelForm ceiling) { return formOffered(KernelForm::Sse2, ceiling); }

// The chooser of a family whose only vector form is the AVX2 one.
inline KernelForm avx2OrPortable(KernelForm ceiling) {
    return useAvx2(ceiling) ? KernelForm::Avx2 : KernelForm::Portable;
}

}  // namespace plv

#endif  // PLVRASTER_ENGINE_KERNEL_FORM_H
