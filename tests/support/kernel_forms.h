// The forms of a stage that a test holds to the plain one: every form the
// stage's chooser picks on this processor under some ceiling. Each form is
// also the ceiling that picks it, so a test passes it as the ceiling.
#ifndef PLVRASTER_TESTS_SUPPORT_KERNEL_FORMS_H
#define PLVRASTER_TESTS_SUPPORT_KERNEL_FORMS_H

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "engine/kernel_form.h"

namespace plvtest {

constexpr plv::KernelForm kEveryCeiling[] = {plv::KernelForm::Portable, plv::KernelForm::Sse2,
                                             plv::KernelForm::Avx2,     plv::KernelForm::Avx512,
                                             plv::KernelForm::Neon};

template <typename Chooser>
std::vector<plv::KernelForm> kernelForms(Chooser chooser) {
    std::vector<plv::KernelForm> forms;
    for (plv::KernelForm ceiling : kEveryCeiling) {
        const plv::KernelForm form = chooser(ceiling);
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
    }
    return forms;
}

// Every ceiling that gives a different path through the engine here.
inline std::vector<plv::KernelForm> engineForms() { return kernelForms(plv::bestForm); }

inline std::string formName(plv::KernelForm form) { return plv::kernelFormName(form); }

}  // namespace plvtest

namespace plv {
// So that a failing case names its form.
inline std::ostream& operator<<(std::ostream& out, KernelForm form) { return out << kernelFormName(form); }
}  // namespace plv

#endif  // PLVRASTER_TESTS_SUPPORT_KERNEL_FORMS_H
