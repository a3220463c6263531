// Null pointers from the host. The image and every address that receives a
// panel must be given: without one the call is refused with the failure
// result before it reads a file, allocates or writes anything. The
// offset, the size, the separation flag and the span outputs may be null:
// they are then simply not written, and the panels come out as with an
// offset of 0.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/hostile_support.h"

namespace {

using namespace plvhostile;

// The colour card has three bytes a pixel and the overlay card one. Bundling them lets all the
// cases below share one call signature, whichever image they use.
struct Images {
    std::vector<uint8_t> rgb = patternCard(3);
    std::vector<uint8_t> grey = patternCard(1);
};

using Call = std::function<int(CNewRaster&, Outputs&, Images&)>;

// The name goes into the failure trace, because the cases run in a loop and the reported source
// line would be the same for all.
struct RefusedCase {
    const char* name;
    Call call;
};

// One required pointer left out in each case; everything else is given.
const std::vector<RefusedCase>& refusedCases() {
    // Built on the first call and kept for the rest of the run, so the two refusal tests below go
    // through the same cases.
    static const std::vector<RefusedCase> cases = {
        {"RasterizeKd without image",
         [](CNewRaster& e, Outputs& o, Images&) { return e.RasterizeKd(nullptr, &o.yOffset, &o.a, &o.size, 0); }},
        {"RasterizeKd without panel",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.RasterizeKd(im.rgb.data(), &o.yOffset, nullptr, &o.size, 0);
         }},
        {"RasterizeO without image",
         [](CNewRaster& e, Outputs& o, Images&) { return e.RasterizeO(nullptr, &o.yOffset, &o.a, &o.size, 1, 9); }},
        {"RasterizeO without panel",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.RasterizeO(im.grey.data(), &o.yOffset, nullptr, &o.size, 1, 9);
         }},
        {"rasterize2 without magenta panel",
         [](CNewRaster& e, Outputs& o, Images& im) {
             // Both images are given, so all three panel addresses are required and the missing
             // one is the sole reason for a refusal.
             return e.rasterize2(im.rgb.data(), im.grey.data(), &o.yOffset, nullptr, &o.b, &o.c, &o.size, 9);
         }},
        {"rasterize2 without cyan panel",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.rasterize2(im.rgb.data(), im.grey.data(), &o.yOffset, &o.a, nullptr, &o.c, &o.size, 9);
         }},
        {"rasterize2 without overlay panel",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.rasterize2(im.rgb.data(), im.grey.data(), &o.yOffset, &o.a, &o.b, nullptr, &o.size, 9);
         }},
        {"rasterize2 overlay only, without overlay panel",
         [](CNewRaster& e, Outputs& o, Images& im) {
             // The null colour image is allowed and is not what gets this call refused; the
             // overlay image without an address for its panel is.
             return e.rasterize2(nullptr, im.grey.data(), &o.yOffset, &o.a, &o.b, nullptr, &o.size, 9);
         }},
        {"Rasterize1 without image",
         [](CNewRaster& e, Outputs& o, Images&) {
             return e.Rasterize1(nullptr, &o.yOffset, &o.a, &o.b, &o.size, 0, &o.noSeparation, 0, 0, 0, 0, 1024,
                                 &o.first, &o.last);
         }},
        {"Rasterize1 without yellow panel",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.Rasterize1(im.rgb.data(), &o.yOffset, nullptr, &o.b, &o.size, 0, &o.noSeparation, 0, 0, 0, 0,
                                 1024, &o.first, &o.last);
         }},
        {"Rasterize1 without black panel",
         [](CNewRaster& e, Outputs& o, Images& im) {
             // The 0 after the size asks for resin, and that is what makes the black panel's
             // address required. With 1 the same null is accepted, as the cases of optional
             // outputs show.
             return e.Rasterize1(im.rgb.data(), &o.yOffset, &o.a, nullptr, &o.size, 0, &o.noSeparation, 0, 0, 0, 0,
                                 1024, &o.first, &o.last);
         }},
        {"RasterizeKr without image",
         [](CNewRaster& e, Outputs& o, Images&) {
             return e.RasterizeKr(nullptr, &o.yOffset, &o.a, &o.size, &o.noSeparation, 0, 18, 1, 0, 0, 0, 0, 0);
         }},
        {"RasterizeKr without panel",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.RasterizeKr(im.rgb.data(), &o.yOffset, nullptr, &o.size, &o.noSeparation, 0, 18, 1, 0, 0, 0, 0,
                                  0);
         }},
    };
    return cases;
}

class NullPointers : public HostileTest {
protected:
    // GoogleTest constructs the fixture anew for each test, so a test cannot pass altered pixels
    // on to the next one.
    Images images;
};

TEST_F(NullPointers, AMissingRequiredPointerIsRefusedBeforeTheLookupFilesAreRead) {
    // Lookup files that do not exist: a call that got as far as loading
    // them would say so.
    CNewRaster fresh;
    // Declared after the engine it listens to, and so destroyed before it. The engine of the
    // fixture is left out of this test because its lookup paths may lead to usable files.
    plvtest::MessageLog freshLog(fresh);
    // Setting the paths succeeds although the files do not exist; that would come to light only
    // when they are loaded.
    ASSERT_TRUE(fresh.SetLUTSFilePaths(dir.file("absent-color.lut").c_str(), dir.file("absent-black.lut").c_str()));
    for (const RefusedCase& c : refusedCases()) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that a message found below belongs to this call.
        freshLog.clear();
        const std::vector<uint8_t> before = images.rgb;
        Outputs o(fresh);
        EXPECT_EQ(c.call(fresh, o, images), 0);
        EXPECT_TRUE(o.untouched());
        EXPECT_EQ(images.rgb, before);
        // The result does not settle it, because a failed load ends in 0 as well. A load that
        // fails logs a message containing "readLUTS", so the absence of that text shows that the
        // pointer check came first.
        EXPECT_FALSE(plvhostile::anyMessageHolds(freshLog, "readLUTS")) << "the lookup files were read";
    }
}

TEST_F(NullPointers, AMissingRequiredPointerIsRefusedWithoutAllocatingOrWriting) {
    // With the tables already loaded, a call that got past its pointer check would go on to its
    // work and meet the armed allocation failure. This covers what the test above cannot see,
    // since there the load would have stopped the call.
    ASSERT_EQ(engine.readLUTS(), 1);
    for (const RefusedCase& c : refusedCases()) {
        SCOPED_TRACE(c.name);
        Outputs o(engine);
        engine.failAllocationAfter(0);
        EXPECT_EQ(c.call(engine, o, images), 0);
        // Needed besides the result: a call stopped by the failing allocation would return 0 too.
        EXPECT_TRUE(nothingAllocatedSinceArmed(engine));
        EXPECT_TRUE(o.untouched());
    }
}

// A rasterizer run twice: with every optional output given (offset 0),
// and with the optional outputs of the case left out. The panels agree.
struct OptionalCase {
    const char* name;
    Call withAll;
    Call withoutOptional;
    // Counted in the order a, b, c, so a case that makes one panel must hand it out in a.
    int panels;  // how many of a, b, c the call hands out
};

const std::vector<OptionalCase>& optionalCases() {
    static const std::vector<OptionalCase> cases = {
        {"RasterizeKd",
         [](CNewRaster& e, Outputs& o, Images& im) { return e.RasterizeKd(im.rgb.data(), &o.yOffset, &o.a, &o.size, 0); },
         [](CNewRaster& e, Outputs& o, Images& im) { return e.RasterizeKd(im.rgb.data(), nullptr, &o.a, nullptr, 0); },
         1},
        {"RasterizeO",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.RasterizeO(im.grey.data(), &o.yOffset, &o.a, &o.size, 1, 10);
         },
         [](CNewRaster& e, Outputs& o, Images& im) { return e.RasterizeO(im.grey.data(), nullptr, &o.a, nullptr, 1, 10); },
         1},
        {"rasterize2",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.rasterize2(im.rgb.data(), im.grey.data(), &o.yOffset, &o.a, &o.b, &o.c, &o.size, 9);
         },
         [](CNewRaster& e, Outputs& o, Images& im) {
             // The offset and the size are null, while the three panel addresses stay, because
             // both images are given.
             return e.rasterize2(im.rgb.data(), im.grey.data(), nullptr, &o.a, &o.b, &o.c, nullptr, 9);
         },
         3},
    };
    return cases;
}

// The yellow and resin rasterizers, which share the resin step.
const std::vector<OptionalCase>& resinOptionalCases() {
    static const std::vector<OptionalCase> cases = {
        {"Rasterize1 without resin",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.Rasterize1(im.rgb.data(), &o.yOffset, &o.a, &o.b, &o.size, 1, &o.noSeparation, 0, 0, 0, 0, 1024,
                                 &o.first, &o.last);
         },
         [](CNewRaster& e, Outputs& o, Images& im) {
             // With 1 after the size no resin panel is made, so the black panel's address can be
             // null along with the offset, the size, the separation flag and the span.
             return e.Rasterize1(im.rgb.data(), nullptr, &o.a, nullptr, nullptr, 1, nullptr, 0, 0, 0, 0, 1024, nullptr,
                                 nullptr);
         },
         1},
        {"Rasterize1 with resin",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.Rasterize1(im.rgb.data(), &o.yOffset, &o.a, &o.b, &o.size, 0, &o.noSeparation, 0, 0, 0, 0, 1024,
                                 &o.first, &o.last);
         },
         [](CNewRaster& e, Outputs& o, Images& im) {
             // Resin is wanted here, so the black panel's address has to be given. Of the two span
             // outputs one is given and the other is null, which shows that they are optional
             // independently of each other.
             return e.Rasterize1(im.rgb.data(), nullptr, &o.a, &o.b, nullptr, 0, nullptr, 0, 0, 0, 0, 1024, &o.first,
                                 nullptr);
         },
         2},
        {"RasterizeKr one row",
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.RasterizeKr(im.rgb.data(), &o.yOffset, &o.a, &o.size, &o.noSeparation, 0, 4, 0, 0, 0, 0, 0, 0);
         },
         [](CNewRaster& e, Outputs& o, Images& im) {
             return e.RasterizeKr(im.rgb.data(), nullptr, &o.a, nullptr, nullptr, 0, 4, 0, 0, 0, 0, 0, 0);
         },
         1},
    };
    return cases;
}

class OptionalOutputs : public NullPointers {
protected:
    // Runs each case twice on the same engine and compares the panels by fingerprint. It has to
    // return void, because ASSERT_EQ leaves the function with a plain return when it fails.
    void expectSamePanels(const std::vector<OptionalCase>& cases) {
        for (const OptionalCase& c : cases) {
            SCOPED_TRACE(c.name);
            Outputs all(engine);
            // The run with all outputs has to use offset 0 explicitly, since that is the offset a
            // null pointer stands for.
            all.yOffset = 0.0f;
            ASSERT_EQ(c.withAll(engine, all, images), 1);
            Outputs some(engine);
            some.yOffset = 0.0f;
            EXPECT_EQ(c.withoutOptional(engine, some, images), 1);
            uint8_t* const allPanels[] = {all.a, all.b, all.c};
            uint8_t* const somePanels[] = {some.a, some.b, some.c};
            for (int p = 0; p < c.panels; ++p) {
                // The expectation above does not stop the test when the second call fails, so the
                // address may be null or still the marker for an unwritten output. Neither may be
                // handed to panelFingerprint, which reads the panel.
                if (somePanels[p] == nullptr || somePanels[p] == plvtest::untouchedPanel()) {
                    ADD_FAILURE() << "panel " << p << " not made";
                    continue;
                }
                EXPECT_EQ(panelFingerprint(somePanels[p]), panelFingerprint(allPanels[p])) << "panel " << p;
            }
        }
    }
};

TEST_F(OptionalOutputs, MayBeNullAndThePanelsAreThoseOfOffsetZero) { expectSamePanels(optionalCases()); }

// The yellow and resin rasterizers take a null offset, size and
// separation flag as not wanted, like the others.
TEST_F(OptionalOutputs, MayBeNullForTheYellowAndResinPanels) { expectSamePanels(resinOptionalCases()); }

TEST_F(NullPointers, TwoImageCallWithOneImageNeedsOnlyItsOwnPanelAddresses) {
    Outputs all(engine);
    all.yOffset = 0.0f;
    // The reference: a call with both images, whose panels the calls with one image have to
    // reproduce exactly.
    ASSERT_EQ(engine.rasterize2(images.rgb.data(), images.grey.data(), &all.yOffset, &all.a, &all.b, &all.c,
                                &all.size, 9),
              1);
    // Colour only: no overlay address needed.
    Outputs colour(engine);
    colour.yOffset = 0.0f;
    ASSERT_EQ(engine.rasterize2(images.rgb.data(), nullptr, &colour.yOffset, &colour.a, &colour.b, nullptr,
                                &colour.size, 9),
              1);
    // Equal fingerprints show that the overlay has no influence on the magenta and cyan panels;
    // the comparison further down shows the same the other way round.
    EXPECT_EQ(panelFingerprint(colour.a), panelFingerprint(all.a));
    EXPECT_EQ(panelFingerprint(colour.b), panelFingerprint(all.b));
    // Overlay only: no colour addresses needed.
    Outputs overlay(engine);
    overlay.yOffset = 0.0f;
    ASSERT_EQ(engine.rasterize2(nullptr, images.grey.data(), &overlay.yOffset, nullptr, nullptr, &overlay.c,
                                &overlay.size, 9),
              1);
    EXPECT_EQ(panelFingerprint(overlay.c), panelFingerprint(all.c));
    // Neither image: nothing to make, nothing needed.
    EXPECT_EQ(engine.rasterize2(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 9), 1);
}

TEST_F(NullPointers, MonochromeTools) {
    std::vector<uint8_t> image = patternCard(3, 8, 4);
    const std::vector<uint8_t> before = image;
    // Called before the allocation failure is armed, so this checks the result and nothing about
    // allocations.
    EXPECT_EQ(engine.ImageGrayScale(nullptr, 0, 0, 8, 4, 0, 0, 0), 0);

    engine.failAllocationAfter(0);
    uint32_t size = plvtest::kUntouchedSize;
    EXPECT_EQ(engine.HalfToneMono(nullptr, 4, 8, &size), nullptr);
    EXPECT_EQ(size, plvtest::kUntouchedSize);
    const uint8_t bits[2] = {0xA5, 0x0F};
    // A marker address that stands for "not written". It is compared, not read or released.
    uint8_t* out = plvtest::untouchedPanel();
    EXPECT_EQ(engine.Convert1BPPTo1Byte(nullptr, 2, &out, &size, 1), 0);
    EXPECT_EQ(engine.Convert1BPPTo1Byte(bits, 2, nullptr, &size, 1), 0);
    EXPECT_EQ(size, plvtest::kUntouchedSize);
    EXPECT_EQ(out, plvtest::untouchedPanel());
    // This check also ends the armed phase: the calls after it have to allocate their results and
    // are expected to succeed.
    EXPECT_TRUE(nothingAllocatedSinceArmed(engine));

    // The sizes are optional.
    void* halftone = engine.HalfToneMono(image.data(), 4, 8, nullptr);
    EXPECT_NE(halftone, nullptr);
    engine.FreeMemory(&halftone);
    void* expanded = nullptr;
    // The two packed bytes expand to 16. The cast lets the call store its result in the void* that
    // FreeMemory needs afterwards.
    EXPECT_EQ(engine.Convert1BPPTo1Byte(bits, 2, reinterpret_cast<uint8_t**>(&expanded), nullptr, 1), 1);
    ASSERT_NE(expanded, nullptr);
    // 0xA5 is 10100101 in binary, with a 1 at both ends, so the first byte is 255 whichever end of
    // the byte is expanded first.
    EXPECT_EQ(static_cast<uint8_t*>(expanded)[0], 255);
    engine.FreeMemory(&expanded);
    EXPECT_EQ(image, before);
}

// The same refusals as a host meets them, through the built library.
TEST_F(HostLibraryTest, EveryRequiredPointerRefused) {

    Images im;
    float y = 0.0f;
    // One set of outputs serves all the refused calls. The panel addresses start as null and the
    // size as 0, so a panel handed out or a size written by any of them still shows in the checks
    // at the end, unless a later call cleared it again.
    uint8_t *a = nullptr, *b = nullptr, *c = nullptr;
    uint32_t size = 0;
    uint8_t ns = 0;
    uint32_t first = 0, last = 0;
    EXPECT_EQ(lib.PLVRasterize1(nullptr, &y, &a, &b, &size, 0, &ns, 0, 0, 0, 0, 1024, &first, &last), 0);
    EXPECT_EQ(lib.PLVRasterize1(im.rgb.data(), &y, nullptr, &b, &size, 0, &ns, 0, 0, 0, 0, 1024, &first, &last), 0);
    EXPECT_EQ(lib.PLVRasterize1(im.rgb.data(), &y, &a, nullptr, &size, 0, &ns, 0, 0, 0, 0, 1024, &first, &last), 0);
    // The overlay image is null, so the missing magenta address is the reason for the refusal
    // here, and the missing cyan address in the next call.
    EXPECT_EQ(lib.PLVRasterize2(im.rgb.data(), nullptr, &y, nullptr, &b, &c, &size, 9), 0);
    EXPECT_EQ(lib.PLVRasterize2(im.rgb.data(), nullptr, &y, &a, nullptr, &c, &size, 9), 0);
    EXPECT_EQ(lib.PLVRasterize2(nullptr, im.grey.data(), &y, &a, &b, nullptr, &size, 9), 0);
    EXPECT_EQ(lib.PLVRasterizeKd(nullptr, &y, &a, &size, 0), 0);
    EXPECT_EQ(lib.PLVRasterizeKd(im.rgb.data(), &y, nullptr, &size, 0), 0);
    EXPECT_EQ(lib.PLVRasterizeKr(nullptr, &y, &a, &size, &ns, 0, 4, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(lib.PLVRasterizeKr(im.rgb.data(), &y, nullptr, &size, &ns, 0, 4, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(lib.PLVRasterizeO(nullptr, &y, &a, &size, 1, 9), 0);
    EXPECT_EQ(lib.PLVRasterizeO(im.grey.data(), &y, nullptr, &size, 1, 9), 0);
    EXPECT_EQ(lib.PLVImageGrayScale(nullptr, 0, 0, 8, 8, 0, 0, 0), 0);
    EXPECT_EQ(lib.PLVHalfToneMono(nullptr, 8, 8, &size), nullptr);
    EXPECT_EQ(lib.PLVConvert1BPPTo1Byte(nullptr, 1, &a, &size, 1), 0);
    EXPECT_EQ(lib.PLVConvert1BPPTo1Byte(im.grey.data(), 1, nullptr, &size, 1), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(size, 0u);

    // And a null optional output is accepted.
    ASSERT_EQ(lib.PLVRasterizeO(im.grey.data(), nullptr, &a, nullptr, 1, 9), 1);
    EXPECT_EQ(lib.PLVFreeMemory(a), 1);
}

}  // namespace
