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
// What the AVX-512 level asks of the processor (the probe checks each, and
// that the system saves the opmask and 512-bit registers): the byte, word,
// double- and quadword and 128/256-bit forms, and the byte permutes.
#define PLV_TARGET_AVX512 \
    __attribute__((target("avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,avx512vbmi2")))
#else
#define PLV_X86_FORMS 0
#define PLV_TARGET_AVX2
#define PLV_TARGET_AVX512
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

// Avx512 stands above Avx2 on the x86 line: a family without a 512-bit
// form runs its AVX2 one under that ceiling.
enum class KernelForm : uint8_t { Portable, Sse2, Avx2, Neon, Avx512 };

// The widest form this build and this processor offer (Avx2 needs AVX2 and
// the population count; Avx512 needs AVX-512 F, BW, DQ, VL, VBMI and VBMI2
// with BMI1/2, and a system that saves the 512-bit state; a processor is
// probed once).
KernelForm processorForm();

// The ceiling every engine starts with: PLVRASTER_FORMS (portable, sse2,
// avx2, avx512 or neon) as the library was loaded, else the processor's best.
KernelForm loadedFormCeiling();

// True when `form` may run under `ceiling` here: Portable always; another
// form when it is built in, the processor has it and the ceiling reaches it.
bool formOffered(KernelForm form, KernelForm ceiling);

// The widest offered form under `ceiling`.
KernelForm bestForm(KernelForm ceiling);

const char* kernelFormName(KernelForm form);
// Reads "portable", "sse2", "avx2", "avx512" or "neon"; false for anything
// else.
bool parseKernelForm(const char* text, KernelForm* form);

inline bool useAvx512(KernelForm ceiling) { return formOffered(KernelForm::Avx512, ceiling); }
inline bool useAvx2(KernelForm ceiling) { return formOffered(KernelForm::Avx2, ceiling); }
inline bool useSse2(KernelForm ceiling) { return formOffered(KernelForm::Sse2, ceiling); }

// The chooser of a family whose only vector form is the AVX2 one (it runs
// under the AVX-512 ceiling too).
inline KernelForm avx2OrPortable(KernelForm ceiling) {
    return useAvx2(ceiling) ? KernelForm::Avx2 : KernelForm::Portable;
}

// The chooser of a family with an AVX-512 and an AVX2 form.
inline KernelForm avx512OrAvx2OrPortable(KernelForm ceiling) {
    return useAvx512(ceiling) ? KernelForm::Avx512 : avx2OrPortable(ceiling);
}

}  // namespace plv

#endif  // PLVRASTER_ENGINE_KERNEL_FORM_H
