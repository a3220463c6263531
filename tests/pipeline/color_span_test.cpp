#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "pipeline/color_span.h"
#include "support/card_fixtures.h"
#include "support/fixtures.h"
#include "support/kernel_forms.h"

namespace {

using Card = std::vector<uint8_t>;

// A white card with pure red in columns [x0, x1].
Card redColumns(int x0, int x1, int width = 1024, int height = 640) {
    Card card = plvtest::solidCard(255, 255, 255, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = x0; x <= x1; ++x) {
            uint8_t* p = &card[(static_cast<std::size_t>(y) * width + x) * 3];
            p[1] = 0;
            p[2] = 0;
        }
    return card;
}

TEST(ColourSpan, PixelColourfulness) {
    EXPECT_EQ(plv::pixelColourfulness(255, 0, 0), 194.375f);
    EXPECT_FLOAT_EQ(plv::pixelColourfulness(37, 37, 37), 1.369f);
    EXPECT_EQ(plv::pixelColourfulness(0, 0, 0), 0.0f);
    EXPECT_LT(plv::pixelColourfulness(255, 255, 255), 1.5f);
}

struct SpanCase {
    const char* name;
    std::function<Card()> card;
    int32_t limit;
    uint32_t first, last;
};

class ColourSpanExamples : public ::testing::TestWithParam<SpanCase> {};

TEST_P(ColourSpanExamples, Window) {
    const SpanCase& c = GetParam();
    CNewRaster e;
    const Card card = c.card();
    uint32_t first = 12345, last = 12345;
    EXPECT_EQ(e.findColorSpan(card.data(), &first, &last, c.limit), 0);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
}

Card blackAndWhiteStripes() {
    Card card = plvtest::solidCard(255, 255, 255);
    for (std::size_t i = 0; i < card.size(); i += 6) card[i] = card[i + 1] = card[i + 2] = 0;
    return card;
}

INSTANTIATE_TEST_SUITE_P(
    DefaultCard, ColourSpanExamples,
    ::testing::Values(
        // On equal values the right end goes until the window is empty.
        SpanCase{"White", [] { return plvtest::solidCard(255, 255, 255); }, 1024, 0, 0},
        SpanCase{"BlackAndWhite", blackAndWhiteStripes, 1024, 0, 0},
        // The smoothing spreads the band by 12 columns each side.
        SpanCase{"RedBand", [] { return redColumns(400, 599); }, 1024, 388, 611},
        SpanCase{"RedBandLimit100", [] { return redColumns(400, 599); }, 100, 435, 535},
        SpanCase{"RedColumn", [] { return redColumns(500, 500); }, 1024, 497, 503},
        SpanCase{"AllRed", [] { return redColumns(0, 1023); }, 1024, 0, 1023},
        SpanCase{"AllRedLimit1023", [] { return redColumns(0, 1023); }, 1023, 0, 1023},
        SpanCase{"AllRedLimit511", [] { return redColumns(0, 1023); }, 511, 0, 511},
        // Inside the band the smoothed values are equal, so the right end goes.
        SpanCase{"RedBandLimit0", [] { return redColumns(400, 599); }, 0, 435, 435},
        // A negative limit counts as 0.
        SpanCase{"RedBandLimitMinus1", [] { return redColumns(400, 599); }, -1, 435, 435},
        SpanCase{"RedBandLimitMin", [] { return redColumns(400, 599); }, std::numeric_limits<int32_t>::min(), 435,
                 435},
        SpanCase{"WhiteLimitMinus1000", [] { return plvtest::solidCard(255, 255, 255); }, -1000, 0, 0}),
    [](const ::testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

TEST(ColourSpan, LimitZeroEndsOnOneColumn) {
    CNewRaster e;
    for (const Card& card : {redColumns(0, 1023), redColumns(100, 100), redColumns(3, 1000)}) {
        uint32_t first = 1, last = 2;
        ASSERT_EQ(e.findColorSpan(card.data(), &first, &last, 0), 0);
        EXPECT_EQ(first, last);
        EXPECT_LT(last, 1024u);
    }
}

TEST(ColourSpan, NullOutputWritesNothing) {
    CNewRaster e;
    const Card card = redColumns(400, 599);
    uint32_t kept = 77;
    EXPECT_EQ(e.findColorSpan(card.data(), nullptr, &kept, 1024), 0);
    EXPECT_EQ(kept, 77u);
    EXPECT_EQ(e.findColorSpan(card.data(), &kept, nullptr, 1024), 0);
    EXPECT_EQ(kept, 77u);
}

TEST(ColourSpan, NoMemoryForTheProfile) {
    CNewRaster e;
    const Card card = redColumns(400, 599);
    uint32_t first = 77, last = 77;
    e.failAllocationAfter(0);
    EXPECT_EQ(e.findColorSpan(card.data(), &first, &last, 1024), 1);
    // Both outputs are cleared before the profile is allocated.
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 0u);
}

TEST(ColourSpan, RowsFollowWithoutPadding) {
    // 1030 columns: 3090-byte rows, not a multiple of 4.
    CNewRaster e;
    e.SetCardSize(1030, 640);
    const Card card = redColumns(500, 500, 1030, 640);
    uint32_t first = 0, last = 0;
    ASSERT_EQ(e.findColorSpan(card.data(), &first, &last, 2000), 0);
    EXPECT_EQ(first, 497u);
    EXPECT_EQ(last, 503u);

    const Card edge = redColumns(1029, 1029, 1030, 640);
    ASSERT_EQ(e.findColorSpan(edge.data(), &first, &last, 2000), 0);
    EXPECT_EQ(last, 1029u);
}

TEST(ColourSpanProfile, ColumnMaximumOverAllRows) {
    const int w = 5;
    const int h = 3;
    Card card = plvtest::solidCard(128, 128, 128, w, h);
    // Column 1: red in the last row only; column 3: blue in the first row.
    uint8_t* red = &card[(2 * w + 1) * 3];
    red[0] = 255, red[1] = 0, red[2] = 0;
    uint8_t* blue = &card[3 * 3];
    blue[0] = 0, blue[1] = 0, blue[2] = 255;
    std::vector<float> profile(w, -1.0f);
    plv::columnColourProfile(card.data(), w, h, profile.data());
    const float grey = plv::pixelColourfulness(128, 128, 128);
    EXPECT_EQ(profile[0], grey);
    EXPECT_EQ(profile[1], 194.375f);
    EXPECT_EQ(profile[2], grey);
    EXPECT_EQ(profile[3], plv::pixelColourfulness(0, 0, 255));
    EXPECT_EQ(profile[4], grey);
}

// The forms of the profile pass this machine runs: the portable one and,
// where the processor has it, the vector one.
std::vector<plv::KernelForm> profileForms() { return plvtest::kernelForms(plv::colourProfileForm); }

// The profile pass works on runs of pixels; every colour must come out
// exactly as the plain per-pixel form gives it, in every form.
TEST(ColourSpanProfile, EveryColourMatchesThePlainForm) {
    std::vector<uint8_t> row(256 * 3);
    std::vector<float> profile(256);
    for (const plv::KernelForm simd : profileForms())
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g) {
                for (int b = 0; b < 256; ++b) {
                    row[3 * b] = static_cast<uint8_t>(r);
                    row[3 * b + 1] = static_cast<uint8_t>(g);
                    row[3 * b + 2] = static_cast<uint8_t>(b);
                }
                plv::columnColourProfile(row.data(), 256, 1, profile.data(), simd);
                for (int b = 0; b < 256; ++b)
                    ASSERT_EQ(profile[b], plv::pixelColourfulness(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                                                  static_cast<uint8_t>(b)))
                        << r << "," << g << "," << b << " simd " << simd;
            }
}

// The plain column maximum of pixelColourfulness.
std::vector<float> plainProfile(const Card& card, int width, int height) {
    std::vector<float> best(width, 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &card[(static_cast<std::size_t>(y) * width + x) * 3];
            best[x] = std::max(best[x], plv::pixelColourfulness(p[0], p[1], p[2]));
        }
    return best;
}

TEST(ColourSpanProfile, RunsOfAnyWidthMatchThePlainMaximum) {
    uint32_t seed = 12345;
    for (const plv::KernelForm simd : profileForms()) {
        for (int width : {1, 7, 8, 9, 63, 64, 65, 1030}) {
            SCOPED_TRACE(simd);
            const int height = 9;
            std::vector<uint8_t> card(static_cast<std::size_t>(width) * height * 3);
            for (uint8_t& v : card) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
            std::vector<float> profile(width, -1.0f);
            plv::columnColourProfile(card.data(), width, height, profile.data(), simd);
            const std::vector<float> best = plainProfile(card, width, height);
            for (int x = 0; x < width; ++x) ASSERT_EQ(profile[x], best[x]) << "width " << width << " column " << x;
        }
    }
}

// The vector form keeps, per column, the largest key of its pixels' two
// distances from their luma; that stands for the largest colourfulness only
// if every pair has its own key, the key gives back its pair's value, and
// a larger key never has a smaller value. Checked over every pair.
TEST(ColourSpanProfile, KeysOrderPairsAsTheirColourfulness) {
    struct Pair {
        int32_t key;
        float colourfulness;
    };
    std::vector<Pair> pairs;
    for (int du = 0; du < 256; ++du)
        for (int dv = 0; dv < 256; ++dv) {
            const int32_t key = plv::colourKey(du, dv);
            const float plain = static_cast<float>(du) * 0.492f + static_cast<float>(dv) * 0.877f;
            ASSERT_EQ(plv::keyColourfulness(key), plain) << du << "," << dv;
            pairs.push_back({key, plain});
        }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.key < b.key; });
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        ASSERT_LT(pairs[i - 1].key, pairs[i].key);
        ASSERT_LE(pairs[i - 1].colourfulness, pairs[i].colourfulness) << "keys " << pairs[i - 1].key << ", " << pairs[i].key;
    }
}

// Rows go through the vector form two at a time, with a last odd row alone:
// every height from one row up, on random bytes, and the whole test cards.
TEST(ColourSpanProfile, EveryFormMatchesThePlainMaximumOnCards) {
    std::mt19937 rng(2026);
    struct Shape {
        int width, height;
    };
    for (const Shape shape : {Shape{16, 1}, Shape{16, 2}, Shape{24, 3}, Shape{40, 4}, Shape{13, 5}, Shape{1030, 33}}) {
        Card card(static_cast<std::size_t>(shape.width) * shape.height * 3);
        for (uint8_t& v : card) v = static_cast<uint8_t>(rng());
        const std::vector<float> plain = plainProfile(card, shape.width, shape.height);
        for (const plv::KernelForm simd : profileForms()) {
            std::vector<float> profile(shape.width, -1.0f);
            plv::columnColourProfile(card.data(), shape.width, shape.height, profile.data(), simd);
            EXPECT_EQ(profile, plain) << shape.width << " x " << shape.height << " simd " << simd;
        }
    }
    for (const Card& card : {plvtest::idCard(), plvtest::darkPhotoCard()}) {
        const std::vector<float> plain = plainProfile(card, plvtest::kCardW, plvtest::kCardH);
        for (const plv::KernelForm simd : profileForms()) {
            std::vector<float> profile(plvtest::kCardW);
            plv::columnColourProfile(card.data(), plvtest::kCardW, plvtest::kCardH, profile.data(), simd);
            EXPECT_EQ(profile, plain) << "simd " << simd;
        }
    }
}

TEST(ColourSpanProfile, SmoothingPassesReadThePreviousPass) {
    std::vector<float> p = {0, 0, 0, 1, 0, 0, 0};
    std::vector<float> scratch(p.size());
    plv::smoothColourProfile(p.data(), scratch.data(), 7, 1);
    EXPECT_EQ(p, (std::vector<float>{0, 0, 0.25f, 0.5f, 0.25f, 0, 0}));
    plv::smoothColourProfile(p.data(), scratch.data(), 7, 1);
    EXPECT_EQ(p, (std::vector<float>{0, 0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f, 0}));
    // The end columns keep their values and feed their neighbours.
    std::vector<float> ends = {8, 0, 0, 0, 4};
    std::vector<float> s5(5);
    plv::smoothColourProfile(ends.data(), s5.data(), 5, 3);
    EXPECT_EQ(ends, (std::vector<float>{8, 3.6875f, 1.5f, 1.9375f, 4}));
}

// The smoothing passes of every form against the plain recurrence, on
// random profiles of several widths (vector steps and leftover columns),
// with values from the colourfulness range and floats of every size,
// subnormals, infinities and NaN among them.
TEST(ColourSpanProfile, EverySmoothingFormMatchesThePlainPasses) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> colour(0.0f, 350.0f);
    const float extremes[] = {0.0f, -0.0f, 1e-45f, 1e-40f, 1e-38f, 3e38f, -3e38f,
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    for (int width : {3, 4, 9, 10, 11, 17, 1024, 1030}) {
        for (const bool wild : {false, true}) {
            std::vector<float> start(width);
            for (float& v : start) {
                if (wild && rng() % 3 == 0)
                    v = extremes[rng() % (sizeof extremes / sizeof extremes[0])];
                else if (wild)
                    v = std::ldexp(colour(rng) - 175.0f, static_cast<int>(rng() % 200) - 100);
                else
                    v = colour(rng);
            }
            for (int passes : {1, 2, 7, plv::kSpanSmoothingPasses}) {
                std::vector<float> plain = start, next(width);
                for (int pass = 0; pass < passes; ++pass) {
                    next = plain;
                    for (int i = 1; i < width - 1; ++i)
                        next[i] = ((2.0f * plain[i] + plain[i - 1]) + plain[i + 1]) * 0.25f;
                    plain.swap(next);
                }
                for (const plv::KernelForm simd : profileForms()) {
                    std::vector<float> profile = start, scratch(width);
                    plv::smoothColourProfile(profile.data(), scratch.data(), width, passes, simd);
                    for (int i = 0; i < width; ++i) {
                        // NaN payloads may come from either operand; a NaN
                        // has to stay a NaN.
                        if (std::isnan(plain[i])) {
                            ASSERT_TRUE(std::isnan(profile[i])) << width << " " << passes << " " << i;
                            continue;
                        }
                        ASSERT_EQ(std::memcmp(&profile[i], &plain[i], sizeof(float)), 0)
                            << "width " << width << " passes " << passes << " column " << i << " simd " << simd
                            << ": " << profile[i] << " vs " << plain[i];
                    }
                }
            }
        }
    }
}

}  // namespace
