// The sharpening steps' 512-bit copies: the very bodies of the portable
// forms, compiled for the AVX-512 level.
#include "resin/sharpen_bodies.h"

#if PLV_X86_FORMS

namespace plv {
namespace sharpening {

PLV_SHARPEN_STEPS(PLV_RESIN_WIDEST_FORM)

}  // namespace sharpening
}  // namespace plv

#endif  // PLV_X86_FORMS
