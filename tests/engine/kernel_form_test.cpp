// The one probe and its ceiling: which form each kernel family's chooser
// picks under every ceiling, and that the engine's setting and the
// environment at load reach it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/kernel_form.h"
#include "lookup/lut_kernels.h"
#include "mono/grayscale_kernels.h"
#include "mono/halftone_kernels.h"
#include "pipeline/color_span.h"
#include "pipeline/stage_kernels.h"
#include "pipeline/wrinkle.h"
#include "resin/code_detect.h"
#include "resin/mask_kernels.h"
#include "resin/resin_planes.h"
#include "support/kernel_forms.h"

namespace {

using plv::KernelForm;

TEST(KernelForms, NamesReadBackAndOthersAreRefused) {
    for (KernelForm form : plvtest::kEveryCeiling) {
        KernelForm read = KernelForm::Portable;
        ASSERT_TRUE(plv::parseKernelForm(plv::kernelFormName(form), &read)) << form;
        EXPECT_EQ(read, form);
    }
    KernelForm untouched = KernelForm::Avx2;
    for (const char* bad : {"", "AVX2", "avx", "sse2 ", "best", "AVX512", "avx-512", "avx512f"}) {
        EXPECT_FALSE(plv::parseKernelForm(bad, &untouched)) << "'" << bad << "'";
        EXPECT_EQ(untouched, KernelForm::Avx2);
    }
}

TEST(KernelForms, CeilingCapsWhatTheProcessorOffers) {
    const KernelForm here = plv::processorForm();
    EXPECT_EQ(plv::bestForm(KernelForm::Portable), KernelForm::Portable);
    EXPECT_EQ(plv::bestForm(here), here);
    for (KernelForm ceiling : plvtest::kEveryCeiling) {
        const KernelForm best = plv::bestForm(ceiling);
        EXPECT_TRUE(plv::formOffered(best, ceiling)) << ceiling;
        EXPECT_TRUE(plv::formOffered(KernelForm::Portable, ceiling)) << ceiling;
        // Nothing above the ceiling, nothing the processor lacks.
        EXPECT_TRUE(best == KernelForm::Portable || plv::formOffered(best, here)) << ceiling;
    }
#if defined(PLVRASTER_PORTABLE)
    // The portable build offers nothing else, whatever the processor has.
    EXPECT_EQ(here, KernelForm::Portable);
#endif
#if PLV_X86_FORMS
    // An x86 ceiling never lets the other line's forms through, and the
    // narrower x86 form stays offered under the wider ceiling.
    EXPECT_FALSE(plv::formOffered(KernelForm::Neon, KernelForm::Avx2));
    EXPECT_FALSE(plv::formOffered(KernelForm::Neon, KernelForm::Avx512));
    EXPECT_FALSE(plv::formOffered(KernelForm::Avx2, KernelForm::Sse2));
    EXPECT_FALSE(plv::formOffered(KernelForm::Avx512, KernelForm::Avx2));
    EXPECT_EQ(plv::bestForm(KernelForm::Neon), KernelForm::Portable);
    EXPECT_TRUE(plv::formOffered(KernelForm::Sse2, KernelForm::Avx2));
    EXPECT_TRUE(plv::formOffered(KernelForm::Sse2, KernelForm::Avx512));
    // The AVX-512 ceiling still lets the AVX2 forms run where they are here.
    EXPECT_EQ(plv::formOffered(KernelForm::Avx2, KernelForm::Avx512), plv::formOffered(KernelForm::Avx2, here));
    EXPECT_EQ(plv::bestForm(KernelForm::Avx2), here == KernelForm::Avx512 ? KernelForm::Avx2 : here);
#else
    EXPECT_EQ(plv::bestForm(KernelForm::Avx2), here == KernelForm::Neon ? KernelForm::Portable : here);
    EXPECT_EQ(plv::bestForm(KernelForm::Avx512), here == KernelForm::Neon ? KernelForm::Portable : here);
#endif
}

#if PLV_X86_FORMS
// The probe reads the feature bits and the system's saved state itself;
// the compiler's run-time library reads the same (it too looks at XCR0 for
// the AVX-512 state), so the two must agree on this processor.
TEST(KernelForms, ProbeAgreesWithTheCompilersFeatureTable) {
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    const bool avx512 = avx2 && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
    KernelForm want = avx512 ? KernelForm::Avx512 : avx2 ? KernelForm::Avx2 : KernelForm::Sse2;
#if !PLV_SSE2_FORMS
    if (want == KernelForm::Sse2) want = KernelForm::Portable;
#endif
    EXPECT_EQ(plv::processorForm(), want);
}
#endif

// What each family's chooser takes under each ceiling, against what its
// vector files provide: the packing and the threshold map have an SSE2
// form; every family has an AVX2 one; those marked have an AVX-512 one;
// none has another. A family without an AVX-512 form runs its AVX2 one
// under the AVX-512 ceiling.
TEST(KernelForms, EachChooserPicksItsWidestOfferedForm) {
    struct Family {
        const char* name;
        KernelForm (*chooser)(KernelForm);
        bool sse2;
        bool avx512;
    };
    const Family families[] = {
        {"packing", plv::packForm, true, true},
        {"threshold map", plv::thresholdForm, true, false},
        {"filter", plv::enhanceForm, false, true},
        {"smear", plv::smearForm, false, true},
        {"lookup", plv::lookupForm, false, true},
        {"colour profile", plv::colourProfileForm, false, false},
        {"dark block maps", plv::darkBlockMapsForm, false, false},
        {"resin planes", plv::resinPlaneForm, false, false},
        {"sharpening", plv::sharpenForm, false, true},
        {"grey plane", plv::greyPlaneForm, false, true},
        {"code detection", plv::codes::codeDetectForm, false, false},
        {"bilevel plane", plv::codes::bilevelForm, false, true},
        {"black and white", plv::mono::blackAndWhiteForm, false, false},
        {"halftone", plv::mono::halftoneForm, false, false},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        for (KernelForm ceiling : plvtest::kEveryCeiling) {
            KernelForm want = KernelForm::Portable;
            if (f.avx512 && plv::formOffered(KernelForm::Avx512, ceiling))
                want = KernelForm::Avx512;
            else if (plv::formOffered(KernelForm::Avx2, ceiling))
                want = KernelForm::Avx2;
            else if (f.sse2 && plv::formOffered(KernelForm::Sse2, ceiling))
                want = KernelForm::Sse2;
            EXPECT_EQ(f.chooser(ceiling), want) << "ceiling " << ceiling;
        }
        EXPECT_EQ(f.chooser(KernelForm::Portable), KernelForm::Portable);
    }
}

// The engine starts at the ceiling read at load and keeps what a host sets.
TEST(KernelForms, EngineCeilingStartsAtTheLoadedOneAndIsSettable) {
    CNewRaster engine;
    EXPECT_EQ(engine.formCeiling(), plv::loadedFormCeiling());
    engine.setFormCeiling(KernelForm::Portable);
    EXPECT_EQ(engine.formCeiling(), KernelForm::Portable);
    CNewRaster other;
    EXPECT_EQ(other.formCeiling(), plv::loadedFormCeiling());
}

// Run by ctest once per ceiling with PLVRASTER_FORMS set (see
// tests/CMakeLists.txt); without it, the processor's best.
TEST(KernelForms, EnvironmentSetsTheLoadedCeiling) {
    const char* text = std::getenv("PLVRASTER_FORMS");
    KernelForm want = plv::processorForm();
    if (text != nullptr && !plv::parseKernelForm(text, &want)) want = plv::processorForm();
    EXPECT_EQ(plv::loadedFormCeiling(), want) << (text ? text : "(unset)");
}

}  // namespace
