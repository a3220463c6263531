// The resin panel's own steps in their 256-bit copies: the very bodies of
// the portable forms, compiled for AVX2.
#include "resin/resin_step_bodies.h"

#if PLV_X86_FORMS

namespace plv {
namespace resinsteps {

PLV_RESIN_PANEL_STEPS(PLV_RESIN_WIDE_FORM)

}  // namespace resinsteps
}  // namespace plv

#endif  // PLV_X86_FORMS
