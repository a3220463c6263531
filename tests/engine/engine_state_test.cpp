/*
 * Exercises the parts of an engine that need no card image: defaults, user scale and bias, lookup
 * paths, card size, allocation and tracing. The tests build engines of their own, call a method or
 * two and read the public fields back directly, so they share no state and can run in any order.
 * Where a call must leave a field alone, the field first gets a value that a stray write or reset
 * would change.
 */
#include <gtest/gtest.h>

#include "engine/CNewRaster.h"
#include "support/fixtures.h"

namespace {

TEST(EngineState, FreshEngineHoldsTheDefaults) {
    CNewRaster e;
    EXPECT_EQ(e.cardWidth, 1024);
    EXPECT_EQ(e.cardHeight, 640);
    EXPECT_TRUE(e.colorLutPath.empty());
    EXPECT_TRUE(e.blackLutPath.empty());
    EXPECT_FALSE(e.lutsLoaded);
    // Settings and expected values pair up by index alone, so a setting added here needs its
    // default at the same place below and a larger loop bound.
    const double settings[] = {e.pixelBlendUnsharpRadius, e.pixelBlendUnsharpAmount, e.ParasiticResistance,
                               e.WrinkleDarkThreshold,    e.WrinkleSizeThreshold,    e.WrinkleAppliedScale,
                               e.WrinkleXfactor};
    const double expected[] = {4.0, 3.0, 0.08, 25.0, 250.0, 0.85, 1.0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(settings[i], expected[i]) << "setting " << i;
    for (const auto& row : e.channelParams) {
        EXPECT_EQ(row.UserScale, 1.0);
        EXPECT_EQ(row.UserBias, 0.0);
        for (double k : row.Kernel) EXPECT_EQ(k, 0.0);
    }
    // The wrinkle compensation starts switched off.
    EXPECT_EQ(e.wrinkleCoefA, 0.0f);
    EXPECT_EQ(e.wrinkleCoefB, 1.0f);
    EXPECT_EQ(e.wrinkleCoefC, 0.0f);
    EXPECT_EQ(e.wrinkleKnee, 0.0f);
    EXPECT_EQ(e.wrinkleFloor, 0.0f);
    EXPECT_FALSE(e.wrinkleActive);
}

TEST(EngineState, ChannelTableOrder) {
    // A channel number is a position in this table: 5, used in the next test, is Kdiff, and 16 is
    // the last.
    const char* names[] = {"Y", "M", "C", "Kd", "K", "Kdiff", "Khalf", "Kp", "Kwt",
                           "O", "O2", "Kt", "Km", "Kdiffm", "Khalfm", "Kpm", "Ktm"};
    for (int i = 0; i < plv::kChannelCount; ++i) EXPECT_STREQ(plv::kChannelNames[i], names[i]);
}

TEST(EngineState, UserScaleBiasSetAndReset) {
    CNewRaster e;
    // Neither value is what a reset writes to the user pair, so a reset that also reached Scale or
    // Bias would show.
    e.channelParams[5].Scale = 2.5;
    e.channelParams[5].Bias = -1.0;
    EXPECT_TRUE(e.SetUserScaleBiases(5, 0.5, 0.25));
    EXPECT_EQ(e.channelParams[5].UserScale, 0.5);
    EXPECT_EQ(e.channelParams[5].UserBias, 0.25);
    e.ResetAllUserScalesBiases();
    EXPECT_EQ(e.channelParams[5].UserScale, 1.0);
    EXPECT_EQ(e.channelParams[5].UserBias, 0.0);
    // Scale and Bias are the file's, not the host's.
    EXPECT_EQ(e.channelParams[5].Scale, 2.5);
    EXPECT_EQ(e.channelParams[5].Bias, -1.0);
}

TEST(EngineState, UserScaleBiasRefusesChannelsOutsideTheTable) {
    CNewRaster e;
    // The table ends at 16, so -1 and 17 are the nearest numbers outside it. The 9.0 differs from
    // both defaults, so a write to any row would fail the loop below.
    for (int channel : {-1, 17, 18, 1000}) {
        EXPECT_FALSE(e.SetUserScaleBiases(channel, 9.0, 9.0)) << channel;
    }
    for (const auto& row : e.channelParams) {
        EXPECT_EQ(row.UserScale, 1.0);
        EXPECT_EQ(row.UserBias, 0.0);
    }
}

TEST(EngineState, LutPathsAndTheLoadedFlag) {
    CNewRaster e;
    // Set by hand, since nothing is loaded here; a false flag afterwards can only come from the
    // call.
    e.lutsLoaded = true;
    EXPECT_TRUE(e.SetLUTSFilePaths("a.lut", "b.lut"));
    EXPECT_FALSE(e.lutsLoaded);
    EXPECT_EQ(e.colorLutPath, "a.lut");
    EXPECT_EQ(e.blackLutPath, "b.lut");
    // A null path keeps the old paths but still forces a reload.
    e.lutsLoaded = true;
    EXPECT_FALSE(e.SetLUTSFilePaths(nullptr, "c.lut"));
    EXPECT_FALSE(e.lutsLoaded);
    EXPECT_EQ(e.colorLutPath, "a.lut");
    EXPECT_EQ(e.blackLutPath, "b.lut");
}

TEST(EngineState, CardSizeIsStoredUnchecked) {
    CNewRaster e;
    e.SetCardSize(-5, 100000);
    EXPECT_EQ(e.cardWidth, -5);
    EXPECT_EQ(e.cardHeight, 100000);
    EXPECT_FALSE(e.cardSizeSupported());
    e.SetCardSize(1024, 640);
    EXPECT_TRUE(e.cardSizeSupported());
    // One column short of a supported size, which shows that nearby sizes are not rounded or
    // accepted.
    e.SetCardSize(1023, 640);
    EXPECT_FALSE(e.cardSizeSupported());
    e.SetCardSize(100000, 100000);
    EXPECT_FALSE(e.cardSizeSupported());
}

TEST(EngineState, FreeMemoryReleasesAndNulls) {
    CNewRaster e;
    void* p = e.allocateBytes(16);
    ASSERT_NE(p, nullptr);
    e.FreeMemory(&p);
    EXPECT_EQ(p, nullptr);
    e.FreeMemory(&p);  // null: nothing happens
    e.FreeMemory(nullptr);
}

TEST(EngineState, AllocationFailureSeam) {
    CNewRaster e;
    // The argument counts the allocations that still succeed. With 1, the first passes, the second
    // returns null and the third passes again, because the failure fires once.
    e.failAllocationAfter(1);
    void* first = e.allocateBytes(8);
    void* second = e.allocateBytes(8);
    void* third = e.allocateBytes(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    e.FreeMemory(&first);
    e.FreeMemory(&third);
}

TEST(EngineState, TraceIsSilentWithoutASinkAndFormatsWithOne) {
    CNewRaster quiet;
    quiet.trace("CNewRaster::readLUTS - Exception: %ld\n", 5L);  // discarded
    CNewRaster e;
    plvtest::MessageLog log(e);
    e.trace("CNewRaster::readLUTS - Exception: %ld\n", 5L);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "CNewRaster::readLUTS - Exception: 5\n");
}

TEST(EngineState, EnginesAreIndependent) {
    CNewRaster a, b;
    a.SetCardSize(2048, 1280);
    a.SetUserScaleBiases(0, 3.0, 1.0);
    EXPECT_EQ(b.cardWidth, 1024);
    EXPECT_EQ(b.channelParams[0].UserScale, 1.0);
}

}  // namespace
