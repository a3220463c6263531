// The local black threshold map: the window rules, the border strips and
// the running count against a fresh count per window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/CNewRaster.h"
#include "resin/mask_kernels.h"
#include "resin/threshold_sieve.h"
#include "support/kernel_forms.h"

namespace {

struct Histogram {
    uint32_t h[256] = {};
    Histogram& set(int level, uint32_t count) {
        h[level] = count;
        return *this;
    }
    Histogram& spread(int first, int last, uint32_t count) {
        for (int v = first; v <= last; ++v) h[v] = count;
        return *this;
    }
};

struct WindowCase {
    const char* name;
    Histogram window;
    uint8_t threshold;
};

TEST(BlackThresholdWindow, DecisionOfTypicalWindows) {
    const std::vector<WindowCase> cases = {
        {"one black pixel on white", Histogram().set(0, 1).set(255, 255), 16},
        {"all black", Histogram().set(0, 256), 16},
        {"black and grey 20 halves", Histogram().set(0, 128).set(20, 128), 16},
        {"flat spread over 0..15", Histogram().spread(0, 15, 16), 0},
        {"spread over 0..27 with a little white", Histogram().spread(0, 27, 9).set(255, 4), 0},
        // Levels 3 and 7 tie for the largest count: the second largest is
        // the same count, so the rest (80) stays below 120 and the window
        // is flat black; taking 10 as the second largest would give 0.
        {"tie of the two largest levels", Histogram().set(3, 60).set(7, 60).spread(8, 15, 10).set(255, 56), 16},
        // White majority is strict: 160 white pixels do not decide.
        {"160 white over a dark spread", Histogram().spread(0, 15, 6).set(255, 160), 0},
        {"161 white over a dark spread", Histogram().spread(0, 15, 5).set(17, 15).set(255, 161), 16},
        // Two dark levels over many tones of 16..39 (entropy about 59): the
        // window is black only when m1 is strictly above 5 x m3.
        {"m1 equal to five times m3", Histogram().set(0, 50).set(1, 40).spread(16, 31, 10).set(32, 6), 0},
        {"m1 above five times m3", Histogram().set(0, 51).set(1, 40).spread(16, 31, 10).set(32, 5), 16},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plv::maskWindowThreshold(c.window.h), c.threshold);
    }
}

TEST(BlackThresholdWindow, EntropyInSinglePrecision) {
    EXPECT_EQ(plv::maskDarkEntropy(Histogram().set(0, 256).h), 0.0f);
    // Two equal halves: exactly one bit, times 15.
    EXPECT_EQ(plv::maskDarkEntropy(Histogram().set(0, 128).set(20, 128).h), 15.0f);
    EXPECT_NEAR(plv::maskDarkEntropy(Histogram().spread(0, 27, 9).set(255, 4).h), 72.1f, 0.05f);
    // 16 equal levels: 4 bits; only levels 0..39 count.
    EXPECT_NEAR(plv::maskDarkEntropy(Histogram().spread(0, 15, 16).set(40, 50).h), 60.0f, 1e-4f);
}

// A card of `w` x `h` pixels of one grey level.
std::vector<uint8_t> flatGrey(int w, int h, uint8_t level) { return std::vector<uint8_t>(w * h, level); }

std::vector<uint8_t> referenceMap(const std::vector<uint8_t>& grey, int w, int h) {
    std::vector<uint8_t> map(w * h, 0xAA);
    plv::maskThresholdMapReference(grey.data(), w, h, map.data());
    return map;
}

// The fast form called directly under a ceiling.
std::vector<uint8_t> fastMap(const std::vector<uint8_t>& grey, int w, int h, plv::KernelForm ceiling) {
    std::vector<uint8_t> scratch(plv::maskThresholdScratchBytes(w), 0xCD);
    std::vector<uint8_t> map(w * h, 0xAA);
    plv::maskThresholdMap(grey.data(), w, h, map.data(), scratch.data(), ceiling);
    return map;
}

// Every fast form this processor has, the portable one first.
void expectEveryFastForm(const std::vector<uint8_t>& grey, int w, int h, const std::vector<uint8_t>& reference) {
    for (const plv::KernelForm form : plvtest::kernelForms(plv::thresholdForm)) {
        SCOPED_TRACE(plvtest::formName(form));
        EXPECT_EQ(fastMap(grey, w, h, form), reference);
    }
}

std::vector<uint8_t> engineMap(const std::vector<uint8_t>& grey, int w, int h) {
    CNewRaster engine;
    engine.SetCardSize(w, h);
    std::vector<uint8_t> map(w * h, 0xAA);
    engine.localBlackThreshold(grey.data(), map.data());
    return map;
}

TEST(BlackThresholdMap, BlockHistogramCountsTheBlock) {
    const int W = 20;
    const int H = 18;
    std::vector<uint8_t> grey(W * H);
    for (int i = 0; i < W * H; ++i) grey[i] = static_cast<uint8_t>(i % 7);
    CNewRaster engine;
    engine.SetCardSize(W, H);
    uint32_t histogram[256];
    std::memset(histogram, 0xFF, sizeof histogram);
    engine.blockHistogram(grey.data(), 2, 3, 16, histogram);
    uint32_t expected[256] = {};
    for (int r = 2; r < 18; ++r)
        for (int c = 3; c < 19; ++c) ++expected[grey[r * W + c]];
    for (int v = 0; v < 256; ++v) EXPECT_EQ(histogram[v], expected[v]) << v;
}

TEST(BlackThresholdMap, InteriorCellsAndBorderStrips) {
    const int W = 40;
    const int H = 30;
    std::vector<uint8_t> grey = flatGrey(W, H, 255);
    grey[12 * W + 20] = 0;   // black on white: 16
    grey[14 * W + 30] = 15;  // the darkest grey judged: 16 on white
    grey[16 * W + 10] = 16;  // not judged: 0
    const std::vector<uint8_t> map = engineMap(grey, W, H);
    EXPECT_EQ(map, referenceMap(grey, W, H));
    EXPECT_EQ(map[12 * W + 20], 16);
    EXPECT_EQ(map[14 * W + 30], 16);
    EXPECT_EQ(map[16 * W + 10], 0);
    for (int y = 8; y <= H - 8; ++y)
        for (int x = 8; x <= W - 8; ++x)
            if (!(y == 12 && x == 20) && !(y == 14 && x == 30)) {
                EXPECT_EQ(map[y * W + x], 0) << y << "," << x;
            }
    // Every border cell is its nearest interior cell raised to 2.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (y < 8 || y > H - 8 || x < 8 || x > W - 8) {
                EXPECT_EQ(map[y * W + x], 2) << y << "," << x;
            }
}

TEST(BlackThresholdMap, BorderStripsCopyTheNearestInteriorCell) {
    const int W = 36;
    const int H = 28;
    // A black square around the interior corners and edge midpoints, so
    // that those cells are 16 and carry into their strips.
    std::vector<uint8_t> grey = flatGrey(W, H, 255);
    const int cells[][2] = {{8, 8}, {8, W - 8}, {H - 8, 8}, {H - 8, W - 8}, {8, 17}, {H - 8, 19}, {13, 8}, {15, W - 8}};
    for (const auto& cell : cells) grey[cell[0] * W + cell[1]] = 0;
    const std::vector<uint8_t> map = engineMap(grey, W, H);
    EXPECT_EQ(map, referenceMap(grey, W, H));
    auto nearest = [&](int y, int x) {
        const int r = y < 8 ? 8 : (y > H - 8 ? H - 8 : y);
        const int c = x < 8 ? 8 : (x > W - 8 ? W - 8 : x);
        return map[r * W + c];
    };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            if (y >= 8 && y <= H - 8 && x >= 8 && x <= W - 8) continue;
            const uint8_t expected = nearest(y, x) == 16 ? 16 : 2;
            EXPECT_EQ(map[y * W + x], expected) << y << "," << x;
        }
    }
    // The strips are 8 deep at the top and left, 7 at the bottom and right.
    EXPECT_EQ(map[0 * W + 17], 16);
    EXPECT_EQ(map[7 * W + 17], 16);
    EXPECT_EQ(map[(H - 1) * W + 19], 16);
    EXPECT_EQ(map[(H - 7) * W + 19], 16);
    EXPECT_EQ(map[13 * W + 0], 16);
    EXPECT_EQ(map[15 * W + (W - 1)], 16);
    EXPECT_EQ(map[0], 16);
    EXPECT_EQ(map[(H - 1) * W + (W - 1)], 16);
}

TEST(BlackThresholdMap, CardTooSmallForAWindowIsWrittenInFull) {
    const int sizes[][2] = {{15, 40}, {40, 15}, {1, 1}, {8, 8}};
    for (const auto& size : sizes) {
        const int W = size[0];
        const int H = size[1];
        const std::vector<uint8_t> map = engineMap(flatGrey(W, H, 0), W, H);
        EXPECT_EQ(map, std::vector<uint8_t>(W * H, 2)) << W << "x" << H;
    }
    // The smallest card with a window: one interior cell.
    const std::vector<uint8_t> map = engineMap(flatGrey(16, 16, 0), 16, 16);
    EXPECT_EQ(map, std::vector<uint8_t>(16 * 16, 16));
}

// A deterministic pseudo-random sequence (no dependence on the library).
struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

TEST(BlackThresholdMap, RunningCountMatchesFreshCountPerWindow) {
    struct Texture {
        const char* name;
        int width, height;
        uint8_t (*level)(int x, int y, Lcg& random);
    };
    const Texture textures[] = {
        {"dark noise", 61, 47, [](int, int, Lcg& r) { return static_cast<uint8_t>(r.next() % 40); }},
        {"dark gradient with noise", 80, 33,
         [](int x, int y, Lcg& r) { return static_cast<uint8_t>((x + y) / 4 + r.next() % 9); }},
        {"black marks, greys and white", 70, 50,
         [](int x, int y, Lcg& r) {
             const uint32_t v = r.next() % 100;
             if ((x / 5 + y / 7) % 3 == 0) return static_cast<uint8_t>(v < 80 ? 0 : v % 16);
             return static_cast<uint8_t>(v < 50 ? 255 : (v < 75 ? v % 64 : 200));
         }},
        {"sparse dark dots", 100, 20,
         [](int, int, Lcg& r) { return static_cast<uint8_t>(r.next() % 23 == 0 ? r.next() % 16 : 255); }},
        // Two dominant dark levels over the tones 16..39: decided by m3
        // and by the entropy.
        {"two dark levels over dark tones", 64, 40,
         [](int x, int, Lcg& r) {
             const uint32_t v = r.next() % 100;
             const uint32_t black = 40 + static_cast<uint32_t>(x) / 2;
             return static_cast<uint8_t>(v < black ? 0 : (v < black + 15 ? 1 : 16 + r.next() % 24));
         }},
        // Black with a few tones of 16..63 (and lighter greys that must
        // not count among them): m1 lies near five times their total, so
        // the bound on m3 decides some windows and the exact m3 others.
        {"black over sparse tones of 16..63", 72, 44,
         [](int x, int, Lcg& r) {
             const uint32_t v = r.next() % 1000;
             const uint32_t tones = 100 + static_cast<uint32_t>(x) * 2;
             if (v < tones) return static_cast<uint8_t>(16 + r.next() % 48);
             if (v < tones + 120) return static_cast<uint8_t>(64 + r.next() % 150);
             return static_cast<uint8_t>(v % 17 == 0 ? 1 : 0);
         }},
        // Dark patches between light bands of every width: column counts
        // are stepped, brought down several rows or counted afresh, and
        // windows are slid or summed afresh.
        {"dark patches between light bands", 90, 70,
         [](int x, int y, Lcg& r) {
             const bool patch = (x * 7 / 11 + y / 3) % 9 < 3 || (x / 13 + y * 5 / 17) % 7 == 0;
             return static_cast<uint8_t>(patch ? r.next() % 30 : 180 + r.next() % 76);
         }},
        // Windows near the white majority (about 160 of 256 pure white)
        // over dark levels spread too widely for text: the white count
        // alone decides.
        {"white near the majority", 75, 60,
         [](int, int, Lcg& r) {
             const uint32_t v = r.next() % 256;
             return static_cast<uint8_t>(v < 160 ? 255 : v % 16);
         }},
        // Black and grey 1 under many tones of 16..39, as many tones as
        // the column gives (6 to 14): the entropy lies near 50, where
        // bounds on it from the number of levels and the squared counts
        // give way to the logarithms.
        {"entropy near 50", 110, 40,
         [](int x, int y, Lcg& r) {
             const uint32_t tones = 6 + static_cast<uint32_t>(x) / 12;
             const uint32_t dark = 12 + static_cast<uint32_t>(y) / 5;  // per cent for each of 0 and 1
             const uint32_t v = r.next() % 100;
             if (v < dark) return static_cast<uint8_t>(0);
             if (v < 2 * dark) return static_cast<uint8_t>(1);
             return static_cast<uint8_t>(16 + r.next() % tones);
         }},
        // Rows wide and dark enough for the row sieve.
        {"wide dark noise", 300, 40, [](int, int, Lcg& r) { return static_cast<uint8_t>(r.next() % 24); }},
        {"wide dark gradient with noise", 420, 40,
         [](int x, int y, Lcg& r) { return static_cast<uint8_t>((x + y) / 20 + r.next() % 12); }},
        // Black with rare strays (a level count of 256, or 255 and one
        // other pixel), then four levels in turn by column: every window
        // holds 64 of each, a total of exactly four times m1, unless a
        // stray pixel of level 4 or of light grey tips it.
        {"black, then four levels of 64", 240, 30,
         [](int x, int, Lcg& r) {
             if (x < 60) {
                 const uint32_t v = r.next() % 300;
                 return static_cast<uint8_t>(v == 0 ? 200 : (v == 1 ? 5 : 0));
             }
             const uint32_t v = r.next() % 120;
             return static_cast<uint8_t>(v == 0 ? 4 : (v == 1 ? 200 : x % 4));
         }},
        {"exactly one window", 16, 16, [](int, int, Lcg& r) { return static_cast<uint8_t>(r.next() % 20); }},
        {"one window wide", 16, 45, [](int, int, Lcg& r) { return static_cast<uint8_t>(r.next() % 70); }},
    };
    int judgedBlack = 0;
    int judgedNone = 0;
    for (const Texture& t : textures) {
        SCOPED_TRACE(t.name);
        Lcg random{12345};
        std::vector<uint8_t> grey(t.width * t.height);
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x) grey[y * t.width + x] = t.level(x, y, random);
        const std::vector<uint8_t> fast = engineMap(grey, t.width, t.height);
        const std::vector<uint8_t> reference = referenceMap(grey, t.width, t.height);
        EXPECT_EQ(fast, reference);
        // Every fast form, whichever the engine runs.
        expectEveryFastForm(grey, t.width, t.height, reference);
        for (int y = 8; y <= t.height - 8; ++y)
            for (int x = 8; x <= t.width - 8; ++x)
                if (grey[y * t.width + x] < 16) (fast[y * t.width + x] == 16 ? judgedBlack : judgedNone)++;
    }
    // The textures reach both decisions many times.
    EXPECT_GT(judgedBlack, 500);
    EXPECT_GT(judgedNone, 500);
}

TEST(BlackThresholdMap, RunningCountMatchesOnAFullDarkCard) {
    const int W = 1024;
    const int H = 640;
    Lcg random{99};
    std::vector<uint8_t> grey(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Smooth dark tones with noise, a black block and a white panel.
            uint8_t v = static_cast<uint8_t>((x / 64 + y / 80) + random.next() % 12);
            if (x > 100 && x < 300 && y > 50 && y < 200) v = 0;
            if (x > 600 && y > 300) v = (x / 4 + y / 4) % 2 ? 255 : static_cast<uint8_t>(random.next() % 4);
            grey[y * W + x] = v;
        }
    const std::vector<uint8_t> reference = referenceMap(grey, W, H);
    EXPECT_EQ(engineMap(grey, W, H), reference);
    expectEveryFastForm(grey, W, H, reference);
}

// The row sieve on its own: every window's counts and its verdicts
// against a fresh count, on rows stepped one at a time, several at a time
// and counted afresh, over solid black (a level count of 256, or 255 and
// one other pixel), dark noise, two dark levels over mid tones, and white.
TEST(BlackThresholdSieve, CountsAndVerdictsOfEveryWindow) {
    if (plv::thresholdForm(plv::KernelForm::Avx2) != plv::KernelForm::Avx2) GTEST_SKIP() << "no AVX2 here";
    const int W = 99;  // not a whole number of vectors
    const int H = 72;
    Lcg random{7};
    std::vector<uint8_t> grey(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t v = random.next() % 400;
            uint8_t level = static_cast<uint8_t>(v % 20);
            if (x < 30 && y < 30) level = v == 0 ? 17 : (v == 1 ? 255 : 0);
            if (x >= 60 && x < 80) level = static_cast<uint8_t>(v < 200 ? 16 + v % 48 : (v < 300 ? 255 : v % 16));
            if (x >= 80) level = static_cast<uint8_t>(v < 150 ? 0 : (v < 260 ? 3 : (v < 280 ? 5 + v % 11 : 16 + v % 60)));
            // Lower rows: only levels 0 and 7 anywhere, then none dark at all.
            if (y >= 40) level = static_cast<uint8_t>(v < 100 ? 0 : (v < 160 ? 7 : 40 + v % 200));
            if (y >= 52) level = static_cast<uint8_t>(40 + v % 200);
            grey[y * W + x] = level;
        }
    std::vector<uint8_t> scratch(plv::ThresholdSieve::bytes(W), 0xCD);
    plv::ThresholdSieve sieve(grey.data(), W, scratch.data());
    std::vector<uint64_t> none(plv::ThresholdSieve::words(W));
    std::vector<uint64_t> black(plv::ThresholdSieve::words(W));
    // Steps of 1, 3, 15 and fresh counts, the last rows without dark pixels.
    const int rows[] = {0, 1, 2, 5, 20, 21, 37, 38, 44, 24, 40, 44, 56};
    int verdicts[3] = {};  // none, black, neither
    for (const int r : rows) {
        sieve.sieveRow(r, none.data(), black.data());
        for (int c = 0; c + 16 <= W; ++c) {
            SCOPED_TRACE(testing::Message() << "window " << r << "," << c);
            uint32_t h[256];
            plv::maskBlockHistogram(grey.data(), W, r, c, 16, h);
            int16_t levels[16];
            const int upper = sieve.windowCounts(c, levels);
            uint32_t total = 0;
            uint32_t m1 = 0;
            int i1 = 0;
            for (int b = 0; b < 16; ++b) {
                EXPECT_EQ(levels[b], static_cast<int16_t>(h[b])) << "level " << b;
                total += h[b];
                if (h[b] > m1) {
                    m1 = h[b];
                    i1 = b;
                }
            }
            uint32_t m2 = 0;
            for (int b = 0; b < 16; ++b)
                if (b != i1) m2 = std::max(m2, h[b]);
            uint32_t tones = 0;
            for (int b = 16; b < 64; ++b) tones += h[b];
            EXPECT_EQ(static_cast<uint32_t>(upper), std::min<uint32_t>(tones, 255));
            if (grey[(r + 8) * W + c + 8] >= 16) continue;  // verdicts only for dark centres
            const bool flat = total - (m1 + m2) < m1 + m2;
            const int expected = !flat ? 0 : (m1 > 5 * tones ? 1 : 2);
            const bool isNone = (none[c / 64] >> (c % 64)) & 1;
            const bool isBlack = (black[c / 64] >> (c % 64)) & 1;
            EXPECT_EQ(isNone ? 0 : (isBlack ? 1 : 2), expected);
            EXPECT_FALSE(isNone && isBlack);
            ++verdicts[expected];
        }
    }
    for (const int count : verdicts) EXPECT_GT(count, 20);
}

TEST(BlackThresholdMap, AllocationFailureThrowsAndLeavesNothing) {
    CNewRaster engine;
    engine.SetCardSize(32, 32);
    std::vector<uint8_t> grey(32 * 32, 0);
    std::vector<uint8_t> map(32 * 32);
    engine.failAllocationAfter(0);
    EXPECT_THROW(engine.localBlackThreshold(grey.data(), map.data()), bool);
}

}  // namespace
