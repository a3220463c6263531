#include "engine/kernel_form.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if PLV_X86_FORMS
#include <cpuid.h>
#endif

namespace plv {

namespace {

#if PLV_X86_FORMS
// The processor has every AVX-512 part the level asks for, and the system
// saves the state they live in across a switch of threads: XCR0 must hold
// the SSE and AVX state (bits 1, 2) and the opmask, upper 256 bits of the
// low sixteen registers and the high sixteen registers (bits 5, 6, 7).
// Without the system's part the first 512-bit instruction faults.
bool hasAvx512Level() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const unsigned kOsXsave = 1u << 27;
    if ((ecx & kOsXsave) == 0) return false;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    const unsigned kZmmState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
    if ((xcr0Low & kZmmState) != kZmmState) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const unsigned kEbx = (1u << 3)      // BMI1
                          | (1u << 8)    // BMI2
                          | (1u << 16)   // AVX512F
                          | (1u << 17)   // AVX512DQ
                          | (1u << 30)   // AVX512BW
                          | (1u << 31);  // AVX512VL
    const unsigned kEcx = (1u << 1)      // AVX512_VBMI
                          | (1u << 6);   // AVX512_VBMI2
    return (ebx & kEbx) == kEbx && (ecx & kEcx) == kEcx;
}
#endif

KernelForm probeProcessor() {
#if PLV_X86_FORMS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
        return hasAvx512Level() ? KernelForm::Avx512 : KernelForm::Avx2;
#endif
#if PLV_SSE2_FORMS
    return KernelForm::Sse2;
#else
    return KernelForm::Portable;
#endif
}

// Wider forms of one processor line reach further: SSE2 < AVX2 < AVX-512
// on x86.
int reach(KernelForm form) {
    switch (form) {
        case KernelForm::Portable: return 0;
        case KernelForm::Sse2: return 1;
        case KernelForm::Avx2: return 2;
        case KernelForm::Avx512: return 3;
        case KernelForm::Neon: return 1;
    }
    return 0;
}

bool sameLine(KernelForm a, KernelForm b) { return (a == KernelForm::Neon) == (b == KernelForm::Neon); }

KernelForm readCeiling() {
    const char* text = std::getenv("PLVRASTER_FORMS");
    KernelForm form = KernelForm::Portable;
    if (text != nullptr && parseKernelForm(text, &form)) return form;
    return processorForm();
}

// Read as the library is loaded, so that a later change of the
// environment does not move a running host's path.
const KernelForm kLoadedCeiling = loadedFormCeiling();

}  // namespace

KernelForm processorForm() {
    static const KernelForm form = probeProcessor();
    return form;
}

KernelForm loadedFormCeiling() {
    static const KernelForm ceiling = readCeiling();
    return ceiling;
}

bool formOffered(KernelForm form, KernelForm ceiling) {
    if (form == KernelForm::Portable) return true;
    const KernelForm here = processorForm();
    return sameLine(form, here) && sameLine(form, ceiling) && reach(form) <= reach(here) &&
           reach(form) <= reach(ceiling);
}

KernelForm bestForm(KernelForm ceiling) {
    for (KernelForm form : {KernelForm::Avx512, KernelForm::Avx2, KernelForm::Sse2, KernelForm::Neon})
        if (formOffered(form, ceiling)) return form;
    return KernelForm::Portable;
}

const char* kernelFormName(KernelForm form) {
    switch (form) {
        case KernelForm::Portable: return "portable";
        case KernelForm::Sse2: return "sse2";
        case KernelForm::Avx2: return "avx2";
        case KernelForm::Avx512: return "avx512";
        case KernelForm::Neon: return "neon";
    }
    return "portable";
}

bool parseKernelForm(const char* text, KernelForm* form) {
    for (KernelForm f :
         {KernelForm::Portable, KernelForm::Sse2, KernelForm::Avx2, KernelForm::Avx512, KernelForm::Neon}) {
        if (std::strcmp(text, kernelFormName(f)) == 0) {
            *form = f;
            return true;
        }
    }
    return false;
}

}  // namespace plv
