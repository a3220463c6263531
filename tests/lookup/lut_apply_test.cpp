// Mapping image bytes to plane levels: the fixed mapping, the tables and
// the wrinkle remap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/numeric.h"
#include "lookup/lut_kernels.h"
#include "support/fixtures.h"
#include "support/kernel_forms.h"

namespace {

// An engine on a small card whose table `table` holds `entry(i)` at i.
class LutApply : public ::testing::Test {
protected:
    LutApply() { engine.SetCardSize(16, 16); }

    void setTable(int table, double (*entry)(int)) {
        for (int i = 0; i < 256; ++i) engine.colorLut[table][i] = entry(i);
    }

    // One-byte-per-pixel image holding every byte value once.
    static std::vector<uint8_t> everyByte() {
        std::vector<uint8_t> image(256);
        for (int v = 0; v < 256; ++v) image[v] = static_cast<uint8_t>(v);
        return image;
    }

    CNewRaster engine;
    std::vector<int16_t> plane = std::vector<int16_t>(256, 0x5A5A);
};

double identityEntry(int i) { return i; }

// The default wrinkle compensation: floor 38.75, knee 77.5 and the curve
// through both with slope 1 at the knee.
constexpr float kFloor = 38.75f;
constexpr float kKnee = 77.5f;
const float kCoefA = 38.75f / (77.5f * 77.5f);

TEST_F(LutApply, DefaultMappingSpansNoInkToFullBlack) {
    const std::vector<uint8_t> image = everyByte();
    engine.applyDefaultLUT(image.data(), plane.data(), 0, true);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(plane[v], (255 - v) * 64) << v;
    EXPECT_EQ(plane[255], 0);
    EXPECT_EQ(plane[0], 16320);
    EXPECT_EQ(plane[128], 8128);
}

TEST_F(LutApply, TableEntriesAreTruncatedToTheirLow16Bits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double entry;
        int16_t level;
    } cases[] = {
        {16320.9, 16320}, {-0.9, 0},        {-1.0, -1},        {-70000.0, -4464}, {70000.0, 4464},
        {32768.0, -32768}, {65535.0, -1},   {1e300, -1},       {-1e300, 0},       {inf, -1},
        {-inf, 0},         {nan, 0},        {2147483647.9, -1}, {16383.0, 16383},
    };
    std::vector<uint8_t> image(256, 7);
    for (const auto& t : cases) {
        engine.colorLut[3][7] = t.entry;
        engine.applyLUT(image.data(), plane.data(), 0, 3, true, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, false);
        EXPECT_EQ(plane[0], t.level) << t.entry;
        EXPECT_EQ(plane[255], t.level) << t.entry;
    }
}

TEST_F(LutApply, EachTableServesItsOwnPanel) {
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 256; ++i) engine.colorLut[t][i] = 1000 * t + i;
    const std::vector<uint8_t> image(256, 200);
    for (int t = 0; t < 4; ++t) {
        engine.applyLUT(image.data(), plane.data(), 0, t, true, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, false);
        EXPECT_EQ(plane[17], 1000 * t + 200);
    }
}

TEST_F(LutApply, WrinkleRemapLiftsTheDarkestBytes) {
    setTable(0, identityEntry);
    const std::vector<uint8_t> image = everyByte();
    engine.applyLUT(image.data(), plane.data(), 0, 0, true, kCoefA, 0.0f, kFloor, kFloor, kKnee, true);
    EXPECT_EQ(plane[0], 38);
    EXPECT_EQ(plane[50], 54);
    EXPECT_EQ(plane[77], 77);
    for (int v = 78; v < 256; ++v) EXPECT_EQ(plane[v], v) << v;
    for (int v = 0; v < 78; ++v) {
        EXPECT_GE(plane[v], v) << v;
        EXPECT_GE(plane[v], 38) << v;
        if (v > 0) {
            EXPECT_GE(plane[v], plane[v - 1]) << v;
        }
    }
}

TEST_F(LutApply, RemapOffIgnoresItsCoefficients) {
    setTable(1, identityEntry);
    const std::vector<uint8_t> image = everyByte();
    engine.applyLUT(image.data(), plane.data(), 0, 1, true, 55.0f, -3.0f, 1e9f, 200.0f, 300.0f, false);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(plane[v], v) << v;
}

// Settings far outside the tuned range carry the remapped index outside
// the table; it is held to the first or last entry.
TEST_F(LutApply, RemappedIndexStaysInTheTable) {
    setTable(2, [](int i) { return 100.0 + i; });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float coefA, coefB, coefC, floor, knee;
        int v;
        int index;
    } cases[] = {
        {0.0f, 0.0f, 1000.0f, 0.0f, 300.0f, 10, 255},   // curve above the table
        {0.0f, 0.0f, 0.0f, 900.0f, 300.0f, 10, 255},    // floor above the table
        {0.0f, 0.0f, -50.0f, -20.0f, 300.0f, 10, 0},    // floor below the table
        {1e30f, 1e30f, 0.0f, 0.0f, 300.0f, 200, 255},   // q is infinite
        {nan, 0.0f, 0.0f, 5.0f, 300.0f, 10, 5},         // q is NaN: the floor
        {nan, 0.0f, 0.0f, nan, 300.0f, 10, 0},          // both NaN
        {0.0f, 0.0f, 1000.0f, 0.0f, nan, 10, 10},       // NaN knee: no remap
        {0.0f, 0.0f, 1000.0f, 0.0f, 10.0f, 10, 10},     // the knee itself is not remapped
        {0.0f, 0.0f, 1000.0f, 0.0f, 10.5f, 10, 255},
    };
    for (const auto& t : cases) {
        const std::vector<uint8_t> image(256, static_cast<uint8_t>(t.v));
        engine.applyLUT(image.data(), plane.data(), 0, 2, true, t.coefA, t.coefB, t.coefC, t.floor, t.knee, true);
        EXPECT_EQ(plane[3], 100 + t.index) << "v " << t.v << " coefC " << t.coefC << " floor " << t.floor;
    }
}

// The per-byte level map must give exactly what the per-pixel rule gives:
// q = (v * a + b) * v + c in single precision, the floor when q is not
// above it, the byte itself from the knee on, the index held to the table.
TEST_F(LutApply, LevelMapMatchesThePerPixelRule) {
    setTable(0, [](int i) { return 16383.0 * std::sin(i * 0.1) + 0.75; });
    const std::vector<uint8_t> image = everyByte();
    const struct {
        float a, b, c, floor, knee;
    } settings[] = {
        {kCoefA, 0.0f, kFloor, kFloor, kKnee},
        {0.0013f, 0.31f, 12.7f, 12.7f, 200.0f},
        {0.002f, 0.3f, 61.9f, 61.9f, 255.9f},  // runs past the table's end
    };
    for (const auto& s : settings) {
        engine.applyLUT(image.data(), plane.data(), 0, 0, true, s.a, s.b, s.c, s.floor, s.knee, true);
        for (int v = 0; v < 256; ++v) {
            const float fv = static_cast<float>(v);
            int index = v;
            if (s.knee > fv) {
                volatile float q = fv * s.a;
                q = q + s.b;
                q = q * fv;
                q = q + s.c;
                index = q > s.floor ? static_cast<int>(q) : static_cast<int>(s.floor);
                index = index > 255 ? 255 : index;
            }
            const int32_t entry = static_cast<int32_t>(engine.colorLut[0][index]);
            EXPECT_EQ(plane[v], static_cast<int16_t>(entry)) << v;
        }
    }
}

TEST_F(LutApply, ThreeBytePixelsUseTheOffsetByte) {
    // 1023 pixels per row: rows of 3069 bytes, one after the other.
    engine.SetCardSize(1023, 3);
    const int pixels = 1023 * 3;
    std::vector<uint8_t> image(3 * pixels);
    for (int i = 0; i < pixels; ++i)
        for (int b = 0; b < 3; ++b) image[3 * i + b] = static_cast<uint8_t>((i * 7 + b * 85) & 0xFF);
    std::vector<int16_t> out(pixels);
    for (int offset = 0; offset < 3; ++offset) {
        engine.applyDefaultLUT(image.data(), out.data(), offset, false);
        for (int i = 0; i < pixels; ++i) ASSERT_EQ(out[i], (255 - image[3 * i + offset]) * 64) << offset << " " << i;
    }
    EXPECT_EQ(out[1023], (255 - image[3069 + 2]) * 64);

    setTable(3, identityEntry);
    engine.applyLUT(image.data(), out.data(), 2, 3, false, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, false);
    EXPECT_EQ(out[2 * 1023 + 5], image[3 * (2 * 1023 + 5) + 2]);
}

TEST_F(LutApply, OneBytePixelsAddTheOffsetToTheIndex) {
    std::vector<uint8_t> image(257);
    for (int i = 0; i < 257; ++i) image[i] = static_cast<uint8_t>(255 - (i % 256));
    engine.applyDefaultLUT(image.data(), plane.data(), 1, true);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(plane[i], (255 - image[i + 1]) * 64) << i;
}

TEST_F(LutApply, UnknownTableIsReportedAndLeavesThePlane) {
    plvtest::MessageLog log(engine);
    const std::vector<uint8_t> image(256, 0);
    engine.applyLUT(image.data(), plane.data(), 0, 4, true, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, false);
    EXPECT_EQ(plane[0], 0x5A5A);
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("CNewRaster::applyLUT - Exception: ", 0), 0u);
}

// The fast lookup against the plain one, pixel by pixel: every form this
// machine runs, both pixel sizes and every byte offset, widths that leave
// tails after the wide steps (and whole steps with no tail, or one pixel
// past them), an image buffer exactly as long as the pixels need (so a
// read past it shows under the address sanitizer), and
// level maps that are straight lines (computed, not read) or miss being
// one by a single entry.
TEST(LookupFast, MatchesThePlainLookup) {
    std::mt19937 rng(29);
    const std::vector<plv::KernelForm> forms = plvtest::kernelForms(plv::lookupForm);
    std::uniform_int_distribution<int> level(-32768, 32767);
    enum class Map { kCurve, kDefault, kLine, kFlat, kLineButOne, kWrappingLine };
    const Map maps[] = {Map::kCurve, Map::kDefault, Map::kLine, Map::kFlat, Map::kLineButOne, Map::kWrappingLine};
    const struct {
        int width, height;
    } sizes[] = {{1024, 9}, {1023, 3}, {17, 1}, {5, 2}, {1, 1}, {37, 11}, {64, 2}, {129, 1}, {65, 1}};
    for (const Map map : maps) {
        int16_t levels[plv::kByteValues];
        const int base = level(rng), step = level(rng) % 300;
        for (int v = 0; v < plv::kByteValues; ++v) {
            switch (map) {
                case Map::kCurve: levels[v] = static_cast<int16_t>(level(rng)); break;
                case Map::kDefault: levels[v] = static_cast<int16_t>((255 - v) * 64); break;
                case Map::kLine: levels[v] = static_cast<int16_t>(base + v * step); break;
                case Map::kFlat: levels[v] = static_cast<int16_t>(base); break;
                case Map::kLineButOne: levels[v] = static_cast<int16_t>(v * 64 + (v == 200)); break;
                case Map::kWrappingLine: levels[v] = static_cast<int16_t>(static_cast<uint16_t>(30000 + v * 977)); break;
            }
        }
        for (const auto& size : sizes)
            for (const bool onePerPixel : {true, false})
                for (int offset = 0; offset < 3; ++offset) {
                    const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
                    std::vector<uint8_t> image(onePerPixel ? pixels + offset : 3 * pixels);
                    for (uint8_t& b : image) b = static_cast<uint8_t>(rng());
                    std::vector<int16_t> plain(pixels, 0x5A5A);
                    plv::lookupPlaneReference(image.data(), plain.data(), size.width, size.height, offset, onePerPixel,
                                              levels);
                    for (const plv::KernelForm simd : forms) {
                        std::vector<int16_t> fast(pixels, 0x5A5A);
                        plv::lookupPlane(image.data(), fast.data(), size.width, size.height, offset, onePerPixel,
                                         levels, simd);
                        ASSERT_EQ(fast, plain) << "map " << static_cast<int>(map) << " width " << size.width
                                               << (onePerPixel ? " one byte" : " three bytes") << " offset "
                                               << offset << " " << simd;
                    }
                }
    }
}

}  // namespace
