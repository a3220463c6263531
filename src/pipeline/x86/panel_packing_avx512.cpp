// The panel packing's AVX-512 form: the AVX2 form's operations (the body
// in panel_packing_wide.h) compiled for the wider set, whose 32 vector
// registers hold a step of two bands without spilling.
#include "pipeline/panel_packing_model.h"

#if PLV_X86_FORMS
#include <immintrin.h>

#include "engine/avx512_intrinsics.h"

#define PLV_PACK_TARGET PLV_TARGET_AVX512
#define PLV_PACK_TARGET_HINTS \
    __attribute__((target("avx2,popcnt,prfchw,bmi,bmi2,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,avx512vbmi2")))
#define PLV_PACK_ENTRY packPanelAvx512
#define PLV_PACK_SCRATCH packScratchBytesAvx512
#define PLV_PACK_512 1
#include "pipeline/x86/panel_packing_wide.h"
#endif  // PLV_X86_FORMS
