/*
 * Tests the parameter file from both sides: engines write their values, and the text is compared
 * line by line, damaged or read back. The file has 170 row lines (17 channels of 10 fields), 17
 * kernel lines of 13 weights and 7 settings, so index 170 starts the kernels and 187 the settings.
 * Most read tests take the good file from distinctFileLines, change it, feed it to a ReadTarget
 * and use the expect helpers to see how far the read got. A failed read keeps the values before
 * the failure; unread rows and weights are zero, while unread settings keep their old values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "support/fixtures.h"

namespace {

using plvtest::MessageLog;
using plvtest::readFile;
using plvtest::TempDir;
using plvtest::writeFile;

// A failure anywhere in section 1 gives the first message and one anywhere in section 2 the
// second; the settings have a message apiece, built by settingMessage.
constexpr const char* kFormatMessage = "CNewRaster::ReadProcessParams - Bad Process Parameter File Format\n";
constexpr const char* kKernelMessage = "CNewRaster::ReadProcessParams - Bad Process Parameter File Kernel Format\n";

// Values that print exactly with six (rows, settings) or three (kernel)
// decimals, distinct in every field, so that a value landing in the wrong
// field shows.
double rowValue(int channel, int field) { return channel * 100 + field + 0.25; }
// Eighths need at most three decimals and are exact in binary, so a weight survives printing and
// parsing unchanged: channel 2, tap 3 is 2.375.
double kernelValue(int channel, int tap) { return channel + tap / 8.0; }
// Each differs from the default of its setting, so a value that was read can be told from one left
// alone.
const double kSettingValues[7] = {1.5, 2.75, 3.125, 4.0625, 5.5, 6.25, 7.75};  // file order

// Maps a field number to a row member in file order, 0 for Scale up to 9 for Spread. It returns a
// reference, so the same helper fills rows and checks them. The number is not checked and must
// stay within 0 to 9.
double& rowField(ChannelParams& row, int field) {
    double* fields[10] = {&row.Scale, &row.Bias, &row.Sharp, &row.Noise, &row.Erosion,
                          &row.HGF,   &row.HLF,  &row.SGF,   &row.SLF,   &row.Spread};
    return *fields[field];
}

// The settings in the order of the file's section 3.
double& setting(CNewRaster& e, int i) {
    // This order must match the file, because the reader assigns settings by position. The two
    // unsharp settings come last.
    double* order[7] = {&e.ParasiticResistance, &e.WrinkleDarkThreshold, &e.WrinkleSizeThreshold,
                        &e.WrinkleAppliedScale, &e.WrinkleXfactor,       &e.pixelBlendUnsharpRadius,
                        &e.pixelBlendUnsharpAmount};
    return *order[i];
}

// Sets every value the file stores, and only those: the user scales and biases are not written to
// it, so they are left as they were.
void fillDistinct(CNewRaster& e) {
    for (int c = 0; c < plv::kChannelCount; ++c) {
        for (int f = 0; f < 10; ++f) rowField(e.channelParams[c], f) = rowValue(c, f);
        for (int k = 0; k < plv::kKernelTaps; ++k) e.channelParams[c].Kernel[k] = kernelValue(c, k);
    }
    for (int i = 0; i < 7; ++i) setting(e, i) = kSettingValues[i];
}

// A final newline adds no empty line, so the result's size is the number of lines written. Only
// '\n' is removed; a '\r' would stay at the end of its line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every line kept gets `end`, the last one included. A count below the number of lines cuts the
// file at a line boundary, and a larger count is harmless because the loop also stops at the last
// line.
std::string joinLines(const std::vector<std::string>& lines, std::size_t count, const char* end = "\n") {
    std::string text;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) text += lines[i] + end;
    return text;
}

// The file of an engine holding the distinct values, as lines.
std::vector<std::string> distinctFileLines(const TempDir& dir) {
    // The write is checked with EXPECT because ASSERT returns without a value and so cannot be
    // used in a function that returns one.
    CNewRaster e;
    fillDistinct(e);
    const std::string path = dir.file("distinct.txt");
    EXPECT_EQ(e.WriteProcessParams(path.c_str()), 1);
    return splitLines(readFile(path));
}

// An engine whose state before a read is recognisable: user values set,
// settings at the defaults, every row field non-zero.
struct ReadTarget {
    // Must be declared before the log, which is constructed from it; members are built in this
    // order and destroyed in reverse.
    CNewRaster engine;
    MessageLog log{engine};
    ReadTarget() {
        for (auto& row : engine.channelParams) {
            // -9.0 is neither zero nor a value rowValue or kernelValue produces, so cleared, read
            // and untouched fields can be told apart.
            for (int f = 0; f < 10; ++f) rowField(row, f) = -9.0;
            for (double& k : row.Kernel) k = -9.0;
        }
        for (int c = 0; c < plv::kChannelCount; ++c) engine.SetUserScaleBiases(c, 3.0, 0.5);
    }
    // Each call replaces the same in.txt, so a test can do several reads in one directory. The
    // result is the engine's own.
    bool read(const TempDir& dir, const std::string& text) {
        const std::string path = dir.file("in.txt");
        writeFile(path, text);
        return engine.ReadProcessParams(path.c_str());
    }
};

// The user values are expected back at their defaults after a failed read as well as a good one;
// ReadTarget sets them to 3.0 and 0.5 so that a skipped reset shows.
void expectUserValuesReset(CNewRaster& e) {
    for (const auto& row : e.channelParams) {
        EXPECT_EQ(row.UserScale, 1.0);
        EXPECT_EQ(row.UserBias, 0.0);
    }
}

// Rows hold the distinct values for the first `rowFields` values of section
// 1 (in file order over all channels) and for the first `kernelTaps`
// kernel weights (in file order), zero after them.
void expectRowsReadUpTo(CNewRaster& e, int rowFields, int kernelTaps) {
    for (int c = 0; c < plv::kChannelCount; ++c) {
        for (int f = 0; f < 10; ++f) {
            // c * 10 + f is the value's position in section 1. With rowFields at 15, channel 1
            // field 4 (position 14) is the last one read and channel 1 field 5 must be zero.
            const double want = c * 10 + f < rowFields ? rowValue(c, f) : 0.0;
            EXPECT_EQ(rowField(e.channelParams[c], f), want) << "channel " << c << " field " << f;
        }
        for (int k = 0; k < plv::kKernelTaps; ++k) {
            // The same count with 13 weights to a channel: with 29 taps read, channel 2 keeps taps
            // 0 to 2 and is zero from tap 3 on.
            const double want = c * plv::kKernelTaps + k < kernelTaps ? kernelValue(c, k) : 0.0;
            EXPECT_EQ(e.channelParams[c].Kernel[k], want) << "channel " << c << " tap " << k;
        }
    }
    expectUserValuesReset(e);
}

void expectSettingsReadUpTo(CNewRaster& e, int count) {
    // What a read that stops early should leave in the remaining settings. It holds only if the
    // engine had its defaults before, as a fresh ReadTarget does.
    const double defaults[7] = {0.08, 25.0, 250.0, 0.85, 1.0, 4.0, 3.0};  // file order
    for (int i = 0; i < 7; ++i) EXPECT_EQ(setting(e, i), i < count ? kSettingValues[i] : defaults[i]) << i;
}

void expectFailureMessages(const MessageLog& log, const std::string& specific) {
    // A failed parse logs exactly two messages, the specific one and then a general one. An ASSERT
    // that fails here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0], specific);
    // rfind with position 0 succeeds only for a match at the very start, so this compares the
    // prefix and leaves the number after it open.
    EXPECT_EQ(log.messages()[1].rfind("CNewRaster::ReadProcessParams - Exception: ", 0), 0u) << log.messages()[1];
}

// ------------------------------------------------------------------ writing

TEST(ProcessParamsWrite, LayoutOfTheWrittenFile) {
    TempDir dir;
    CNewRaster e;  // kernels zero, settings at their defaults
    // With every row field at zero, only the values set below print as something else.
    for (auto& row : e.channelParams)
        for (int f = 0; f < 10; ++f) rowField(row, f) = 0.0;
    e.channelParams[plv::kChY].Scale = 1.5;
    e.channelParams[plv::kChY].Bias = -2.0;
    e.channelParams[plv::kChKtm].Spread = 1234567.125;
    // Three decimals round this to 12.346. The -0.0004 below rounds to zero but keeps its sign, so
    // it prints as -0.000.
    e.channelParams[plv::kChKdiffm].Kernel[0] = 12.3456;
    e.channelParams[plv::kChKdiffm].Kernel[12] = -0.0004;
    const std::string path = dir.file("params.txt");
    ASSERT_EQ(e.WriteProcessParams(path.c_str()), 1);
    const std::string text = readFile(path);
    const std::vector<std::string> lines = splitLines(text);
    // 17 * 10 row lines, 17 kernel lines and 7 settings.
    ASSERT_EQ(lines.size(), 194u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);

    EXPECT_EQ(lines[0], "Y Scale 1.500000");
    EXPECT_EQ(lines[1], "Y Bias -2.000000");
    EXPECT_EQ(lines[9], "Y Spread 0.000000");
    EXPECT_EQ(lines[10], "M Scale 0.000000");
    EXPECT_EQ(lines[51], "Kdiff Bias 0.000000");
    EXPECT_EQ(lines[169], "Ktm Spread 1234567.125000");
    // A weight takes eight columns, and a space separates one weight from the next, but none
    // stands between "Kernel" and the first. The gap seen there is the padding of the number
    // itself.
    EXPECT_EQ(lines[170], "     Y Kernel   0.000    0.000    0.000    0.000    0.000    0.000    0.000"
                          "    0.000    0.000    0.000    0.000    0.000    0.000");
    EXPECT_EQ(lines[170 + plv::kChKdiffm],
              "Kdiffm Kernel  12.346    0.000    0.000    0.000    0.000    0.000    0.000"
              "    0.000    0.000    0.000    0.000    0.000   -0.000");
    const char* settings[7] = {"ParasiticResistance 0.080000",  "WrinkleDarkThreshold 25.000000",
                               "WrinkleSizeThreshold 250.000000", "WrinkleAppliedScale 0.850000",
                               "WrinkleXfactor 1.000000",        "pixelBlendUnsharpRadius 4.000000",
                               "pixelBlendUnsharpAmount 3.000000"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(lines[187 + i], settings[i]);

    // Every line of sections 1 and 2 starts with its channel's name.
    const char* keywords[10] = {"Scale", "Bias", "Sharp", "Noise", "Erosion", "HGF", "HLF", "SGF", "SLF", "Spread"};
    for (int c = 0; c < plv::kChannelCount; ++c) {
        for (int f = 0; f < 10; ++f) {
            const std::string head = std::string(plv::kChannelNames[c]) + " " + keywords[f] + " ";
            EXPECT_EQ(lines[c * 10 + f].rfind(head, 0), 0u) << lines[c * 10 + f];
        }
        std::string name = plv::kChannelNames[c];
        const std::string head = std::string(6 - name.size(), ' ') + name + " Kernel";
        EXPECT_EQ(lines[170 + c].rfind(head, 0), 0u) << lines[170 + c];
        // 13 characters of head (a name padded to six, then " Kernel"), 13 weights of eight and 12
        // separating spaces, 129 in all.
        EXPECT_EQ(lines[170 + c].size(), 13u + 13 * 8 + 12);
    }
}

TEST(ProcessParamsWrite, WideKernelWeightIsWrittenFlushAgainstTheKeyword) {
    TempDir dir;
    CNewRaster e;
    // "-100.000" and "1000.000" fill all eight columns, so no padding is left to part them from
    // the keyword. 999.9994 rounds to "999.999", seven characters, and keeps one space.
    // FlushKernelWeightFailsTheKernelRead shows what the reader makes of the first case.
    e.channelParams[plv::kChY].Kernel[0] = -100.0;
    e.channelParams[plv::kChM].Kernel[0] = 1000.0;
    e.channelParams[plv::kChC].Kernel[0] = 999.9994;
    const std::string path = dir.file("params.txt");
    ASSERT_EQ(e.WriteProcessParams(path.c_str()), 1);
    const std::vector<std::string> lines = splitLines(readFile(path));
    EXPECT_EQ(lines[170].rfind("     Y Kernel-100.000    0.000 ", 0), 0u) << lines[170];
    EXPECT_EQ(lines[171].rfind("     M Kernel1000.000    0.000 ", 0), 0u) << lines[171];
    EXPECT_EQ(lines[172].rfind("     C Kernel 999.999    0.000 ", 0), 0u) << lines[172];
}

TEST(ProcessParamsWrite, ReplacesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.file("params.txt");
    // Longer than the file that replaces it: if the old content were only overwritten from the
    // start, the leftover x's would count as one more line.
    writeFile(path, std::string(100000, 'x'));
    CNewRaster e;
    ASSERT_EQ(e.WriteProcessParams(path.c_str()), 1);
    EXPECT_EQ(splitLines(readFile(path)).size(), 194u);
}

TEST(ProcessParamsWrite, UnopenablePathFails) {
    TempDir dir;
    CNewRaster e;
    MessageLog log(e);
    // The parent directory does not exist, so the file cannot be created.
    const std::string path = dir.file("no-such-dir/params.txt");
    EXPECT_EQ(e.WriteProcessParams(path.c_str()), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"CNewRaster::WriteProcessParams - Unable to open file:" +
                                                       path + "\n"});
    log.clear();
    EXPECT_EQ(e.WriteProcessParams(nullptr), 0);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"CNewRaster::WriteProcessParams - Unable to open file:(null)\n"});
}

#if defined(__linux__)
TEST(ProcessParamsWrite, AFileCutShortIsNotReportedAsWritten) {
    CNewRaster e;
    MessageLog log(e);
    // This device opens normally but refuses data with "no space left". Buffered output may not
    // meet the error until it is flushed or closed, so success cannot be reported on the strength
    // of the open alone.
    EXPECT_EQ(e.WriteProcessParams("/dev/full"), 0);
    EXPECT_TRUE(log.contains("CNewRaster::WriteProcessParams - Unable to write file:/dev/full\n"));
}
#endif

// ------------------------------------------------------------------ reading

TEST(ProcessParamsRead, RoundTripRestoresTheValuesToThePrintedPrecision) {
    TempDir dir;
    CNewRaster source;
    for (int c = 0; c < plv::kChannelCount; ++c) {
        // These values have more digits than the file keeps, unlike those of fillDistinct, so the
        // test sees the rounding.
        for (int f = 0; f < 10; ++f) rowField(source.channelParams[c], f) = (c + 1) * 0.1234567 - f * 3.3;
        for (int k = 0; k < plv::kKernelTaps; ++k) source.channelParams[c].Kernel[k] = 0.12345 * (k - 6) + c;
    }
    // The small part lies at the edge of six decimals: setting 0 is 0.0000017 and is written as
    // 0.000002.
    for (int i = 0; i < 7; ++i) setting(source, i) = 0.0000017 * (i + 1) + i;
    const std::string path = dir.file("params.txt");
    ASSERT_EQ(source.WriteProcessParams(path.c_str()), 1);

    ReadTarget target;
    ASSERT_TRUE(target.engine.ReadProcessParams(path.c_str()));
    EXPECT_TRUE(target.log.messages().empty());
    CNewRaster& e = target.engine;
    // Takes a value through the same rounding and parsing as the file, so the results can be
    // compared exactly instead of with a tolerance.
    auto printed = [](double v, int decimals) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
        return std::strtod(text, nullptr);
    };
    for (int c = 0; c < plv::kChannelCount; ++c) {
        for (int f = 0; f < 10; ++f)
            EXPECT_EQ(rowField(e.channelParams[c], f), printed(rowField(source.channelParams[c], f), 6));
        for (int k = 0; k < plv::kKernelTaps; ++k)
            EXPECT_EQ(e.channelParams[c].Kernel[k], printed(source.channelParams[c].Kernel[k], 3));
    }
    for (int i = 0; i < 7; ++i) EXPECT_EQ(setting(e, i), printed(setting(source, i), 6));
    expectUserValuesReset(e);
    // The weight 0.12345 comes back as 0.123.
    EXPECT_EQ(e.channelParams[0].Kernel[7], 0.123);

    // Writing what was read gives the same file.
    const std::string again = dir.file("again.txt");
    // A value already rounded prints the same digits again, so further round trips lose nothing
    // more.
    ASSERT_EQ(e.WriteProcessParams(again.c_str()), 1);
    EXPECT_EQ(readFile(again), readFile(path));
}

TEST(ProcessParamsRead, ReadsAnyWhiteSpaceAndCrLfLineEnds) {
    TempDir dir;
    const std::vector<std::string> lines = distinctFileLines(dir);
    std::string oneLine;
    // Puts the whole file on one line, with runs of spaces or of tabs, spaces and vertical tabs
    // where the newlines were. It reads only if a line end counts as ordinary white space.
    for (std::size_t i = 0; i < lines.size(); ++i) oneLine += lines[i] + (i % 2 ? "\t \v" : "   ");
    const std::string texts[] = {joinLines(lines, lines.size(), "\r\n"), oneLine, "\n\n" + joinLines(lines, 194)};
    for (const std::string& text : texts) {
        ReadTarget t;
        ASSERT_TRUE(t.read(dir, text));
        expectRowsReadUpTo(t.engine, 170, 17 * 13);
        expectSettingsReadUpTo(t.engine, 7);
    }
}

TEST(ProcessParamsRead, NamesAndKeywordsAreNotChecked) {
    TempDir dir;
    std::vector<std::string> lines = distinctFileLines(dir);
    // The first line still fills Y Scale, although it names neither: the reader takes a name, a
    // keyword and a number, and the position alone decides where the number goes.
    lines[0] = "Q Foo 2.0";
    // Because settings too are assigned by position, the swapped lines give each of the two
    // settings the other's value, as checked below.
    std::swap(lines[187], lines[188]);  // ParasiticResistance and WrinkleDarkThreshold
    lines.push_back("anything at all after the last setting");
    ReadTarget t;
    ASSERT_TRUE(t.read(dir, joinLines(lines, lines.size())));
    EXPECT_TRUE(t.log.messages().empty());
    EXPECT_EQ(t.engine.channelParams[plv::kChY].Scale, 2.0);
    EXPECT_EQ(t.engine.ParasiticResistance, kSettingValues[1]);
    EXPECT_EQ(t.engine.WrinkleDarkThreshold, kSettingValues[0]);
}

TEST(ProcessParamsRead, LeavesLookupCardSizeAndWrinkleAlone) {
    TempDir dir;
    ReadTarget t;
    CNewRaster& e = t.engine;
    e.SetLUTSFilePaths("color.lut", "black.lut");
    e.lutsLoaded = true;
    // One marked lookup entry is enough to show whether a read cleared or reloaded the table.
    e.colorLut[2][7] = 42.0;
    e.SetCardSize(2048, 1280);
    e.wrinkleActive = true;
    e.wrinkleKnee = 17.0f;
    const std::vector<std::string> lines = distinctFileLines(dir);
    // A good read, one cut off in section 1 and one of a missing file run in turn; the checks
    // after them therefore cover all three ways out.
    ASSERT_TRUE(t.read(dir, joinLines(lines, 194)));
    EXPECT_FALSE(t.read(dir, joinLines(lines, 100)));
    EXPECT_FALSE(e.ReadProcessParams(dir.file("missing.txt").c_str()));
    EXPECT_TRUE(e.lutsLoaded);
    EXPECT_EQ(e.colorLutPath, "color.lut");
    EXPECT_EQ(e.blackLutPath, "black.lut");
    EXPECT_EQ(e.colorLut[2][7], 42.0);
    EXPECT_EQ(e.cardWidth, 2048);
    EXPECT_EQ(e.cardHeight, 1280);
    EXPECT_TRUE(e.wrinkleActive);
    EXPECT_EQ(e.wrinkleKnee, 17.0f);
}

TEST(ProcessParamsRead, UnopenableFileZeroesTheRowsAndKeepsTheSettings) {
    TempDir dir;
    // The cast gives both list elements the type const char*; a bare nullptr would have its own
    // type, and the loop's list type could not be deduced.
    for (const char* name : {"missing.txt", static_cast<const char*>(nullptr)}) {
        ReadTarget t;
        // Non-zero rows make the clearing visible, and settings that differ from the defaults show
        // that they are kept, not reset.
        fillDistinct(t.engine);
        const std::string path = name ? dir.file(name) : std::string("(null)");
        EXPECT_FALSE(t.engine.ReadProcessParams(name ? path.c_str() : nullptr));
        expectRowsReadUpTo(t.engine, 0, 0);
        expectSettingsReadUpTo(t.engine, 7);  // the distinct values stay
        // An open failure logs this single message, without the general one that follows a parse
        // failure. A null path appears as "(null)".
        EXPECT_EQ(t.log.messages(),
                  std::vector<std::string>{"CNewRaster::ReadProcessParams - Unable to open file:" + path + "\n"});
    }
}

// A file cut or spoilt at some point: the message, and how far the read got.
struct BrokenFileCase {
    const char* what;
    std::size_t keepLines;  // lines of the good file kept
    std::string tail;       // appended after them
    std::string message;
    // The three counts follow file order across all channels, the way the expect helpers take
    // them, so 15 means all ten values of Y and five of M.
    int rowFields;   // section 1 values read
    int kernelTaps;  // kernel weights read
    int settings;    // settings read
};

class ProcessParamsBrokenFile : public ::testing::TestWithParam<BrokenFileCase> {};

TEST_P(ProcessParamsBrokenFile, ReportsAndKeepsWhatWasReadBefore) {
    const BrokenFileCase& c = GetParam();
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::vector<std::string> lines = distinctFileLines(dir);
    ReadTarget t;
    // The tail starts on a new line, because joinLines ends the last kept line with a newline.
    EXPECT_FALSE(t.read(dir, joinLines(lines, c.keepLines) + c.tail));
    expectFailureMessages(t.log, c.message);
    expectRowsReadUpTo(t.engine, c.rowFields, c.kernelTaps);
    expectSettingsReadUpTo(t.engine, c.settings);
}

// `what` is the wording of the message, which can differ from the keyword in the file:
// WrinkleXfactor is reported as "Wrinkle X_factor".
std::string settingMessage(const char* what) {
    return std::string("CNewRaster::ReadProcessParams - Bad Process Parameter File - missing ") + what + "\n";
}

// The counts follow from the lines kept. Keeping 172 lines leaves section 1 and two kernel lines,
// and three weights in the tail bring the taps to 2 * 13 + 3 = 29; keeping 189 leaves two
// settings. The garbage text contains a zero byte, so it is built with an explicit length;
// otherwise it would end there.
const BrokenFileCase kBrokenFiles[] = {
    {"empty file", 0, "", kFormatMessage, 0, 0, 0},
    {"white space only", 0, " \n\t\r\n", kFormatMessage, 0, 0, 0},
    {"cut in the middle of section 1", 15, "", kFormatMessage, 15, 0, 0},
    {"cut inside a line of section 1", 15, "M Sharp", kFormatMessage, 15, 0, 0},
    {"a value that is not a number", 3, "Y Noise abc\n", kFormatMessage, 3, 0, 0},
    {"binary garbage", 0, std::string("\x01\x02\xff\xfe\x00zz", 7), kFormatMessage, 0, 0, 0},
    {"cut in the middle of section 2", 172, "     C Kernel   2.000   2.125   2.250", kKernelMessage, 170, 2 * 13 + 3, 0},
    {"kernel line without numbers", 170, "     Y Kernel\n", kKernelMessage, 170, 0, 0},
    {"sections 1 and 2 only", 187, "", settingMessage("Parasitic Resistance"), 170, 17 * 13, 0},
    {"no wrinkle dark threshold", 188, "", settingMessage("Wrinkle Dark Threshold"), 170, 17 * 13, 1},
    {"no wrinkle size threshold", 189, "", settingMessage("Wrinkle Size Threshold"), 170, 17 * 13, 2},
    {"no wrinkle applied scale", 190, "", settingMessage("Wrinkle Applied Scale"), 170, 17 * 13, 3},
    {"no wrinkle x factor", 191, "", settingMessage("Wrinkle X_factor"), 170, 17 * 13, 4},
    {"no unsharp radius", 192, "", settingMessage("pixelBlendUnsharpRadius"), 170, 17 * 13, 5},
    {"no unsharp amount", 193, "", settingMessage("pixelBlendUnsharpAmount"), 170, 17 * 13, 6},
    {"setting keyword without a value", 189, "WrinkleSizeThreshold x\n", settingMessage("Wrinkle Size Threshold"), 170,
     17 * 13, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProcessParamsBrokenFile, ::testing::ValuesIn(kBrokenFiles));

TEST(ProcessParamsRead, FlushKernelWeightFailsTheKernelRead) {
    TempDir dir;
    CNewRaster source;
    fillDistinct(source);
    source.channelParams[plv::kChY].Kernel[0] = -100.0;
    const std::string path = dir.file("flush.txt");
    ASSERT_EQ(source.WriteProcessParams(path.c_str()), 1);
    ReadTarget t;
    EXPECT_FALSE(t.engine.ReadProcessParams(path.c_str()));
    expectFailureMessages(t.log, kKernelMessage);
    // "Kernel-100.000" was taken as the keyword, so the twelve numbers that
    // follow land one tap early and the thirteenth read meets the next name.
    const ChannelParams& y = t.engine.channelParams[plv::kChY];
    // Tap 0 holds 0.125, the weight written for tap 1, and tap 11 holds 1.5, written for tap 12.
    for (int k = 0; k < 12; ++k) EXPECT_EQ(y.Kernel[k], kernelValue(0, k + 1)) << k;
    // The failed read leaves the zero from the clearing at the start. M's first weight in the file
    // is 1.0, so the zero below shows that reading stopped here.
    EXPECT_EQ(y.Kernel[12], 0.0);
    EXPECT_EQ(t.engine.channelParams[plv::kChM].Kernel[0], 0.0);
    // Section 1 was complete before the failure, so its last value for Y is in place.
    EXPECT_EQ(y.Spread, rowValue(0, 9));
}

// Names and keywords hold at most 99 characters; a longer item fails its
// read, and no item length can overrun anything.
TEST(ProcessParamsRead, ItemLengthLimit) {
    TempDir dir;
    const std::vector<std::string> lines = distinctFileLines(dir);
    // The good file without its first line, which each case supplies. The leading newline ends
    // that line.
    const std::string rest = "\n" + joinLines(std::vector<std::string>(lines.begin() + 1, lines.end()), 193);
    struct Case {
        std::string firstLine;
        bool ok;
    };
    // 0.25 is rowValue(0, 0), the value the good file has here, so an accepted case must give the
    // full distinct state. In the rejected cases the first item read fails or a later one on the
    // same line does, so not even Y Scale is stored.
    const Case cases[] = {
        {std::string(99, 'N') + " " + std::string(99, 'S') + " 0.25", true},
        {std::string(100, 'N') + " Scale 0.25", false},
        {"Y " + std::string(100, 'S') + " 0.25", false},
        // A keyword whose hundredth character is a digit must not be split
        // into a keyword and a number.
        {"Y " + std::string(99, 'S') + "7 0.25", false},
        {std::string(99, 'N') + "1 2 0.25", false},
        {std::string(5000, 'N') + " Scale 0.25", false},
    };
    for (const Case& c : cases) {
        ReadTarget t;
        EXPECT_EQ(t.read(dir, c.firstLine + rest), c.ok) << c.firstLine.size();
        if (c.ok) {
            EXPECT_TRUE(t.log.messages().empty());
            expectRowsReadUpTo(t.engine, 170, 17 * 13);
        } else {
            expectFailureMessages(t.log, kFormatMessage);
            expectRowsReadUpTo(t.engine, 0, 0);
        }
    }

    // The same limit holds for the kernel names and the setting keywords.
    std::vector<std::string> longKernel = lines;
    longKernel[171] = std::string(100, 'M') + longKernel[171].substr(6);
    ReadTarget kernel;
    EXPECT_FALSE(kernel.read(dir, joinLines(longKernel, 194)));
    expectFailureMessages(kernel.log, kKernelMessage);
    expectRowsReadUpTo(kernel.engine, 170, 13);

    std::vector<std::string> longSetting = lines;
    longSetting[189] = std::string(300, 'W') + " 3.125";
    ReadTarget settings;
    EXPECT_FALSE(settings.read(dir, joinLines(longSetting, 194)));
    expectFailureMessages(settings.log, settingMessage("Wrinkle Size Threshold"));
    expectSettingsReadUpTo(settings.engine, 2);
}

}  // namespace
