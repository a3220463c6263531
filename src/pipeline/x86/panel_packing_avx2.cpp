// The panel packing's AVX2 form (the body in panel_packing_wide.h).
#include "pipeline/panel_packing_model.h"

#if PLV_X86_FORMS
#define PLV_PACK_TARGET PLV_TARGET_AVX2
#define PLV_PACK_TARGET_HINTS __attribute__((target("avx2,popcnt,prfchw")))
#define PLV_PACK_ENTRY packPanelAvx2
#define PLV_PACK_SCRATCH packScratchBytesAvx2
#define PLV_PACK_512 0
#include "pipeline/x86/panel_packing_wide.h"
#endif  // PLV_X86_FORMS
