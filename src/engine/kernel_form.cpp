#include "engine/kernel_form.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace plv {

namespace {

KernelForm probeProcessor() {
#if PLV_X86_FORMS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return KernelForm::Avx2;
#endif
#if PLV_SSE2_FORMS
    return KernelForm::Sse2;
#else
    return KernelForm::Portable;
#endif
}

// Wider forms of one processor line reach further: SSE2 < AVX2 on x86.
int reach(KernelForm form) {
    switch (form) {
        case KernelForm::Portable: return 0;
        case KernelForm::Sse2: return 1;
        case KernelForm::Avx2: return 2;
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
    for (KernelForm form : {KernelForm::Avx2, KernelForm::Sse2, KernelForm::Neon})
        if (formOffered(form, ceiling)) return form;
    return KernelForm::Portable;
}

const char* kernelFormName(KernelForm form) {
    switch (form) {
        case KernelForm::Portable: return "portable";
        case KernelForm::Sse2: return "sse2";
        case KernelForm::Avx2: return "avx2";
        case KernelForm::Neon: return "neon";
    }
    return "portable";
}

bool parseKernelForm(const char* text, KernelForm* form) {
    for (KernelForm f : {KernelForm::Portable, KernelForm::Sse2, KernelForm::Avx2, KernelForm::Neon}) {
        if (std::strcmp(text, kernelFormName(f)) == 0) {
            *form = f;
            return true;
        }
    }
    return false;
}

}  // namespace plv
