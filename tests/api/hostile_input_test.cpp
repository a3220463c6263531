// What users' images and files may hold, and what the library answers:
// card sizes it cannot work with, channel numbers without a row, offsets
// that are not numbers, lookup and parameter files that are broken,
// garbage or full of infinities. Every case has a defined result, and no
// later call crashes or runs into undefined arithmetic (the sanitizer
// build runs these tests too).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "api/hostile_support.h"

namespace {

using namespace plvhostile;
using plvtest::readFile;
using plvtest::writeFile;

// Each rasterizer with every pointer given.
struct Rasterizer {
    // A plain function pointer is enough here, since the lambdas below capture nothing. The result
    // is the engine's own, 1 for success and 0 for failure, and panels handed out land in the
    // Outputs object, which releases them when it goes out of scope.
    const char* name;
    int (*call)(CNewRaster&, Outputs&, std::vector<uint8_t>& rgb, const std::vector<uint8_t>& grey);
};

// The arguments are ones the engine accepts on a 1024 x 640 card with good lookup files, so a 0
// comes from the condition a test has set up. Channel 18 is valid for RasterizeKr, while
// RasterizeO refuses it.
const Rasterizer kRasterizers[] = {
    {"Rasterize1",
     [](CNewRaster& e, Outputs& o, std::vector<uint8_t>& rgb, const std::vector<uint8_t>&) {
         // The 0 after the size asks for the resin panel too, so both panel addresses are
         // required. With 1 in that place the second panel is not made.
         return e.Rasterize1(rgb.data(), &o.yOffset, &o.a, &o.b, &o.size, 0, &o.noSeparation, 1, 0, 0, 0, 1024,
                             &o.first, &o.last);
     }},
    {"rasterize2",
     [](CNewRaster& e, Outputs& o, std::vector<uint8_t>& rgb, const std::vector<uint8_t>& grey) {
         return e.rasterize2(rgb.data(), grey.data(), &o.yOffset, &o.a, &o.b, &o.c, &o.size, 9);
     }},
    {"RasterizeKd",
     [](CNewRaster& e, Outputs& o, std::vector<uint8_t>& rgb, const std::vector<uint8_t>&) {
         return e.RasterizeKd(rgb.data(), &o.yOffset, &o.a, &o.size, 0);
     }},
    {"RasterizeKr",
     [](CNewRaster& e, Outputs& o, std::vector<uint8_t>& rgb, const std::vector<uint8_t>&) {
         return e.RasterizeKr(rgb.data(), &o.yOffset, &o.a, &o.size, &o.noSeparation, 0, 18, 1, 0, 0, 0, 0, 0);
     }},
    {"RasterizeO",
     [](CNewRaster& e, Outputs& o, std::vector<uint8_t>&, const std::vector<uint8_t>& grey) {
         return e.RasterizeO(grey.data(), &o.yOffset, &o.a, &o.size, 1, 10);
     }},
};

class HostileInput : public HostileTest {
protected:
    // Not const, because the rasterizers take the colour image through a writable pointer. Tests
    // that need the original pixels afterwards keep a copy.
    std::vector<uint8_t> rgb = patternCard(3);
    std::vector<uint8_t> grey = patternCard(1);
};

// ---------------------------------------------------------------- card size

struct CardSize {
    // Signed, so that negative sizes can be passed on as they are.
    int width;
    int height;
};

// Too small for the fixed 1024 x 640 stages, not a size at all, or so large
// that width x height x 3 leaves the 32-bit index range (and would ask for
// tens of gigabytes).
const CardSize kRefusedSizes[] = {
    {1023, 640},    {1024, 639},       {0, 0},     {-1024, 640},          {1024, -640},        {-1, -1},
    {100000, 100000}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {1024, 699051}, {699051, 1024}, {INT_MAX, 640},
};

TEST_F(HostileInput, UnsupportedCardSizesAreRefusedWithoutAllocatingOrWriting) {
    // The tables are loaded up front so that a 0 below cannot come from a failed load, and so that
    // loading them does not count as an allocation of the call under test.
    ASSERT_EQ(engine.readLUTS(), 1);
    // The entry 1024 x 699051 sits right at the index limit: 1024 * 699051 * 3 is 2147484672, just
    // above INT_MAX (2147483647), while a height of 699050 would give 2147481600 and still fit.
    for (const CardSize& s : kRefusedSizes) {
        engine.SetCardSize(s.width, s.height);
        for (const Rasterizer& r : kRasterizers) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(s.width) + " x " + std::to_string(s.height));
            const std::vector<uint8_t> before = rgb;
            Outputs o(engine);
            // The first allocation is set to fail. A call that tried one would also return 0, so
            // the result alone does not prove an early refusal; the check that nothing was
            // allocated tells the two apart.
            engine.failAllocationAfter(0);
            EXPECT_EQ(r.call(engine, o, rgb, grey), 0);
            EXPECT_TRUE(nothingAllocatedSinceArmed(engine));
            EXPECT_TRUE(o.untouched());
            EXPECT_EQ(rgb, before);
        }
    }
    // The engine is none the worse for it.
    engine.SetCardSize(1024, 640);
    // The same engine object is used again, which shows that a refused size leaves no lasting
    // state behind once a supported size is set.
    Outputs o(engine);
    EXPECT_EQ(engine.RasterizeKd(rgb.data(), &o.yOffset, &o.a, &o.size, 0), 1);
}

TEST_F(HostLibraryTest, UnsupportedCardSizesRefusedWhileEverythingElseKeepsWorking) {

    std::vector<uint8_t> rgb = patternCard(3);
    const std::vector<uint8_t> grey = patternCard(1);
    for (const CardSize& s : kRefusedSizes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        lib.PLVSetCardSize(s.width, s.height);
        float y = 0.0f;
        uint8_t *a = nullptr, *b = nullptr, *c = nullptr;
        // The outputs start at values that a write would disturb: a size of 1 shows that a refused
        // call does not even clear it to 0. They are set anew for each card size because the
        // conversions further down write to the size.
        uint32_t size = 1, first = 1, last = 1;
        uint8_t ns = 7;
        EXPECT_EQ(lib.PLVRasterize1(rgb.data(), &y, &a, &b, &size, 0, &ns, 1, 0, 0, 0, 1024, &first, &last), 0);
        EXPECT_EQ(lib.PLVRasterize2(rgb.data(), grey.data(), &y, &a, &b, &c, &size, 9), 0);
        EXPECT_EQ(lib.PLVRasterizeKd(rgb.data(), &y, &a, &size, 0), 0);
        EXPECT_EQ(lib.PLVRasterizeKr(rgb.data(), &y, &a, &size, &ns, 0, 18, 1, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(lib.PLVRasterizeO(grey.data(), &y, &a, &size, 1, 9), 0);
        // These checks have to stand before the conversions below, which reuse the size variable
        // for their own results.
        EXPECT_TRUE(a == nullptr && b == nullptr && c == nullptr);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(ns, 7);

        // The exports that do not rasterize do not care about the card.
        EXPECT_EQ(lib.PLVSetUserScaleBias(3, 1.5, 0.0), 1);
        EXPECT_EQ(lib.PLVWriteProcessParams(dir.file("written.params").c_str()), 1);
        uint8_t* bytes = nullptr;
        // The count is in packed bytes, and each of their bits becomes a byte, so 4 bytes in give
        // 32 bytes out. The buffer belongs to the caller and goes back through PLVFreeMemory.
        EXPECT_EQ(lib.PLVConvert1BPPTo1Byte(grey.data(), 4, &bytes, &size, 1), 1);
        EXPECT_EQ(lib.PLVFreeMemory(bytes), 1);
        uint8_t* halftone = lib.PLVHalfToneMono(rgb.data(), 4, 16, &size);
        EXPECT_NE(halftone, nullptr);
        EXPECT_EQ(lib.PLVFreeMemory(halftone), 1);
        // ImageGrayScale has no separate output image and takes its pixels writable, so it gets a
        // small image of its own and the card stays as it was for the next size.
        std::vector<uint8_t> mono = patternCard(3, 16, 4);
        EXPECT_EQ(lib.PLVImageGrayScale(mono.data(), 0, 0, 16, 4, 10, -10, 0), 1);
    }
    // The size is global to the loaded library, not to a call, so it has to be put back before a
    // rasterizer can succeed again.
    lib.PLVSetCardSize(1024, 640);
    float y = 0.0f;
    uint8_t* panel = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(lib.PLVRasterizeO(grey.data(), &y, &panel, &size, 1, 9), 1);
    EXPECT_EQ(size, plv::kPanelBytes);
    EXPECT_EQ(lib.PLVFreeMemory(panel), 1);
}

// ---------------------------------------------------------------- channels

TEST_F(HostileInput, ChannelNumbersWithoutARowAreRefused) {
    ChannelParams rows[plv::kChannelCount];
    // A byte copy of the whole table, compared with memcmp after each refused call. That catches a
    // write to any row, not just to the one nearest to the bad number.
    std::memcpy(rows, engine.channelParams, sizeof rows);
    // The negative numbers test the lower bound, where an index would land in front of the table,
    // and the others test the upper bound from 17 on.
    for (int channel : {-1, 17, 18, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(channel);
        EXPECT_FALSE(engine.SetUserScaleBiases(channel, 9.0, 9.0));
        EXPECT_EQ(std::memcmp(rows, engine.channelParams, sizeof rows), 0);
    }

    ASSERT_EQ(engine.readLUTS(), 1);
    // The channel is unsigned here. Converted to a signed 32-bit int, 0x80000000 becomes INT_MIN
    // and 0xFFFFFFFF becomes -1, so a signed check of the upper bound alone would let both
    // through.
    for (uint32_t channel : {17u, 18u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(channel);
        Outputs o(engine);
        engine.failAllocationAfter(0);
        EXPECT_EQ(engine.RasterizeO(grey.data(), &o.yOffset, &o.a, &o.size, 1, channel), 0);
        EXPECT_TRUE(nothingAllocatedSinceArmed(engine));
        EXPECT_TRUE(o.untouched());
    }
    // This list starts at 19 because 18 is a working channel number for RasterizeKr, as the table
    // of rasterizers above shows.
    for (uint32_t channel : {19u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(channel);
        Outputs o(engine);
        engine.failAllocationAfter(0);
        EXPECT_EQ(engine.RasterizeKr(rgb.data(), &o.yOffset, &o.a, &o.size, &o.noSeparation, 0, channel, 1, 0, 0, 0,
                                     0, 0),
                  0);
        EXPECT_TRUE(nothingAllocatedSinceArmed(engine));
        EXPECT_TRUE(o.untouched());
    }
}

TEST_F(HostileInput, TwoImageCallWithAnOverlayChannelWithoutARowHandsBackNothing) {
    // Overlay alone: refused, the overlay panel never written.
    Outputs alone(engine);
    // By the time the channel is refused, rasterize2 has already set the size to 0. The test
    // therefore checks the outputs one by one instead of asking whether all of them are untouched.
    EXPECT_EQ(engine.rasterize2(nullptr, grey.data(), &alone.yOffset, &alone.a, &alone.b, &alone.c, &alone.size, 17),
              0);
    EXPECT_EQ(alone.c, plvtest::untouchedPanel());
    EXPECT_EQ(alone.size, 0u);
    // With the colour image: the magenta and cyan panels already made are
    // taken back (the leak checker sees that they are released).
    Outputs card(engine);
    EXPECT_EQ(engine.rasterize2(rgb.data(), grey.data(), &card.yOffset, &card.a, &card.b, &card.c, &card.size,
                                0xFFFFFFFFu),
              0);
    // The addresses must be null and not merely released: a host that frees whatever it was handed
    // would otherwise release the same panel twice.
    EXPECT_EQ(card.a, nullptr);
    EXPECT_EQ(card.b, nullptr);
    EXPECT_EQ(card.c, plvtest::untouchedPanel());
    EXPECT_EQ(card.size, 0u);
}

// ---------------------------------------------------------------- yOffset

TEST_F(HostileInput, OffsetsThatAreNotOrdinaryNumbers) {
    // Makes one black dye panel at the given offset, passes back the offset as the call left it
    // and reduces the panel to a fingerprint. The fingerprint is taken before the local Outputs
    // ends and releases the panel; a missing panel gives 0 instead of a read through null.
    auto panelAt = [&](float offset, float* after) {
        Outputs o(engine);
        o.yOffset = offset;
        EXPECT_EQ(engine.RasterizeKd(rgb.data(), &o.yOffset, &o.a, &o.size, 0), 1);
        *after = o.yOffset;
        return o.a == nullptr ? 0 : panelFingerprint(o.a);
    };
    float after = 0.0f;
    // Three reference panels: no shift and the two ends of the offset range. If the pattern looked
    // the same at any two compared here, a wrong clamp could pass unnoticed, so the test stops
    // when the shifted panels do not differ from the unshifted one.
    const uint64_t atZero = panelAt(0.0f, &after);
    const uint64_t atTop = panelAt(32.0f, &after);
    const uint64_t atBottom = panelAt(-32.0f, &after);
    ASSERT_NE(atZero, atTop);
    ASSERT_NE(atZero, atBottom);

    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float offset;
        uint64_t panel;
        float writtenBack;  // NaN: the value is left as it was
    };
    // NaN can serve as the marker for "not written back" because no case expects a NaN to be
    // written.
    const float keep = std::numeric_limits<float>::quiet_NaN();
    // The cases follow two steps. The offset is held to -32..32, and the limit is written back
    // when the value lies beyond it: 1e30 gives the top panel and 32. The fraction is dropped
    // towards zero: 32.99 gives the panel of 32 and -32.99 that of -32, and both offsets are left
    // alone. 3e9 exceeds INT_MAX, so converting it to int before limiting it would be undefined.
    // NaN counts as 0.
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), atZero, keep},
        {-std::numeric_limits<float>::quiet_NaN(), atZero, keep},
        {inf, atTop, 32.0f},
        {-inf, atBottom, -32.0f},
        {1e30f, atTop, 32.0f},
        {-1e30f, atBottom, -32.0f},
        {3e9f, atTop, 32.0f},
        {-3e9f, atBottom, -32.0f},
        {std::numeric_limits<float>::max(), atTop, 32.0f},
        {32.99f, atTop, keep},
        {-32.99f, atBottom, keep},
        {std::numeric_limits<float>::denorm_min(), atZero, keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(panelAt(c.offset, &after), c.panel);
        if (std::isnan(c.writtenBack)) {
            // NaN compares unequal to itself, so an offset that went in as NaN has to be tested
            // with isnan to show that it was kept.
            if (std::isnan(c.offset))
                EXPECT_TRUE(std::isnan(after));
            else
                EXPECT_EQ(after, c.offset);
        } else {
            EXPECT_EQ(after, c.writtenBack);
        }
    }
}

// ---------------------------------------------------------------- lookup files

class HostileLookupFiles : public HostileInput {
protected:
    // Sets the paths to `colour` and `black` (written into files) and loads.
    int load(const std::string& colour, const std::string& black) {
        writeFile(dir.file("hostile-color.lut"), colour);
        writeFile(dir.file("hostile-black.lut"), black);
        EXPECT_TRUE(engine.SetLUTSFilePaths(dir.file("hostile-color.lut").c_str(),
                                            dir.file("hostile-black.lut").c_str()));
        // Cleared last, so that the log holds just what this load reports; the failure tests look
        // for its exact message.
        log.clear();
        return engine.readLUTS();
    }
    // A valid colour file: 256 lines of three equal numbers, falling by 64 a line from 16320 (255
    // * 64) to 0. Entry i is therefore (255 - i) * 64 in all three columns, which makes a shifted
    // line easy to detect.
    static std::string linearColour() {
        std::string text;
        for (int i = 0; i < 256; ++i) {
            const std::string v = std::to_string((255 - i) * 64);
            text += v + " " + v + " " + v + "\n";
        }
        return text;
    }
    // The same ramp with one number a line, as the black file has it. It ends up in colorLut[3],
    // behind the three colour columns.
    static std::string linearBlack() {
        std::string text;
        for (int i = 0; i < 256; ++i) text += std::to_string((255 - i) * 64) + "\n";
        return text;
    }
};

TEST_F(HostileLookupFiles, EntriesThatAreNotOrdinaryNumbersLoadAndEveryTablePanelIsMade) {
    const char* const values[] = {"nan", "inf", "-inf", "1e308", "-1e308", "1e999", "-1e999",
                                  "-nan", "4.9e-324", "2147483648", "-2147483649", "65536", "-40000"};
    const int n = static_cast<int>(sizeof values / sizeof values[0]);
    std::string colour, black;
    for (int i = 0; i < 256; ++i) {
        colour += std::string(values[i % n]) + " " + values[(i + 4) % n] + " " + values[(i + 9) % n] + "\n";
        black += std::string(values[(i + 2) % n]) + "\n";
    }
    ASSERT_EQ(load(colour, black), 1);
    EXPECT_TRUE(std::isnan(engine.colorLut[0][0]));
    EXPECT_TRUE(std::isinf(engine.colorLut[0][5]));

    // Every panel that looks up a table: yellow, magenta, cyan, black dye.
    Outputs first(engine);
    EXPECT_EQ(engine.Rasterize1(rgb.data(), &first.yOffset, &first.a, &first.b, &first.size, 1, &first.noSeparation,
                                0, 0, 0, 0, 1024, &first.first, &first.last),
              1);
    Outputs second(engine);
    // Without an overlay image the overlay address may be null as well.
    EXPECT_EQ(engine.rasterize2(rgb.data(), nullptr, &second.yOffset, &second.a, &second.b, nullptr, &second.size, 9),
              1);
    Outputs dye(engine);
    EXPECT_EQ(engine.RasterizeKd(rgb.data(), &dye.yOffset, &dye.a, &dye.size, 0), 1);
}

TEST_F(HostileLookupFiles, ALineOfAMegabyteIsOneLine) {
    std::string colour = linearColour();
    const std::size_t firstEnd = colour.find('\n');
    colour.insert(firstEnd, " " + std::string(1 << 20, 'x'));
    std::string black = linearBlack();
    black.insert(black.find('\n'), std::string(1 << 20, '7'));
    ASSERT_EQ(load(colour, black), 1);
    // If the reader took a long line in pieces and counted each piece as a line, the entries from
    // 1 on would be shifted or overwritten. Entry 1 must still be 16256 and entry 255 must be 0.
    for (int i : {0, 1, 2, 128, 255}) {
        EXPECT_EQ(engine.colorLut[0][i], (255 - i) * 64) << i;
        EXPECT_EQ(engine.colorLut[2][i], (255 - i) * 64) << i;
    }
    // The digits that follow the first number without a break belong to
    // it, as far as the first 79 characters go: a huge entry, which the
    // lookup holds to its range.
    EXPECT_EQ(engine.colorLut[3][0], std::stod("16320" + std::string(74, '7')));
    // The rest of the long first line is skipped and does not spill into the second entry.
    EXPECT_EQ(engine.colorLut[3][1], 254 * 64);
    Outputs dye(engine);
    EXPECT_EQ(engine.RasterizeKd(rgb.data(), &dye.yOffset, &dye.a, &dye.size, 0), 1);
}

TEST_F(HostileLookupFiles, EmptyOrGarbageFilesFailTheLoadAndEveryRasterizer) {
    // The fixed seed gives the same garbage on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string garbage(4096, '\0');
    for (char& c : garbage) c = static_cast<char>(random() & 0xFF);
    garbage[0] = '\xFF';  // no number at the start of the first line
    garbage[100] = '\0';
    struct Case {
        const char* name;
        std::string colour;
        std::string black;
        bool colourNamed;  // the failure names the colour file (else the black one)
    };
    // Each case spoils one file and keeps the other valid, so the file named in the message is
    // known. In the last case the explicit length of 10 keeps the NUL and what follows it in the
    // string; read as a C string, that line ends after "12" and lacks two of its three numbers.
    const Case cases[] = {
        {"empty colour file", "", linearBlack(), true},
        {"empty black file", linearColour(), "", false},
        {"garbage colour file", garbage, linearBlack(), true},
        {"garbage black file", linearColour(), garbage, false},
        {"only white space", std::string(300, '\n'), linearBlack(), true},
        {"a NUL inside the first line", std::string("12\0 13 14\n", 10) + linearColour(), linearBlack(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.colour, c.black), 0);
        EXPECT_FALSE(engine.lutsLoaded);
        const std::string named = dir.file(c.colourNamed ? "hostile-color.lut" : "hostile-black.lut");
        // The message speaks of a colour lookup file for either file, so the path at its end is
        // what tells which one was rejected.
        EXPECT_TRUE(log.contains("CNewRaster::readLUTS - Invalid Color Lookup file format:" + named + "\n"));
        for (const Rasterizer& r : kRasterizers) {
            SCOPED_TRACE(r.name);
            Outputs o(engine);
            EXPECT_EQ(r.call(engine, o, rgb, grey), 0);
            // rasterize2 is exempt because it clears outputs such as the size before it finds that
            // the tables cannot be loaded.
            EXPECT_TRUE(o.untouched() || std::string(r.name) == "rasterize2");
        }
    }
}

// ---------------------------------------------------------------- parameter files

class HostileParameterFiles : public HostileInput {
protected:
    // Writes the content to a file and has the engine read it. What was read stays in the engine,
    // so the rasterizer calls that follow a read work with those parameters, also after a read
    // that failed part way.
    bool read(const std::string& content) {
        writeFile(dir.file("hostile.params"), content);
        log.clear();
        return engine.ReadProcessParams(dir.file("hostile.params").c_str());
    }
    // The shipped file with every number replaced by `value`.
    static std::string withEveryValue(const std::string& value) {
        // Rebuilds the file line by line. A kernel line keeps its text up to the word "Kernel" (6
        // characters) and gets one value for each tap; any other line keeps everything up to its
        // last space and has its last word replaced. The walk goes from newline to newline and
        // relies on the last line having one too.
        const std::string shipped = readFile(plvhostile::shippedParams());
        std::string out;
        std::size_t at = 0;
        while (at < shipped.size()) {
            const std::size_t end = shipped.find('\n', at);
            const std::string line = shipped.substr(at, end - at);
            std::size_t keep = line.find("Kernel");
            if (keep != std::string::npos) {
                out += line.substr(0, keep + 6);
                for (int k = 0; k < plv::kKernelTaps; ++k) out += " " + value;
            } else {
                out += line.substr(0, line.rfind(' ') + 1) + value;
            }
            out += "\n";
            at = end + 1;
        }
        return out;
    }
};

TEST_F(HostileParameterFiles, CutAtEveryLineAndInTheMiddleOfEveryLine) {
    const std::string shipped = readFile(plvhostile::shippedParams());
    // The read succeeds once the last setting's number has begun.
    const std::size_t lastValue = shipped.rfind(' ') + 1;
    std::vector<std::size_t> cuts;
    // Each line contributes its start and its middle. The first cut is 0, which makes an empty
    // file.
    for (std::size_t at = 0, end; (end = shipped.find('\n', at)) != std::string::npos; at = end + 1) {
        cuts.push_back(at);
        cuts.push_back(at + (end - at) / 2);
    }
    cuts.push_back(lastValue);
    cuts.push_back(lastValue + 1);
    cuts.push_back(shipped.size());
    for (std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        // A cut at lastValue ends just before the final number and must fail. One character more
        // leaves the first character of that number, which is enough to read a value, so all
        // longer cuts succeed.
        EXPECT_EQ(read(shipped.substr(0, cut)), cut > lastValue);
    }
    // A cut inside section 2 leaves a defined engine: every rasterizer runs.
    ASSERT_FALSE(read(shipped.substr(0, shipped.find("Kd Kernel"))));
    Outputs dye(engine);
    EXPECT_EQ(engine.RasterizeKd(rgb.data(), &dye.yOffset, &dye.a, &dye.size, 0), 1);
}

TEST_F(HostileParameterFiles, GarbageAndOverlongItems) {
    const std::string shipped = readFile(plvhostile::shippedParams());
    std::mt19937 random(11);
    std::string garbage(8192, '\0');
    for (char& c : garbage) c = static_cast<char>(random() & 0xFF);
    EXPECT_FALSE(read(garbage));
    EXPECT_FALSE(read(std::string(100000, '\0')));

    struct Case {
        const char* name;
        std::string replaced;  // the item of the shipped file to replace
        std::size_t length;
        bool read;
        const char* message;
    };
    // 99 and 100 mark the two sides of the length limit for a channel name. The case of 99 also
    // shows that the name is not compared with anything: a row called QQQ... is read like the
    // original. A setting keyword, in contrast, has to match, and its absence is reported by name.
    const Case cases[] = {
        {"channel name of 99", "Y Scale", 99, true, nullptr},
        {"channel name of 100", "Y Scale", 100, false, "Bad Process Parameter File Format"},
        {"channel name of 10000", "Y Scale", 10000, false, "Bad Process Parameter File Format"},
        {"kernel keyword of 10000", "Kd Kernel", 10000, false, "Bad Process Parameter File Kernel Format"},
        {"setting keyword of 100", "WrinkleXfactor", 100, false, "missing Wrinkle X_factor"},
        {"setting keyword of 10000", "pixelBlendUnsharpAmount", 10000, false, "missing pixelBlendUnsharpAmount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = shipped;
        const std::size_t at = content.find(c.replaced);
        ASSERT_NE(at, std::string::npos);
        // The first word of the item becomes `length` characters long.
        const std::size_t wordEnd = content.find(' ', at);
        // Just the first word is replaced. For "Y Scale" that is the single letter Y, and " Scale"
        // with its number stays; "WrinkleXfactor" is one word and goes entirely.
        content.replace(at, wordEnd - at, std::string(c.length, 'Q'));
        EXPECT_EQ(read(content), c.read);
        if (c.message != nullptr) {
            EXPECT_TRUE(plvhostile::anyMessageHolds(log, c.message));
        }
    }
    // The last read failed, and the engine must still be able to make a panel afterwards.
    Outputs dye(engine);
    EXPECT_EQ(engine.RasterizeKd(rgb.data(), &dye.yOffset, &dye.a, &dye.size, 0), 1);
}

// Values that are no numbers a tuning would hold; the file reads, and a
// whole colour card with its resin panel, the overlay and the black dye
// panel is still made.
TEST_F(HostileParameterFiles, EveryValueNaNOrInfiniteOrHuge) {
    // No pixel values are compared, since none are meaningful here. What counts is that the calls
    // succeed; the sanitizer build reports a conversion or an index that such a value drives out
    // of range.
    for (const char* value : {"nan", "inf", "-inf", "1e308", "-1e308"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(read(withEveryValue(value)));
        // One copy goes through all three calls, as a host's card would, and the next value starts
        // from unchanged pixels.
        std::vector<uint8_t> card = rgb;
        Outputs first(engine);
        EXPECT_EQ(engine.Rasterize1(card.data(), &first.yOffset, &first.a, &first.b, &first.size, 0,
                                    &first.noSeparation, 1, 0, 0, 0, 1024, &first.first, &first.last),
                  1);
        Outputs second(engine);
        EXPECT_EQ(engine.rasterize2(card.data(), grey.data(), &second.yOffset, &second.a, &second.b, &second.c,
                                    &second.size, 10),
                  1);
        Outputs dye(engine);
        EXPECT_EQ(engine.RasterizeKd(card.data(), &dye.yOffset, &dye.a, &dye.size, 0), 1);
    }
}

// ---------------------------------------------------------------- loops

// A blur radius of a billion passes, or an infinite one, ends as soon as a
// pass changes nothing.
TEST_F(HostileInput, HugeOrInfiniteBlurRadiusEnds) {
    const std::vector<uint8_t> midGrey = plvtest::solidCard(128, 128, 128);
    // A plain pass counter never gets to infinity, and 1e9 passes would take far too long. With
    // NaN as the limit a comparison such as pass < limit is false at once, as it is with minus
    // infinity.
    for (double radius : {1e9, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(radius);
        engine.pixelBlendUnsharpRadius = radius;
        std::vector<uint8_t> card = midGrey;
        Outputs o(engine);
        // keepRest: the grey stays in the black plane that is blurred.
        EXPECT_EQ(engine.RasterizeKr(card.data(), &o.yOffset, &o.a, &o.size, &o.noSeparation, 0, 18, 0, 0, 0, 0, 0, 1),
                  1);
    }
}

}  // namespace
