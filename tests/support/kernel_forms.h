// The forms of a stage that a test holds to the plain one: the portable
// form (false) always, the vector form (true) where this processor runs it.
#ifndef PLVRASTER_TESTS_SUPPORT_KERNEL_FORMS_H
#define PLVRASTER_TESTS_SUPPORT_KERNEL_FORMS_H

#include <vector>

namespace plvtest {

inline std::vector<bool> kernelForms(bool vectorFormAvailable) {
    std::vector<bool> forms{false};
    if (vectorFormAvailable) forms.push_back(true);
    return forms;
}

}  // namespace plvtest

#endif  // PLVRASTER_TESTS_SUPPORT_KERNEL_FORMS_H
