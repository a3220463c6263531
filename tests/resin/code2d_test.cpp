// Two-dimensional code detection: texture score, margin growth and the pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "resin/code_detect.h"
#include "support/bilevel_plane.h"
#include "support/fixtures.h"
#include "support/png_io.h"
#include "support/kernel_forms.h"

namespace {

using plv::codes::codeTextureScore;
using plv::codes::kRunHistogramSize;
using plv::codes::slantedEdgeCountPlain;

using Plane = plvtest::BilevelPlane;

// Compares a box with (left, right, top, bottom).
void expectBox(const CodeBox& box, int left, int right, int top, int bottom) {
    EXPECT_EQ(box.left, left);
    EXPECT_EQ(box.right, right);
    EXPECT_EQ(box.top, top);
    EXPECT_EQ(box.bottom, bottom);
}

bool checker4(int y, int x) { return ((y / 4) + (x / 4)) % 2 == 0; }  // top-left square dark

struct ScoreCase {
    const char* name;
    std::function<bool(int, int)> dark;
    int score;
    int slanted;  // the full count of slanted edges
};

TEST(CodeTextureScore, BlocksOfKnownTexture) {
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(128 * 128);
    for (auto& v : noise) v = static_cast<uint8_t>(rng() & 1);
    const ScoreCase cases[] = {
        {"checkerboard of 4 x 4 squares", checker4, 7874, 0},
        {"horizontal stripes 4 thick", [](int y, int) { return (y / 4) % 2 == 0; }, 7812, 0},
        {"vertical stripes 4 thick", [](int, int x) { return (x / 4) % 2 == 0; }, 3906, 0},
        {"line from top-left to bottom-right", [](int y, int x) { return x == y; }, 0, 246},
        {"line from bottom-left to top-right", [](int y, int x) { return x + y == 127; }, 0, 123},
        {"band 8 wide slanting up to the right",
         [](int y, int x) { return x + y >= 124 && x + y < 132; }, -1, 0},
        {"random one-pixel noise", [&](int y, int x) { return noise[y * 128 + x] != 0; }, 0, -1},
        {"all light", [](int, int) { return false; }, 0, 0},
        {"all dark", [](int, int) { return true; }, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Plane p(128, 128, k.dark);
        int32_t hist[kRunHistogramSize];
        const int score = codeTextureScore(p.data(), p.W, 0, 0, 128, 128, hist);
        if (k.score >= 0) {
            EXPECT_EQ(score, k.score);
        }
        if (k.slanted >= 0) {
            EXPECT_EQ(slantedEdgeCountPlain(p.data(), p.W, 0, 0, 128, 128, 1 << 30), k.slanted);
        }
    }
}

TEST(CodeTextureScore, HistogramOfTheCheckerboardAndTheNoise) {
    Plane board(128, 128, checker4);
    int32_t hist[kRunHistogramSize];
    EXPECT_EQ(codeTextureScore(board.data(), 128, 0, 0, 128, 128, hist), 7874);
    for (int k = 0; k < kRunHistogramSize; ++k) {
        if (k != 3) {
            EXPECT_EQ(hist[k], 0) << "counter " << k;
        }
    }
    EXPECT_EQ(hist[3], 7874);

    std::mt19937 rng(3);
    Plane noise(128, 128, [&](int, int) { return (rng() & 1) != 0; });
    EXPECT_EQ(codeTextureScore(noise.data(), 128, 0, 0, 128, 128, hist), 0);
    EXPECT_GE(hist[0], 200);
}

TEST(CodeTextureScore, BlockInsideALargerPlaneReadsOnlyTheBlock) {
    // The same checkerboard scored in place on a card: what lies around the
    // block does not change its score.
    std::mt19937 rng(11);
    Plane card(400, 300, [&](int y, int x) {
        if (y >= 100 && y < 228 && x >= 200 && x < 328) return checker4(y - 100, x - 200);
        return (rng() & 1) != 0;
    });
    int32_t hist[kRunHistogramSize];
    EXPECT_EQ(codeTextureScore(card.data(), card.W, 100, 200, 128, 128, hist), 7874);
}

TEST(CodeTextureScore, NarrowBlockSkipsTheSlantTest) {
    // Five columns or fewer: no slant count, the most frequent run stands.
    Plane diag(5, 128, [](int y, int x) { return (x + y) % 5 == 0 || (y / 4) % 2 == 0; });
    int32_t hist[kRunHistogramSize];
    const int score = codeTextureScore(diag.data(), 5, 0, 0, 128, 5, hist);
    int best = 0;
    for (int k = 1; k <= 9; ++k) best = std::max(best, hist[k]);
    EXPECT_EQ(score, best);
}

TEST(CodeTextureScore, FastFormMatchesThePlainOne) {
    // Textures of every kind (noise of several densities, random modules of
    // 1 to 9 pixels, slanted bands), blocks of every shape: scores and
    // histograms agree bit for bit (the score is 0 where the slant count
    // reaches its limit, so that count is compared too).
    std::mt19937 rng(2024);
    const int W = 300, H = 260;
    int scored = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const int kind = trial % 4;
        const int module = 1 + static_cast<int>(rng() % 9);
        const unsigned density = 1 + rng() % 15;
        std::vector<uint8_t> cells(64 * 64);
        for (auto& v : cells) v = static_cast<uint8_t>(rng() % 2);
        const int slope = 1 + static_cast<int>(rng() % 3);
        Plane p(W, H, [&](int y, int x) {
            switch (kind) {
            case 0: return (rng() % 16) < density;
            case 1: return cells[(y / module % 64) * 64 + x / module % 64] != 0;
            case 2: return ((x + slope * y) / module) % 2 == 0;
            default: return y > 100 && cells[(y / module % 64) * 64 + x / module % 64] != 0;
            }
        });
        const int n = 1 + static_cast<int>(rng() % 200);
        const int w = 1 + static_cast<int>(rng() % 200);
        const int r0 = static_cast<int>(rng() % (H - n + 1));
        const int c0 = static_cast<int>(rng() % (W - w + 1));
        int32_t fast[kRunHistogramSize];
        int32_t plain[kRunHistogramSize];
        SCOPED_TRACE("trial " + std::to_string(trial));
        const int score = plv::codes::codeTextureScorePlain(p.data(), W, r0, c0, n, w, plain);
        scored += score > 0;
        // The vector form (where the processor has it) and the portable one.
        for (const plv::KernelForm form : plvtest::kernelForms(plv::codes::codeDetectForm)) {
            SCOPED_TRACE(plvtest::formName(form));
            ASSERT_EQ(codeTextureScore(p.data(), W, r0, c0, n, w, fast, form), score);
            for (int k = 0; k < kRunHistogramSize; ++k) ASSERT_EQ(fast[k], plain[k]) << "counter " << k;
        }
    }
    EXPECT_GT(scored, 40);  // the comparison covers real scores, not only zeros
}

TEST(CodeTextureScore, EngineMethodUsesTheCardWidth) {
    CNewRaster engine;
    engine.SetCardSize(256, 128);
    Plane p(256, 128, [](int y, int x) { return x >= 128 && checker4(y, x - 128); });
    int32_t hist[kRunHistogramSize];
    EXPECT_EQ(engine.codeTextureScore(p.data(), 0, 128, 128, 128, hist), 7874);
    EXPECT_EQ(engine.codeTextureScore(p.data(), 0, 0, 128, 128, hist), 0);
}

TEST(IsUniformBox, PixelsOutsideThePlaneAreIgnored) {
    Plane p(20, 10, [](int y, int x) { return y == 5 && x == 7; });
    using plv::codes::isUniformBox;
    EXPECT_FALSE(isUniformBox(p.data(), 20, 10, 0, 19, 0, 9, 0));
    EXPECT_TRUE(isUniformBox(p.data(), 20, 10, 7, 7, 5, 5, 1));
    EXPECT_TRUE(isUniformBox(p.data(), 20, 10, 8, 30, -5, 20, 0));
    EXPECT_TRUE(isUniformBox(p.data(), 20, 10, -11, -1, 0, 9, 1));  // wholly outside
    EXPECT_TRUE(isUniformBox(p.data(), 20, 10, 20, 30, 0, 9, 1));
    EXPECT_TRUE(isUniformBox(p.data(), 20, 10, 9, 8, 0, 9, 1));  // c0 > c1
    EXPECT_FALSE(isUniformBox(p.data(), 20, 10, -3, 7, 5, 40, 0));
}

TEST(GrowUniformBox, StopsAtTheMarginOrOneOutsideTheCard) {
    // A dark 30 x 20 rectangle on light ground at columns 40..69, rows 30..49.
    Plane p(120, 100, [](int y, int x) { return y >= 30 && y < 50 && x >= 40 && x < 70; });
    expectBox(plv::codes::growUniformBox(p.data(), 120, 100, 20, 35, 20, 0), 39, 70, 29, 50);
    // Grown in the dark value, the light ground never gives a margin.
    expectBox(plv::codes::growUniformBox(p.data(), 120, 100, 20, 35, 20, 1), -1, 120, -1, 100);
}

// ---- The pass on the default card

std::vector<uint8_t> checkerCard(int size, bool darkTopLeft) {
    std::vector<uint8_t> grey(1024 * 640, 255);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (checker4(y, x) == darkTopLeft) grey[(200 + y) * 1024 + 300 + x] = 0;
    return grey;
}

std::vector<uint8_t> bilevelOf(const std::vector<uint8_t>& grey) {
    std::vector<uint8_t> b(grey.size());
    plv::codes::makeBilevel(grey.data(), true, 1024, 640, b.data());
    return b;
}

TEST(TwoDimensionalCodes, CheckerboardScoresDependOnTheTopLeftSquare) {
    // With a light top-left square the candidate and the kept block score
    // 2118 and 7274; with a dark one 2124 and 7276.
    struct Polarity {
        bool darkTopLeft;
        int candidate;
        int kept;
    };
    for (const Polarity& k : {Polarity{false, 2118, 7274}, Polarity{true, 2124, 7276}}) {
        SCOPED_TRACE(k.darkTopLeft ? "dark top-left square" : "light top-left square");
        auto b = bilevelOf(checkerCard(257, k.darkTopLeft));
        int32_t hist[kRunHistogramSize];
        EXPECT_EQ(codeTextureScore(b.data(), 1024, 128, 256, 128, 128, hist), k.candidate);
        EXPECT_EQ(codeTextureScore(b.data(), 1024, 192, 320, 128, 128, hist), k.kept);
        // No other block of the search beats the kept one.
        for (int dy : {-64, 0, 64})
            for (int dx : {-64, 0, 64})
                EXPECT_LE(codeTextureScore(b.data(), 1024, 128 + dy, 256 + dx, 128, 128, hist), k.kept);
    }
}

TEST(TwoDimensionalCodes, CheckerboardOf257IsMarked) {
    for (bool darkTopLeft : {true, false}) {
        SCOPED_TRACE(darkTopLeft ? "dark top-left square" : "light top-left square");
        auto b = bilevelOf(checkerCard(257, darkTopLeft));
        expectBox(plv::codes::growUniformBox(b.data(), 1024, 640, 192, 320, 128, 0), 299, 557, 199, 457);
        expectBox(plv::codes::growUniformBox(b.data(), 1024, 640, 192, 320, 128, 1), -1, 1024, -1, 640);

        std::vector<uint8_t> mask(b.size(), 0);
        plv::codes::findTwoDimensionalCodes(b.data(), mask.data(), 1024, 640);
        long marked = 0;
        for (int y = 0; y < 640; ++y)
            for (int x = 0; x < 1024; ++x) {
                const bool inside = y >= 200 && y <= 456 && x >= 300 && x <= 556;
                const uint8_t m = mask[y * 1024 + x];
                marked += m;
                if (inside != (m == 1)) {
                    ADD_FAILURE() << "mask " << int(m) << " at row " << y << ", column " << x;
                    return;
                }
            }
        EXPECT_EQ(marked, 66049);
        // The marked box is cleared from the bilevel plane.
        for (uint8_t v : b) ASSERT_EQ(v, 0);
    }
}

TEST(TwoDimensionalCodes, CheckerboardOf256IsRejectedAtItsLastCorner) {
    auto b = bilevelOf(checkerCard(256, true));
    int32_t hist[kRunHistogramSize];
    EXPECT_EQ(codeTextureScore(b.data(), 1024, 200, 300, 128, 128, hist), 7874);
    EXPECT_EQ(codeTextureScore(b.data(), 1024, 200, 427, 128, 128, hist), 7843);
    EXPECT_EQ(codeTextureScore(b.data(), 1024, 327, 300, 128, 128, hist), 7843);
    EXPECT_EQ(codeTextureScore(b.data(), 1024, 327, 427, 128, 128, hist), 0);
    EXPECT_EQ(hist[0], 252);

    const auto before = b;
    std::vector<uint8_t> mask(b.size(), 0);
    plv::codes::findTwoDimensionalCodes(b.data(), mask.data(), 1024, 640);
    for (uint8_t m : mask) ASSERT_EQ(m, 0);
    EXPECT_EQ(b, before);
}

TEST(TwoDimensionalCodes, CodeRunningIntoTheCardEdgeEndsItsBlockRow) {
    // A texture that touches the left edge is rejected (no margin there) and
    // the rest of its block row is not scanned, so a second code to the
    // right in the same rows is left alone; one lower down is found.
    std::vector<uint8_t> grey(1024 * 640, 255);
    auto drawBoard = [&](int top, int left, int size) {
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (checker4(y, x)) grey[(top + y) * 1024 + left + x] = 0;
    };
    drawBoard(0, 0, 200);      // runs off the top-left corner
    drawBoard(20, 600, 193);   // same block row, further right
    drawBoard(400, 600, 193);  // a later block row
    auto b = bilevelOf(grey);
    std::vector<uint8_t> mask(b.size(), 0);
    plv::codes::findTwoDimensionalCodes(b.data(), mask.data(), 1024, 640);
    EXPECT_EQ(mask[100 * 1024 + 100], 0);
    EXPECT_EQ(mask[100 * 1024 + 700], 0);
    EXPECT_EQ(mask[500 * 1024 + 700], 1);
    EXPECT_EQ(mask[400 * 1024 + 600], 1);
    EXPECT_EQ(mask[399 * 1024 + 600], 0);

    // Without the texture at the edge, the code to its right is found.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) grey[y * 1024 + x] = 255;
    b = bilevelOf(grey);
    std::fill(mask.begin(), mask.end(), 0);
    plv::codes::findTwoDimensionalCodes(b.data(), mask.data(), 1024, 640);
    EXPECT_EQ(mask[100 * 1024 + 700], 1);
    EXPECT_EQ(mask[500 * 1024 + 700], 1);
}

TEST(TwoDimensionalCodes, CornersOfTheBoxMustHoldTexture) {
    // A cross of texture: its box is the cross's bounding box, whose corner
    // blocks hold only margin, so it is rejected. A texture smaller than a
    // block is judged whole by every corner block and kept.
    std::vector<uint8_t> grey(1024 * 640, 255);
    auto texture = [&](int top, int left, int rows, int columns) {
        for (int y = top; y < top + rows; ++y)
            for (int x = left; x < left + columns; ++x)
                if (checker4(y, x)) grey[y * 1024 + x] = 0;
    };
    texture(250, 200, 128, 384);  // horizontal arm
    texture(122, 328, 384, 128);  // vertical arm
    auto b = bilevelOf(grey);
    std::vector<uint8_t> mask(b.size(), 0);
    plv::codes::findTwoDimensionalCodes(b.data(), mask.data(), 1024, 640);
    for (uint8_t m : mask) ASSERT_EQ(m, 0);

    std::fill(grey.begin(), grey.end(), 255);
    texture(300, 400, 64, 64);
    b = bilevelOf(grey);
    std::fill(mask.begin(), mask.end(), 0);
    plv::codes::findTwoDimensionalCodes(b.data(), mask.data(), 1024, 640);
    long marked = 0;
    for (uint8_t m : mask) marked += m;
    EXPECT_EQ(marked, 64 * 64);
    EXPECT_EQ(mask[300 * 1024 + 400], 1);
    EXPECT_EQ(mask[363 * 1024 + 463], 1);
}

TEST(TwoDimensionalCodes, OddCardSizesStayInsideThePlane) {
    // Cards too narrow for the search, and cards too low for the grid: the
    // pass reads nothing outside the plane and marks nothing it cannot hold.
    struct Size {
        int W;
        int H;
    };
    for (const Size& k : {Size{15, 40}, Size{16, 2}, Size{16, 16}, Size{64, 20}, Size{1030, 300}, Size{200, 1000}}) {
        SCOPED_TRACE(std::to_string(k.W) + " x " + std::to_string(k.H));
        Plane p(k.W, k.H, checker4);
        std::vector<uint8_t> mask(p.px.size(), 0);
        plv::codes::findTwoDimensionalCodes(p.data(), mask.data(), k.W, k.H);
        SUCCEED();
    }
}

TEST(TwoDimensionalCodes, NarrowCardIsLeftAlone) {
    CNewRaster engine;
    engine.SetCardSize(15, 200);
    Plane p(15, 200, checker4);
    const auto before = p.px;
    std::vector<uint8_t> mask(p.px.size(), 0);
    engine.findTwoDimensionalCodes(p.data(), mask.data());
    EXPECT_EQ(p.px, before);
    for (uint8_t m : mask) ASSERT_EQ(m, 0);
}

// Runs the pass and its plain form on copies of the plane: the same mask,
// the same plane left behind. `marked`: whether anything was marked.
void expectSamePass(const Plane& card, bool* marked = nullptr) {
    Plane plain = card;
    std::vector<uint8_t> maskPlain(card.px.size(), 0);
    plv::codes::findTwoDimensionalCodesPlain(plain.data(), maskPlain.data(), card.W, card.H);
    // The vector form (where the processor has it) and the portable one.
    for (const plv::KernelForm form : plvtest::kernelForms(plv::codes::codeDetectForm)) {
        SCOPED_TRACE(plvtest::formName(form));
        Plane fast = card;
        std::vector<uint8_t> maskFast(card.px.size(), 0);
        plv::codes::findTwoDimensionalCodes(fast.data(), maskFast.data(), card.W, card.H, form);
        ASSERT_EQ(maskFast, maskPlain);
        ASSERT_EQ(fast.px, plain.px);
    }
    if (marked) *marked = plvtest::countOnes(maskPlain) > 0;
}

TEST(TwoDimensionalCodes, FastPassMatchesThePlainOne) {
    // Cards of several sizes with a few textures each (checkerboards and
    // random modules of 2 to 8 pixels, noise, light codes on dark patches),
    // some in a margin, some touching each other or the edge: the pass with
    // its remembered scores leaves the same mask and the same plane as the
    // pass that scores every block afresh by the plain rules.
    struct Size {
        int W;
        int H;
    };
    const Size sizes[] = {{1024, 640}, {256, 160}, {512, 330}, {300, 200}, {1030, 640}, {400, 900}};
    std::mt19937 rng(77);
    int cardsMarked = 0;
    for (int trial = 0; trial < 36; ++trial) {
        const Size k = sizes[trial % 6];
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(k.W) + " x " + std::to_string(k.H));
        const int s = k.W / 8;
        Plane p(k.W, k.H);
        if (trial % 5 == 4) p.fill(0, 0, k.H, k.W);  // a dark card
        const int textures = 1 + static_cast<int>(rng() % 5);
        for (int t = 0; t < textures; ++t) {
            const int size = s / 2 + static_cast<int>(rng() % (2 * s + 1));
            const int top = static_cast<int>(rng() % k.H) - s / 4;
            const int left = static_cast<int>(rng() % k.W) - s / 4;
            const int module = 2 + static_cast<int>(rng() % 7);
            const int kind = static_cast<int>(rng() % 7) % 5;  // mostly checkerboards and modules
            const uint8_t ground = static_cast<uint8_t>(rng() % 2);
            std::vector<uint8_t> cells(64 * 64);
            for (auto& v : cells) v = static_cast<uint8_t>(rng() % 2);
            for (int y = top; y < top + size; ++y)
                for (int x = left; x < left + size; ++x) {
                    if (y < 0 || x < 0 || y >= k.H || x >= k.W) continue;
                    const int dy = y - top, dx = x - left;
                    bool dark = false;
                    switch (kind) {
                    case 0: dark = ((dy / module) + (dx / module)) % 2 == 0; break;
                    case 1: dark = cells[(dy / module % 64) * 64 + dx / module % 64] != 0; break;
                    case 2: dark = rng() % 3 == 0; break;
                    case 4: {  // lines of letter-like strokes, which score as texture
                        const int line = dy % 34, glyph = dx % 11;
                        dark = line < 24 && (glyph < 2 || (glyph < 2 + module && (line < 2 || line >= 22)));
                        break;
                    }
                    default: dark = (cells[(dy / module % 64) * 64 + dx / module % 64] != 0) != (ground != 0); break;
                    }
                    p.at(y, x) = dark ? 1 : 0;
                }
        }
        bool marked = false;
        ASSERT_NO_FATAL_FAILURE(expectSamePass(p, &marked));
        cardsMarked += marked;
    }
    EXPECT_GE(cardsMarked, 8);  // the comparison covers accepted codes, not only empty masks

    // Default cards with two to six checkerboards: on these a code is
    // cleared under blocks that the pass has already rated and rates again
    // later, so a score remembered past the clearing would change the mask.
    for (unsigned seed : {257u, 271u, 598u, 629u, 699u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 cardRng(seed);
        const int W = 1024, H = 640, s = 128;
        Plane p(W, H);
        const int boards = 2 + static_cast<int>(cardRng() % 5);
        for (int t = 0; t < boards; ++t) {
            const int size = s / 2 + static_cast<int>(cardRng() % (2 * s + 1));
            const int top = static_cast<int>(cardRng() % H) - s / 4;
            const int left = static_cast<int>(cardRng() % W) - s / 4;
            const int module = 2 + static_cast<int>(cardRng() % 7);
            for (int y = std::max(top, 0); y < std::min(top + size, H); ++y)
                for (int x = std::max(left, 0); x < std::min(left + size, W); ++x)
                    p.at(y, x) = ((y - top) / module + (x - left) / module) % 2 == 0 ? 1 : 0;
        }
        ASSERT_NO_FATAL_FAILURE(expectSamePass(p));
    }
}

// ---- Codes made by a real generator

TEST(RealTwoDimensionalCodes, CodesFillingABlockAreMarked) {
    PLV_SKIP_WITHOUT_PNG();
    struct Code {
        const char* name;
        const char* tool;
        const char* command;  // %s: the output file
        int x;
        int y;
    };
    const Code codes[] = {
        {"QR code, 25 modules of 4 pixels", "qrencode", "qrencode -s 4 -m 2 -o '%s' https://example.org/card/12345", 300,
         200},
        {"QR code, 25 modules of 4 pixels, lower right", "qrencode",
         "qrencode -s 4 -m 2 -o '%s' https://example.org/card/12345", 600, 400},
        {"QR code, 25 modules of 8 pixels", "qrencode", "qrencode -s 8 -m 2 -o '%s' https://example.org/card/12345", 300,
         150},
        {"Data Matrix, 16 modules of 6 pixels", "zint", "zint -b 71 --square --scale=3 -d 'CARD 1234567890' -o '%s'",
         420, 260},
        {"Data Matrix, 16 modules of 10 pixels", "zint", "zint -b 71 --square --scale=5 -d 'CARD 1234567890' -o '%s'",
         50, 60},
    };
    plvtest::TempDir dir;
    CNewRaster engine;
    for (const Code& k : codes) {
        SCOPED_TRACE(k.name);
        if (!plvtest::runCommand(std::string("command -v ") + k.tool + " >/dev/null 2>&1"))
            GTEST_SKIP() << k.tool << " is not installed";
        const std::string file = dir.file("code.png");
        char command[512];
        std::snprintf(command, sizeof command, k.command, file.c_str());
        ASSERT_TRUE(plvtest::runCommand(std::string(command) + " >/dev/null"));
        const plvtest::RgbImage code = plvtest::readPng(file);
        plvtest::RgbImage card;
        card.width = 1024;
        card.height = 640;
        card.rgb.assign(1024 * 640 * 3, 255);
        plvtest::paste(card, code, k.x, k.y);

        std::vector<uint8_t> mask(1024 * 640, 0);
        engine.findCodeMask(card.rgb.data(), 0, mask.data());
        long dark = 0, unmarked = 0, outside = 0;
        for (int y = 0; y < 640; ++y)
            for (int x = 0; x < 1024; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * 1024 + x;
                const bool isDark = card.rgb[3 * i] < 128;
                const bool onCode = x >= k.x && x < k.x + code.width && y >= k.y && y < k.y + code.height;
                dark += isDark;
                unmarked += isDark && !mask[i];
                outside += mask[i] && !onCode;
            }
        EXPECT_GT(dark, 2000);
        EXPECT_EQ(unmarked, 0);
        EXPECT_EQ(outside, 0);
    }
}

}  // namespace
