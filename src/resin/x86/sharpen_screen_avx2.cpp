// The sharpening steps' 256-bit copies: the very bodies of the portable
// forms, compiled for AVX2.
#include "resin/sharpen_bodies.h"

#if PLV_X86_FORMS

namespace plv {
namespace sharpening {

PLV_SHARPEN_STEPS(PLV_RESIN_WIDE_FORM)

}  // namespace sharpening
}  // namespace plv

#endif  // PLV_X86_FORMS
