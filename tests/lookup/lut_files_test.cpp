// Loading the colour and black lookup files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "support/fixtures.h"

namespace {

using plvtest::MessageLog;
using plvtest::TempDir;
using plvtest::writeFile;

// `count` lines, line i made by `line(i)`, each ended by a newline.
std::string lines(int count, const std::function<std::string(int)>& line) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line(i) + "\n";
    return text;
}

// Distinct entries per table: Y = i, M = 1000 + i, C = 2000 + i, Kd = 3000 + i.
std::string colourLine(int i) {
    return std::to_string(i) + " " + std::to_string(1000 + i) + " " + std::to_string(2000 + i);
}
std::string blackLine(int i) { return std::to_string(3000 + i); }

// The tables have 256 entries, so these files hold one line per entry. The tests cut, pad or edit
// copies of them, and any entry a change leaves alone still shows which line and column it came
// from.
const std::string kColour = lines(256, colourLine);
const std::string kBlack = lines(256, blackLine);

// Tests compare whole messages, so the missing space after the colon and the closing newline are
// part of what is checked.
std::string openMessage(const std::string& path) { return "CNewRaster::readLUTS - Unable to open file:" + path + "\n"; }
std::string formatMessage(const std::string& path) {
    return "CNewRaster::readLUTS - Invalid Color Lookup file format:" + path + "\n";
}

// Each test gets a fresh fixture, hence an engine with no tables loaded and a directory of its
// own. The log is declared after the engine it is built on, so it is constructed later and
// destroyed first.
class LutFiles : public ::testing::Test {
protected:
    LutFiles() : log(engine) {}

    // Writes the two files and points the engine at them.
    void write(const std::string& colour, const std::string& black) {
        writeFile(colourPath(), colour);
        writeFile(blackPath(), black);
        // Setting the paths also drops tables already loaded, which lets one test call write
        // repeatedly and have readLUTS read the new contents. A failed assertion here leaves only
        // this helper; the calling test carries on.
        ASSERT_TRUE(engine.SetLUTSFilePaths(colourPath().c_str(), blackPath().c_str()));
    }
    std::string colourPath() const { return dir.file("colour.lut"); }
    std::string blackPath() const { return dir.file("black.lut"); }

    // Exact comparison of doubles works because the expected values are whole numbers or, like
    // -1.5, have an exact binary form.
    void expectEntries(int index, double y, double m, double c, double k) const {
        EXPECT_EQ(engine.colorLut[0][index], y) << "Y at " << index;
        EXPECT_EQ(engine.colorLut[1][index], m) << "M at " << index;
        EXPECT_EQ(engine.colorLut[2][index], c) << "C at " << index;
        EXPECT_EQ(engine.colorLut[3][index], k) << "Kd at " << index;
    }

    TempDir dir;
    CNewRaster engine;
    MessageLog log;
};

TEST_F(LutFiles, LoadsEveryEntryOfBothFiles) {
    write(kColour, kBlack);
    ASSERT_EQ(engine.readLUTS(), 1);
    EXPECT_TRUE(engine.lutsLoaded);
    EXPECT_TRUE(log.messages().empty());
    for (int i = 0; i < 256; ++i) expectEntries(i, i, 1000 + i, 2000 + i, 3000 + i);
}

TEST_F(LutFiles, DefaultEmptyPathsCannotBeOpened) {
    EXPECT_EQ(engine.readLUTS(), 0);
    EXPECT_FALSE(engine.lutsLoaded);
    EXPECT_TRUE(log.contains(openMessage("")));
}

// Files that load, and what they leave in the tables.
struct Loadable {
    const char* name;
    std::string colour;
    std::string black;
    int index;  // an entry to check
    double y, m, c, k;
};

TEST_F(LutFiles, AcceptedFileShapes) {
    std::string noFinalNewline = kColour;
    // Drops just the last newline, so the line for entry 255 is ended by the end of the file.
    noFinalNewline.pop_back();
    // The first line is 314 characters long. The lines after it start at entry 1, so if its tail
    // were taken for a line of its own, entry 1 would not read 1, 1001, 2001.
    std::string longComment = "0 1000 2000 # " + std::string(300, 'x') + "\n" + lines(255, [](int i) {
                                  return colourLine(i + 1);
                              });
    // A line of exactly 79 characters and its newline is one line, too.
    std::string line79 = "0 1000 2000";
    // The three numbers take 11 characters, so 68 spaces bring the line to 79.
    line79 += std::string(79 - line79.size(), ' ');
    std::string exactly79 = line79 + "\n" + lines(255, [](int i) { return colourLine(i + 1); });
    const Loadable cases[] = {
        {"200 lines repeat the last", lines(200, colourLine), kBlack, 255, 199, 1199, 2199, 3255},
        {"200 lines keep earlier entries", lines(200, colourLine), kBlack, 199, 199, 1199, 2199, 3199},
        {"no final newline", noFinalNewline, kBlack, 255, 255, 1255, 2255, 3255},
        {"trailing comment", lines(256, [](int i) { return colourLine(i) + " ; tuned 2019"; }), kBlack, 7, 7, 1007,
         2007, 3007},
        {"three numbers in the black file", kColour, lines(256, colourLine), 9, 9, 1009, 2009, 9},
        {"long comment counts as one line", longComment, kBlack, 1, 1, 1001, 2001, 3001},
        {"long comment, last line", longComment, kBlack, 255, 255, 1255, 2255, 3255},
        {"79 characters and a newline", exactly79, kBlack, 1, 1, 1001, 2001, 3001},
        {"CRLF line ends", lines(256, [](int i) { return colourLine(i) + "\r"; }), kBlack, 255, 255, 1255, 2255,
         3255},
        {"decimals, signs and exponents", lines(256, [](int) { return "-1.5 +2e3 0x10"; }), lines(1, blackLine), 100,
         -1.5, 2000, 16, 3000},
    };
    for (const Loadable& t : cases) {
        SCOPED_TRACE(t.name);
        write(t.colour, t.black);
        // The log is shared by all cases; clearing it just before the read leaves only what this
        // readLUTS call reports.
        log.clear();
        ASSERT_EQ(engine.readLUTS(), 1);
        EXPECT_TRUE(log.messages().empty());
        expectEntries(t.index, t.y, t.m, t.c, t.k);
    }
}

// Files that fail, with the message naming the file at fault.
struct Failing {
    const char* name;
    std::string colour;
    std::string black;
    bool blackAtFault;
};

TEST_F(LutFiles, RejectedFileShapes) {
    std::string twoNumbers = lines(256, colourLine);
    twoNumbers.replace(twoNumbers.find("\n5 1005 2005\n") + 1, 11, "5 1005");
    std::string blankLine = lines(256, colourLine);
    blankLine.replace(blankLine.find("\n5 1005 2005\n") + 1, 11, "");
    // A number beyond the 79th character is not part of the line.
    std::string pushedOut = std::string(78, ' ') + "0 1000 2000\n" + lines(255, colourLine);
    const Failing cases[] = {
        {"two numbers on a colour line", twoNumbers, kBlack, false},
        {"blank colour line", blankLine, kBlack, false},
        {"numbers beyond 79 characters", pushedOut, kBlack, false},
        {"empty colour file", "", kBlack, false},
        {"empty black file", kColour, "", true},
        {"words in the black file", kColour, lines(256, [](int) { return "black"; }), true},
    };
    for (const Failing& t : cases) {
        SCOPED_TRACE(t.name);
        write(t.colour, t.black);
        log.clear();
        EXPECT_EQ(engine.readLUTS(), 0);
        EXPECT_FALSE(engine.lutsLoaded);
        // One message per failed load: reading stops at the first fault.
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_EQ(log.messages()[0], formatMessage(t.blackAtFault ? blackPath() : colourPath()));
    }
}

TEST_F(LutFiles, EntriesBeforeAFormatFailureStay) {
    std::string colour = lines(256, colourLine);
    colour.replace(colour.find("\n5 1005 2005\n") + 1, 11, "-5 -6");
    engine.colorLut[2][5] = 77.0;
    write(colour, kBlack);
    EXPECT_EQ(engine.readLUTS(), 0);
    EXPECT_EQ(engine.colorLut[0][4], 4.0);
    EXPECT_EQ(engine.colorLut[0][5], -5.0);
    EXPECT_EQ(engine.colorLut[1][5], -6.0);
    EXPECT_EQ(engine.colorLut[2][5], 77.0);
}

TEST_F(LutFiles, MissingFilesNameTheirPath) {
    // Colour file missing: the black file is not looked at.
    engine.SetLUTSFilePaths(dir.file("none.lut").c_str(), dir.file("nor.lut").c_str());
    EXPECT_EQ(engine.readLUTS(), 0);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], openMessage(dir.file("none.lut")));

    // Black file missing: the colour tables are filled, but nothing counts
    // as loaded.
    log.clear();
    writeFile(colourPath(), kColour);
    engine.SetLUTSFilePaths(colourPath().c_str(), dir.file("nor.lut").c_str());
    EXPECT_EQ(engine.readLUTS(), 0);
    EXPECT_FALSE(engine.lutsLoaded);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], openMessage(dir.file("nor.lut")));
    EXPECT_EQ(engine.colorLut[1][255], 1255.0);

    // The next call tries both files again.
    log.clear();
    writeFile(dir.file("nor.lut"), kBlack);
    // No path is set in between. The failed load left lutsLoaded false, and that alone makes this
    // call read the files.
    EXPECT_EQ(engine.readLUTS(), 1);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(LutFiles, LoadedTablesAreKeptUntilThePathsAreSetAgain) {
    write(kColour, kBlack);
    ASSERT_EQ(engine.readLUTS(), 1);

    // Changed or even deleted files are not read while the tables are loaded.
    writeFile(colourPath(), lines(256, [](int) { return "1 2 3"; }));
    std::remove(blackPath().c_str());
    // The result is 1 although the black file is gone, because loaded tables return success
    // without opening anything.
    EXPECT_EQ(engine.readLUTS(), 1);
    expectEntries(10, 10, 1010, 2010, 3010);

    // Setting the same paths again forces a reload.
    writeFile(blackPath(), lines(256, [](int) { return "4"; }));
    ASSERT_TRUE(engine.SetLUTSFilePaths(colourPath().c_str(), blackPath().c_str()));
    EXPECT_EQ(engine.readLUTS(), 1);
    expectEntries(10, 1, 2, 3, 4);

    // A refused path change still forces the reload, from the old paths.
    writeFile(blackPath(), lines(256, [](int) { return "5"; }));
    // The null colour path is refused and the old pair stays in force. The black path is the same
    // in both, so the 5 read below shows that the reload took place.
    EXPECT_FALSE(engine.SetLUTSFilePaths(nullptr, blackPath().c_str()));
    EXPECT_EQ(engine.readLUTS(), 1);
    EXPECT_EQ(engine.colorLut[3][10], 5.0);
}

TEST_F(LutFiles, OutOfRangeEntriesAreStoredAsTheyRead) {
    // Two special lines and 254 ordinary ones make 256. 1e999 is too large for a double and reads
    // as infinity, while 4294967296.5 is held exactly and can be compared with equality.
    std::string colour = "nan inf -inf\n1e999 -1e999 4294967296.5\n" + lines(254, colourLine);
    write(colour, kBlack);
    ASSERT_EQ(engine.readLUTS(), 1);
    // NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(engine.colorLut[0][0]));
    EXPECT_EQ(engine.colorLut[1][0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(engine.colorLut[2][0], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(engine.colorLut[0][1], std::numeric_limits<double>::infinity());
    EXPECT_EQ(engine.colorLut[1][1], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(engine.colorLut[2][1], 4294967296.5);
}

}  // namespace
