// Black-and-white conversion of images whose greys span only a sliver of
// the range: the stretch must stay defined for every grey it prepares,
// not only for those the image holds (found by fuzzing: the square of the
// stretched value overflowed for greys far outside the image's range).
#include <gtest/gtest.h>

#include <vector>

#include "engine/CNewRaster.h"

namespace {

TEST(HostileGrayScale, NarrowGreyRangeConvertsToBlackAndWhite) {
    CNewRaster engine;
    // Greys 100 and 101 only; brightness and contrast as the fuzzer had them.
    for (int contrast : {0, 1, -1, 100}) {
        SCOPED_TRACE(contrast);
        std::vector<uint8_t> image = {100, 100, 100, 101, 101, 101, 100, 100, 100, 101, 101, 101};
        ASSERT_EQ(engine.ImageGrayScale(image.data(), 0, 0, 2, 2, 0, static_cast<int16_t>(contrast), 0), 1);
        for (std::size_t i = 0; i < image.size(); i += 3) {
            EXPECT_TRUE(image[i] == 0 || image[i] == 255) << i;
            EXPECT_EQ(image[i + 1], 0);
            EXPECT_EQ(image[i + 2], 0);
        }
    }
}

TEST(HostileGrayScale, StretchOfAGreyOutsideTheRangeOrWithoutARange) {
    struct Case {
        uint8_t grey, lowest, highest, expected;
        const char* what;
    };
    const Case cases[] = {
        // Far above the range the curve's square outweighs the stretch: the
        // arithmetic stays defined and the result is held to 0.
        {248, 100, 101, 0, "far above the range"},
        // Inside the range the curve is as always: 50..150 takes 100 to 158.
        {100, 50, 150, 158, "inside the range"},
        // No range: nothing to stretch.
        {120, 120, 120, 120, "no range"},
    };
    CNewRaster engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t pixel[3] = {c.grey, 0, 0};
        engine.pixelLinerize(pixel, c.lowest, c.highest);
        EXPECT_EQ(pixel[0], c.expected);
    }
}

}  // namespace
