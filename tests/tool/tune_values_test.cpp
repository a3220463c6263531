// The tuning page's pieces without the server: the print simulation
// against pixels worked out by hand, the checks on the values the page
// sends, and the user scales file.
#include <gtest/gtest.h>

#include "errors.h"
#include "preview.h"
#include "print_sim.h"
#include "support/fixtures.h"
#include "tool_runner.h"
#include "tune_values.h"
#include "user_scales.h"

using namespace plvtool;
using nlohmann::json;

namespace {

// Panel previews of one pixel each with the given levels (Y M C K O).
std::array<GreyImage, kPanelCount> onePixel(int y, int m, int c, int k, int o)
{
    // The order is that of the panel indices, yellow, magenta, cyan, black, overlay, so the
    // arguments land on the right panels without naming them.
    const int levels[kPanelCount] = {y, m, c, k, o};
    std::array<GreyImage, kPanelCount> previews;
    // The previews hold greys, not levels, so each level is converted first; the expected bytes
    // below hold only because that conversion loses nothing.
    for (int p = 0; p < kPanelCount; ++p) previews[p] = GreyImage(1, 1, levelToGrey(levels[p]));
    return previews;
}

}  // namespace

// Each case is a card of a single pixel, so the result is just three bytes and can be checked
// against arithmetic done on paper. The cases build up from no ink, through single dyes and dye
// over dye, to resin cover and gloss, so the first failing one points to the step that changed.
TEST(PrintSimulation, MatchesHandComputedPixels)
{
    // Levels run from 0, no ink, to 127, full ink. With resin set, the black level covers what
    // lies under it; otherwise it is a dye that multiplies with the others. With gloss off, the
    // overlay level must have no effect, which the last but one case shows with level 127.
    struct Case {
        const char* what;
        int y, m, c, k, o;
        bool resin, gloss;
        uint8_t r, g, b;
    };
    // t = 10^(-level/127 x D) per dye layer, resin covers with 16/255,
    // gloss lifts by 0.15 of the rest; bytes are t x 255 rounded.
    const Case cases[] = {
        {"no ink is the white stock", 0, 0, 0, 0, 0, true, true, 255, 255, 255},
        // 10^(-64/127) = 0.31338 -> 79.91
        {"yellow at level 64 takes blue", 64, 0, 0, 0, 0, true, false, 255, 255, 80},
        // 10^(-100/127) = 0.16315 -> 41.60
        {"magenta at level 100 takes green", 0, 100, 0, 0, 0, true, false, 255, 42, 255},
        // 10^(-1.5) = 0.031623 -> 8.06; blue also loses the yellow: 0.1 x 0.031623 -> 0.81
        {"black dye over yellow", 127, 0, 0, 127, 0, false, false, 8, 8, 1},
        // 10^(-30/127 x 1.5) = 0.44225 -> 112.77
        {"black dye at level 30 is neutral", 0, 0, 0, 30, 0, false, false, 113, 113, 113},
        {"full resin hides the dyes", 127, 60, 127, 127, 0, true, false, 16, 16, 16},
        // cyan full: red 0.1; resin a = 64/127 covers: 0.1 x 0.49606 + 0.062745 x 0.50394 -> 20.71,
        // green 1 x 0.49606 + 0.062745 x 0.50394 -> 134.56
        {"half resin over cyan", 0, 0, 127, 64, 0, true, false, 21, 135, 135},
        // 0.031623 + 0.968377 x 0.15 = 0.17688 -> 45.10
        {"gloss lifts the black dye", 0, 0, 0, 127, 127, false, true, 45, 45, 45},
        {"gloss hidden when switched off", 0, 0, 0, 127, 127, false, false, 8, 8, 8},
        {"gloss on white stays white", 0, 0, 0, 0, 127, true, true, 255, 255, 255},
    };
    // Equality is exact, so rounding is tested too: 0.31338 x 255 = 79.91 has to give 80, and
    // cutting it off to 79 would fail. The case's text is printed with a mismatch, since the bytes
    // alone do not tell which case it was.
    for (const Case& c : cases) {
        const RgbImage out = simulatePrint(onePixel(c.y, c.m, c.c, c.k, c.o), c.resin, c.gloss);
        EXPECT_EQ(out.rgb[0], c.r) << c.what;
        EXPECT_EQ(out.rgb[1], c.g) << c.what;
        EXPECT_EQ(out.rgb[2], c.b) << c.what;
    }
}

TEST(PrintSimulation, PreviewGreysHoldTheLevelsExactly)
{
    // Going through all 128 levels proves that no two of them share a grey. If two did, one of
    // them would come back as its neighbour and fail here.
    for (int level = 0; level < 128; ++level) EXPECT_EQ(levelOfGrey(levelToGrey(level)), level);
}

namespace {

// Gives the tests a complete, acceptable set of values: the engine reads the shipped parameter
// file and readParams copies its state into the TuneValues. The check is an EXPECT because the
// fatal ASSERT forms return without a value and cannot stand in a function that returns one.
TuneValues shippedValues()
{
    CNewRaster engine;
    EXPECT_TRUE(engine.ReadProcessParams(plvtest::dataFile("default.params").c_str()));
    TuneValues v;
    readParams(engine, v);
    // The lookup names are set by hand and must both be in kLuts, or fromJson would refuse the
    // values in every test that starts from here.
    v.colorLut = "colour";
    v.blackLut = "black";
    return v;
}

// The lookup files on offer. fromJson takes a name only from this list, which is what stops a path
// sent by the page from being used.
const std::vector<std::string> kLuts = {"colour", "black"};

}  // namespace

TEST(TuneValues, JsonRoundTripKeepsEveryValue)
{
    TuneValues v = shippedValues();
    // One value of each kind is moved off its shipped setting, so a field lost on the way cannot
    // pass by falling back to the default. Index 12 is the last of the 13 kernel taps, and the
    // fractions used are exact in binary.
    v.channels[plv::kChC].kernel[12] = -0.5;
    v.channels[plv::kChY].userScale = 1.25;
    v.settings[3] = 0.5;
    v.dyeBlack = true;
    v.offset = -3.5;
    v.spanLimit = 200;
    const TuneValues back = fromJson(toJson(v), kLuts);
    // The JSON comparison covers whatever toJson writes, while paramChanges compares the values as
    // the parameter file would print them.
    EXPECT_EQ(toJson(back), toJson(v));
    EXPECT_TRUE(paramChanges(v, back).empty());
}

TEST(TuneValues, RefusesBadValuesNamingTheField)
{
    // The edit breaks one thing in otherwise good JSON; the field is the dotted path that the
    // exception must name, with a kernel tap given by its index, as in "channels.K.Kernel.0".
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        const char* field;
    };
    const Case cases[] = {
        {"unknown top-level field", [](json& j) { j["extra"] = 1; }, "extra"},
        {"unknown channel field", [](json& j) { j["channels"]["Y"]["Gain"] = 1; }, "channels.Y.Gain"},
        {"missing channel", [](json& j) { j["channels"].erase("Ktm"); }, "channels.Ktm"},
        {"missing setting", [](json& j) { j["settings"].erase("WrinkleXfactor"); }, "settings.WrinkleXfactor"},
        {"text for a number", [](json& j) { j["channels"]["M"]["Sharp"] = "0.3"; }, "channels.M.Sharp"},
        {"scale out of range", [](json& j) { j["channels"]["Y"]["Scale"] = 17; }, "channels.Y.Scale"},
        {"negative noise", [](json& j) { j["channels"]["C"]["Noise"] = -1; }, "channels.C.Noise"},
        {"kernel weight that would not print in 8 characters", [](json& j) { j["channels"]["K"]["Kernel"][0] = -100; },
         "channels.K.Kernel.0"},
        {"kernel of 12 taps", [](json& j) { j["channels"]["K"]["Kernel"].erase(12); }, "channels.K.Kernel"},
        {"user bias out of range", [](json& j) { j["channels"]["Kd"]["UserBias"] = 1.5; }, "channels.Kd.UserBias"},
        {"offset beyond the engine's hold", [](json& j) { j["print"]["offset"] = 40; }, "print.offset"},
        {"fractional span limit", [](json& j) { j["print"]["spanLimit"] = 10.5; }, "print.spanLimit"},
        {"black neither resin nor dye", [](json& j) { j["print"]["black"] = "ink"; }, "print.black"},
        {"lookup file that is not offered", [](json& j) { j["print"]["colorLut"] = "/etc/passwd"; }, "print.colorLut"},
        {"setting out of range", [](json& j) { j["settings"]["ParasiticResistance"] = 2; },
         "settings.ParasiticResistance"},
    };
    const json good = toJson(shippedValues());
    for (const Case& c : cases) {
        // Every case edits its own copy, so one case's damage cannot cause the refusal in the
        // next.
        json j = good;
        c.edit(j);
        try {
            // Only the exception matters here. Returning normally reaches ADD_FAILURE, and an
            // exception of another type is not caught and fails the test as well.
            fromJson(j, kLuts);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ValueRefused& e) {
            EXPECT_EQ(e.field(), c.field) << c.what << ": " << e.what();
        }
    }
}

TEST(TuneValues, ChangesAreComparedAsTheFilePrintsThem)
{
    const TuneValues loaded = shippedValues();
    TuneValues v = loaded;
    v.channels[plv::kChY].values[2] = 0.3;           // Y Sharp
    v.channels[plv::kChM].kernel[1] = -0.2501;       // prints as -0.250: no change in the file
    v.channels[plv::kChC].kernel[4] = -0.2;          // prints differently
    v.settings[0] = loaded.settings[0] + 1e-9;       // below six decimals
    // Four values were edited but two changes are expected: -0.2501 prints as -0.250 with three
    // decimals, and 1e-9 vanishes in six. The size is an ASSERT because the lines below index into
    // the array.
    const json changes = paramChanges(loaded, v);
    ASSERT_EQ(changes.size(), 2u) << changes.dump();
    EXPECT_EQ(changes[0], json({{"field", "Y Sharp"}, {"from", "0.250000"}, {"to", "0.300000"}}));
    EXPECT_EQ(changes[1], json({{"field", "C Kernel 4"}, {"from", "-0.250"}, {"to", "-0.200"}}));
}

TEST(TuneValues, MeaningsComeFromTheDocumentation)
{
    const json meta = describeValues(plvtest::readFile(plvtest::dataFile("default.params.md")));
    for (const json& row : meta["rowValues"]) EXPECT_FALSE(row["meaning"].get<std::string>().empty()) << row["name"];
    for (const json& s : meta["settings"]) EXPECT_FALSE(s["meaning"].get<std::string>().empty()) << s["name"];
    // Text that is merely not empty could still belong to another row. Looking for a known phrase
    // in row 3 catches meanings that have slipped by one.
    EXPECT_NE(meta["rowValues"][3]["meaning"].get<std::string>().find("ordered noise"), std::string::npos);
    EXPECT_NE(meta["kernel"]["meaning"].get<std::string>().find("Taps"), std::string::npos);
}

TEST(UserScalesFile, ReadsWhatItWritesAndListedChannelsOnly)
{
    UserScales scales{};
    scales[plv::kChY] = {1.25, -0.015625};
    scales[plv::kChKtm] = {0.5, 0.25};
    // The round trip is compared as text, so it tests that what was written reads back to the same
    // digits.
    EXPECT_EQ(formatUserScales(parseUserScales(formatUserScales(scales), "f")), formatUserScales(scales));

    // One input covers a comment, an empty line and CR LF line ends. Channels it does not list
    // must keep scale 1 and bias 0, which are compared exactly because nothing was parsed for
    // them.
    const UserScales partial = parseUserScales("# tuned for the matte ribbon\r\n\nM 1.1 0.02\r\n", "f");
    EXPECT_DOUBLE_EQ(partial[plv::kChM].scale, 1.1);
    EXPECT_DOUBLE_EQ(partial[plv::kChM].bias, 0.02);
    EXPECT_EQ(partial[plv::kChY].scale, 1.0);
    EXPECT_EQ(partial[plv::kChY].bias, 0.0);
}

TEST(UserScalesFile, RefusesLinesItCannotTakeWithTheLine)
{
    // The problem is looked for right after the file name, so name, line number and the start of
    // the reason are all fixed. The nan case matters because every ordered comparison with nan is
    // false: a check that asks only whether the value is below 0 or above 16 would let it through.
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"Q 1 0\n", "line 1: \"Q\" is not a channel name"},
        {"Y 1 0\nY 2 0\n", "line 2: channel Y is listed twice"},
        {"Y 1\n", "line 1: needs a channel name, a scale and a bias"},
        {"Y 1 0 7\n", "line 1: has more than"},
        {"Y nan 0\n", "line 1: the scale nan is not a number from 0 to 16"},
        {"Y 1 inf\n", "line 1: the bias inf is not a number from -1 to 1"},
        {"Y 1.5x 0\n", "line 1: the scale \"1.5x\" is not a number"},
        {"Y 17 0\n", "line 1: the scale 17 is not a number from 0 to 16"},
    };
    for (const auto& c : cases) {
        try {
            parseUserScales(c.text, "tuned.user-scales");
            ADD_FAILURE() << c.text << " accepted";
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("tuned.user-scales: ") + c.problem), std::string::npos)
                << e.what();
        }
    }
}

// Runs the whole tool with and without a scale for yellow only. The yellow panel's hash must
// change and magenta's must not, which shows that the scale reaches its own channel and no other.
TEST(UserScalesFile, PrintAppliesThemToItsPanels)
{
    plvtest::TempDir dir;
    plvtest::writeFile(dir.file("y.user-scales"), "Y 1.2 0\n");
    const plvtest::ToolRun plain =
        plvtest::runTool({"print", plvtest::sampleCard(), "--out", dir.file("plain"), "--no-preview"}, dir.path());
    const plvtest::ToolRun scaled = plvtest::runTool({"print", plvtest::sampleCard(), "--out", dir.file("scaled"),
                                                      "--no-preview", "--user-scales", dir.file("y.user-scales")},
                                                     dir.path());
    // These are ASSERTs because the manifests read next are of use only after successful runs.
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(scaled.exitCode, 0) << scaled.err;
    const json a = json::parse(plvtest::readFile(dir.file("plain/manifest.json")));
    const json b = json::parse(plvtest::readFile(dir.file("scaled/manifest.json")));
    EXPECT_NE(a["panels"]["yellow"]["sha256"], b["panels"]["yellow"]["sha256"]);
    EXPECT_EQ(a["panels"]["magenta"]["sha256"], b["panels"]["magenta"]["sha256"]);

    // A line without its bias must stop the run with status 1, a runtime error, not the 2 of a
    // wrong command line, and the message must lead to the file and line.
    plvtest::writeFile(dir.file("bad.user-scales"), "Y 1.2\n");
    const plvtest::ToolRun bad = plvtest::runTool({"print", plvtest::sampleCard(), "--out", dir.file("bad"),
                                                   "--no-preview", "--user-scales", dir.file("bad.user-scales")},
                                                  dir.path());
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("bad.user-scales: line 1"), std::string::npos) << bad.err;
}
