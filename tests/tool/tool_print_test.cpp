// End-to-end: plvraster print on real files, its outputs and its errors.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "card_engine.h"
#include "digest.h"
#include "pipeline/panel_format.h"
#include "support/fixtures.h"
#include "support/png_io.h"
#include "tool_runner.h"

namespace fs = std::filesystem;
using plvtest::runTool;
using plvtest::TempDir;

namespace {

// Each name is used three ways: as a key under "panels" in the manifest and as the stem of the
// .bin and .png files in the output directory.
const char* const kPanels[] = {"yellow", "magenta", "cyan", "black", "overlay"};

// A card of the given size: white with a black bar (dark shapes) and a
// colour band.
plvtest::RgbImage testCard(int width, int height)
{
    plvtest::RgbImage card;
    card.width = width;
    card.height = height;
    // White goes in first, so the loops below write only the pixels that differ. The cast makes
    // the product std::size_t instead of int.
    card.rgb.assign(std::size_t(width) * height * 3, 255);
    // At 1024 x 640 the bar covers rows 160 to 179 and columns 128 to 511. std::min matters for
    // small images: at 40 x 24 the bar would end at row 26, so it is held to the 24 rows that
    // exist.
    for (int y = height / 4; y < std::min(height, height / 4 + 20); ++y)
        for (int x = width / 8; x < width / 2; ++x)
            for (int c = 0; c < 3; ++c) card.rgb[(std::size_t(y) * width + x) * 3 + c] = 0;
    // Only the green byte is set, so white turns into (255, 40, 255). At 1024 x 640 the band fills
    // rows 320 to 639, columns 0 to 340. On a very short image it overlaps the bar, whose pixels
    // there become (0, 40, 0).
    for (int y = height / 2; y < height; ++y)
        for (int x = 0; x < width / 3; ++x) card.rgb[(std::size_t(y) * width + x) * 3 + 1] = 40;
    return card;
}

}  // namespace

// The sample card through the shipped defaults: five panels, the manifest
// that describes them, valid previews and the summary.
TEST(ToolPrint, SampleCardMakesPanelsManifestAndPreviews)
{
    TempDir dir;
    // The relative "card" is resolved in the temporary directory, where the checks below look for
    // it.
    const plvtest::ToolRun run = runTool({"print", plvtest::sampleCard(), "--out", "card"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string out = dir.file("card");

    const nlohmann::json m = nlohmann::json::parse(plvtest::readFile(out + "/manifest.json"));
    EXPECT_EQ(m["input"]["card"], plvtest::sampleCard());
    EXPECT_FALSE(m["input"]["fitted"].get<bool>());
    // No parameter or table option was given, so these three paths are the defaults the tool
    // chose. They have to lead to existing files from this process too, not just from the tool's
    // working directory.
    EXPECT_TRUE(fs::exists(m["files"]["params"].get<std::string>()));
    EXPECT_TRUE(fs::exists(m["files"]["color_lut"].get<std::string>()));
    EXPECT_TRUE(fs::exists(m["files"]["black_lut"].get<std::string>()));
    for (const char* name : kPanels) {
        const std::string data = plvtest::readFile(out + "/" + name + ".bin");
        // The size has to stop the test on failure, because decodePanel below gets a bare pointer
        // without a length and would read past the end of a shorter file.
        ASSERT_EQ(data.size(), 786432u) << name;
        EXPECT_EQ(m["panels"][name]["size"], 786432);
        // Hashing the bytes read back from disk ties the manifest to the file as written, not just
        // to what the tool held in memory.
        EXPECT_EQ(m["panels"][name]["sha256"], plvtool::sha256Hex(data.data(), data.size())) << name;
        EXPECT_TRUE(plv::decodePanel(reinterpret_cast<const uint8_t*>(data.data())).consistent) << name;
        const plvtest::RgbImage preview = plvtest::readPng(out + "/" + name + ".png");
        EXPECT_EQ(preview.width, 1024);
        EXPECT_EQ(preview.height, 640);
    }
    // Both ends of the span are column numbers and last is inclusive, so on a card 1024 pixels
    // wide it can reach 1023 at most.
    const uint32_t first = m["color_span"]["first"], last = m["color_span"]["last"];
    EXPECT_LE(first, last);
    EXPECT_LE(last, 1023u);
    EXPECT_TRUE(m["wrinkle_compensation"].is_boolean());
    // With resin black this is an integer; a run with --black dye gives null instead, as the
    // decode test checks.
    EXPECT_TRUE(m["noSeparation"].is_number_integer());
    EXPECT_EQ(m["final_offset"], 0.0);
    EXPECT_EQ(m["options"]["black"], "resin");
    // The barcode of the sample goes to the resin panel as a code area.
    EXPECT_GT(m["resin"]["code_area_pixels"].get<long>(), 10000);

    const plvtest::RgbImage separation = plvtest::readPng(out + "/separation.png");
    EXPECT_EQ(separation.width, 1024);
    const plvtest::RgbImage sheet = plvtest::readPng(out + "/contact-sheet.png");
    // The comparison is strict: a sheet exactly two cards wide, 2048 pixels, would fail.
    EXPECT_GT(sheet.width, 2 * 1024);
    EXPECT_NE(run.out.find("code areas"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("wrinkle compensation"), std::string::npos);
    // The summary must give the same two columns as the manifest, so the expected text is built
    // from the parsed values instead of fixed numbers.
    EXPECT_NE(run.out.find("colour span: columns " + std::to_string(first) + " to " + std::to_string(last)),
              std::string::npos)
        << run.out;
    // Nothing temporary is left behind.
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// A decoded panel is the panel preview; the line data has a record per
// line, and sub-plane 2 holds a dot for every pixel of a line.
TEST(ToolPrint, DecodeReadsBackWhatPrintWrote)
{
    TempDir dir;
    plvtest::writePng(dir.file("card.png"), testCard(1024, 640));
    ASSERT_EQ(runTool({"print", "card.png", "--out", "o", "--black", "dye"}, dir.path()).exitCode, 0);
    const plvtest::ToolRun run =
        runTool({"decode", "o/cyan.bin", "--png", "cyan.png", "--csv", "cyan.csv"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Decoded pixels are compared, not file bytes, so the two PNGs may be compressed differently.
    EXPECT_EQ(plvtest::readPng(dir.file("cyan.png")).rgb, plvtest::readPng(dir.file("o/cyan.png")).rgb);
    std::ifstream csv(dir.file("cyan.csv"));
    std::string line;
    std::getline(csv, line);
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test. Reading the header here also keeps it out of the record count below.
    EXPECT_EQ(line.rfind("line,column,dots0", 0), 0u);
    int records = 0;
    while (std::getline(csv, line)) {
        ++records;
        std::stringstream fields(line);
        std::string field;
        std::vector<std::string> values;
        while (std::getline(fields, field, ',')) values.push_back(field);
        // Stops the test before values[4] is read from a record that is too short. The header
        // starts line, column, dots0, so index 4 is sub-plane 2.
        ASSERT_EQ(values.size(), 18u);
        EXPECT_EQ(values[4], "640") << line;  // dots of sub-plane 2
    }
    // A line of the panel is one column of the card: 1024 records for the width, each with up to
    // 640 dots for the height.
    EXPECT_EQ(records, 1024);
    const nlohmann::json m = nlohmann::json::parse(plvtest::readFile(dir.file("o/manifest.json")));
    EXPECT_EQ(m["options"]["black"], "dye");
    EXPECT_TRUE(m["noSeparation"].is_null());
}

// The file has to be refused on its length alone, with a message giving both the actual and the
// required size.
TEST(ToolPrint, DecodeRefusesAFileOfTheWrongSize)
{
    TempDir dir;
    plvtest::writeFile(dir.file("short.bin"), std::string(1000, '\0'));
    const plvtest::ToolRun run = runTool({"decode", "short.bin"}, dir.path());
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("short.bin: the file is 1000 bytes; a panel is 786432 bytes"), std::string::npos)
        << run.err;
}

// A portrait card of 640 x 1024 is turned and printed with --fit; without
// it the size error names the size needed.
TEST(ToolPrint, PortraitCardNeedsFit)
{
    TempDir dir;
    plvtest::writePng(dir.file("portrait.png"), testCard(640, 1024));
    const plvtest::ToolRun refused = runTool({"print", "portrait.png", "--out", "o"}, dir.path());
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("portrait.png: the card image is 640 x 1024 pixels; it must be 1024 x 640"),
              std::string::npos)
        << refused.err;
    // The refusal comes before the output directory is created, so the fitted run below starts
    // without leftovers under the same name.
    EXPECT_FALSE(fs::exists(dir.file("o")));

    const plvtest::ToolRun fitted =
        runTool({"print", "portrait.png", "--out", "o", "--fit", "--no-preview"}, dir.path());
    ASSERT_EQ(fitted.exitCode, 0) << fitted.err;
    const nlohmann::json m = nlohmann::json::parse(plvtest::readFile(dir.file("o/manifest.json")));
    EXPECT_TRUE(m["input"]["fitted"].get<bool>());
    // The manifest keeps the size of the file as it was read, 640 x 1024, and not the turned size
    // that is printed.
    EXPECT_EQ(m["input"]["width"], 640);
    EXPECT_EQ(m["input"]["height"], 1024);
    EXPECT_TRUE(m["previews"].empty());
    EXPECT_FALSE(fs::exists(dir.file("o/yellow.png")));
}

// Every bad input gives one line naming the file and the problem, a
// non-zero exit and no manifest.
TEST(ToolPrint, BadInputsGiveOneClearLine)
{
    TempDir dir;
    const std::string card = plvtest::readFile(plvtest::sampleCard());
    // The first third still holds the PNG signature, so the file is recognised as PNG and fails
    // later as corrupt. text.png has no known signature and gets the other message.
    plvtest::writeFile(dir.file("cut.png"), card.substr(0, card.size() / 3));
    plvtest::writeFile(dir.file("text.png"), "not an image at all\n");
    // These four bytes are the JPEG start-of-image marker and the start of an APP0 segment, enough
    // to be taken for a JPEG; the filler after them cannot be decoded.
    plvtest::writeFile(dir.file("broken.jpg"), std::string("\xff\xd8\xff\xe0", 4) + std::string(64, 'x'));
    plvtest::writePng(dir.file("small.png"), testCard(800, 600));
    const std::string params = plvtest::readFile(plvtest::dataFile("default.params"));
    plvtest::writeFile(dir.file("cut.params"), params.substr(0, params.find(" C Kernel")));
    std::string lut;
    for (int i = 0; i < 256; ++i) lut += i == 7 ? "1 2\n" : "1 2 3\n";
    plvtest::writeFile(dir.file("two.lut"), lut);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"print", "missing.png"}, "missing.png: no such file"},
        {{"print", "cut.png"}, "cut.png: corrupt PNG data"},
        {{"print", "text.png"}, "text.png: not an image this tool reads"},
        {{"print", "broken.jpg"}, "broken.jpg: corrupt JPEG data"},
        {{"print", "small.png"}, "small.png: the card image is 800 x 600 pixels; it must be 1024 x 640"},
        {{"print", plvtest::sampleCard(), "--params", "cut.params"},
         "cut.params: CNewRaster::ReadProcessParams - Bad Process Parameter File Kernel Format; reading stopped at "
         "line 173, item 1"},
        {{"print", plvtest::sampleCard(), "--color-lut", "two.lut"},
         "two.lut: line 8: holds 2 numbers; a line of a colour lookup file needs three"},
        {{"print", plvtest::sampleCard(), "--black-lut", "none.lut"}, "none.lut: no such file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The output directory is shared by all cases, so a manifest written by one of them would
        // also fail the check in those after it.
        args.insert(args.end(), {"--out", "o"});
        const plvtest::ToolRun run = runTool(args, dir.path());
        EXPECT_NE(run.exitCode, 0) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << run.err;
        // Exactly one newline means one line of error text, with no usage text or second message
        // around it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(dir.file("o/manifest.json"))) << c.message;
    }
}

// A batch goes on past a bad card and reports it.
TEST(ToolBatch, BadCardIsReportedAndTheOthersAreMade)
{
    TempDir dir;
    plvtest::writePng(dir.file("a.png"), testCard(1024, 640));
    fs::create_directory(dir.file("second"));
    // The same file name in another directory: both cards would go to cards/a, so the second has
    // to get a name of its own, cards/a-2.
    plvtest::writePng(dir.file("second/a.png"), testCard(1024, 640));
    plvtest::writeFile(dir.file("bad.png"), "broken");
    const plvtest::ToolRun run = runTool(
        {"batch", "a.png", "bad.png", "second/a.png", "--out", "cards", "--jobs", "2", "--no-preview"}, dir.path());
    // One bad card makes the whole batch exit with 1, although the other two are made. The total
    // of 3 below includes the failed card.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("cards: 3, failures: 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("cards per second"), std::string::npos);
    EXPECT_NE(run.err.find("bad.png: not an image this tool reads"), std::string::npos) << run.err;
    // Not a terminal: one plain line per card made.
    EXPECT_NE(run.out.find("a.png -> cards/a\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(dir.file("cards/a/manifest.json")));
    EXPECT_TRUE(fs::exists(dir.file("cards/a-2/manifest.json")));
    EXPECT_FALSE(fs::exists(dir.file("cards/bad/manifest.json")));
    // Both inputs have the same pixels, so their panels must agree byte for byte, whichever worker
    // made them.
    EXPECT_EQ(plvtest::readFile(dir.file("cards/a/yellow.bin")), plvtest::readFile(dir.file("cards/a-2/yellow.bin")));
    // Without previews: no PNG at all, and the manifest lists none.
    for (const auto& entry : fs::recursive_directory_iterator(dir.file("cards")))
        EXPECT_NE(entry.path().extension(), ".png") << entry.path();
    const nlohmann::json m = nlohmann::json::parse(plvtest::readFile(dir.file("cards/a/manifest.json")));
    EXPECT_TRUE(m["previews"].empty()) << m["previews"];
}

// print spreads a card's work over several threads, a batch worker keeps
// to one: the same files either way, previews pixel for pixel.
TEST(ToolBatch, BatchWritesWhatPrintWrites)
{
    TempDir dir;
    plvtest::writePng(dir.file("card.png"), testCard(1024, 640));
    ASSERT_EQ(runTool({"print", "card.png", "--out", "printed"}, dir.path()).exitCode, 0);
    // --sha256 gives the batch manifest the same kind of digest as print writes; without it the
    // text comparison below would fail.
    const plvtest::ToolRun run = runTool({"batch", "card.png", "--out", "batch", "--jobs", "1", "--sha256"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The raw text is compared, so the manifest must hold nothing that differs between the runs,
    // such as the output directory or a time.
    EXPECT_EQ(plvtest::readFile(dir.file("printed/manifest.json")),
              plvtest::readFile(dir.file("batch/card/manifest.json")));
    const nlohmann::json m = nlohmann::json::parse(plvtest::readFile(dir.file("printed/manifest.json")));
    // Seven is the five panel previews, separation.png and contact-sheet.png. Checking the count
    // first keeps the loop from passing on an empty list.
    ASSERT_EQ(m["previews"].size(), 7u);
    for (const auto& preview : m["previews"]) {
        const std::string name = preview.get<std::string>();
        EXPECT_EQ(plvtest::readPng(dir.file("printed/" + name)).rgb,
                  plvtest::readPng(dir.file("batch/card/" + name)).rgb)
            << name;
    }
    // Without --sha256 the same, but for the panels' digest.
    ASSERT_EQ(runTool({"batch", "card.png", "--out", "fast", "--jobs", "1"}, dir.path()).exitCode, 0);
    nlohmann::json fast = nlohmann::json::parse(plvtest::readFile(dir.file("fast/card/manifest.json")));
    // A copy is edited into what the fast run should have written: each panel's sha256 is replaced
    // by an xxh3_128 computed from the printed file. If the manifests are then equal, the panels
    // of the two runs have the same digests too.
    nlohmann::json printed = m;
    for (const char* panel : plvtool::kPanelNames) {
        const std::string data = plvtest::readFile(dir.file(std::string("printed/") + panel + ".bin"));
        printed["panels"][panel].erase("sha256");
        printed["panels"][panel]["xxh3_128"] = plvtool::xxh128Hex(data.data(), data.size());
    }
    EXPECT_EQ(fast, printed);
}

// print gives its one card every processor the run may use; batch gives
// each worker one card on a one-thread engine, as many workers as those
// processors. A run held to a few processors (taskset, a container's CPU
// set) must not start a thread for every processor of the machine.
TEST(ToolThreads, PrintUsesTheRunsProcessorsAndBatchOneEachWorker)
{
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    std::vector<int> mine;
    // The permitted processors need not start at 0 or be consecutive, for example 2, 3 and 6, so
    // their numbers are collected and not just counted.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &own)) mine.push_back(cpu);
    TempDir dir;
    plvtest::writePng(dir.file("card.png"), testCard(1024, 640));
    const struct Case {
        std::size_t cpus;  // the first of this test's own, 0: all of them
    } cases[] = {{0}, {1}, {2}};
    for (const Case& c : cases) {
        // A case that needs more processors than this test may use itself is skipped, because the
        // list below could not be filled.
        if (c.cpus > mine.size()) continue;
        const std::size_t held = c.cpus ? c.cpus : mine.size();
        std::string list;
        for (std::size_t i = 0; i < held; ++i) list += (i ? "," : "") + std::to_string(mine[i]);
        // $$ is the shell's own process id. taskset changes the shell's processor set, and the
        // tool started from it inherits that set. Its own output is dropped because the batch
        // run's standard output is parsed as JSON.
        const std::string setup = "taskset -cp " + list + " $$ >/dev/null";
        SCOPED_TRACE(list);
        const plvtest::ToolRun print =
            runTool({"print", "card.png", "--out", "p", "--no-preview", "-v"}, dir.path(), setup);
        ASSERT_EQ(print.exitCode, 0) << print.err;
        // The comma ends the number, so an expected 1 does not match a reported 12.
        EXPECT_NE(print.err.find("engine threads for the card: " + std::to_string(held) + ","), std::string::npos)
            << print.err;
        const plvtest::ToolRun batch = runTool(
            {"batch", "card.png", "card.png", "card.png", "--out", "b", "--no-preview", "-v", "--json"}, dir.path(),
            setup);
        ASSERT_EQ(batch.exitCode, 0) << batch.err;
        // With 8 processors and 3 cards there are 3 workers; with 2 processors there are 2.
        const std::size_t workers = std::min<std::size_t>(held, 3);  // never more than cards
        EXPECT_EQ(nlohmann::json::parse(batch.out)["workers"], workers);
    }
}

// Two damaged copies of the default file show that the check reports where reading stopped and
// why: one ends in the middle of a line, the other holds text where a number belongs. The
// undamaged file then has to pass check, show and a comparison with the output of params defaults.
TEST(ToolParams, CheckShowAndDefaults)
{
    TempDir dir;
    const std::string params = plvtest::readFile(plvtest::dataFile("default.params"));
    // Kernel weights of row M end after its fifth weight: the file stops
    // in the middle of a kernel line.
    const std::size_t mKernel = params.find("     M Kernel");
    // The row label "     M Kernel" is 13 characters and each weight takes 9, so 13 + 45 = 58
    // characters of the row are kept. M, Kernel and five weights are items 1 to 7, which is why
    // the stop is reported at item 8, the 6th weight.
    plvtest::writeFile(dir.file("cut.params"), params.substr(0, mKernel + 13 + 9 * 5));
    const plvtest::ToolRun cut = runTool({"params", "check", "cut.params"}, dir.path());
    EXPECT_NE(cut.exitCode, 0);
    EXPECT_NE(cut.err.find("cut.params: CNewRaster::ReadProcessParams - Bad Process Parameter File Kernel Format; "
                           "reading stopped at line 172, item 8 (the 6th kernel weight of M): the file ends there"),
              std::string::npos)
        << cut.err;

    std::string bad = params;
    // 28 is the length of the text searched for: 19 for the name, a space and 8 for the number.
    // The line break stays, so the line numbers do not move.
    bad.replace(bad.find("ParasiticResistance 0.080000"), 28, "ParasiticResistance x");
    plvtest::writeFile(dir.file("bad.params"), bad);
    const plvtest::ToolRun badRun = runTool({"params", "check", "bad.params"}, dir.path());
    EXPECT_NE(badRun.err.find("missing Parasitic Resistance; reading stopped at line 188, item 2 (the value of "
                              "ParasiticResistance): found \"x\""),
              std::string::npos)
        << badRun.err;

    const plvtest::ToolRun good = runTool({"params", "check", plvtest::dataFile("default.params")}, dir.path());
    EXPECT_EQ(good.exitCode, 0) << good.err;

    const plvtest::ToolRun show = runTool({"params", "show", plvtest::dataFile("default.params")}, dir.path());
    ASSERT_EQ(show.exitCode, 0);
    // The leading newline and trailing space make each name match only as the first word of a row.
    for (const char* channel : {"Y ", "Kdiffm ", "Ktm "})
        EXPECT_NE(show.out.find(std::string("\n") + channel), std::string::npos) << channel;

    // The shipped file is exactly what the engine's writer makes of it.
    const plvtest::ToolRun defaults = runTool({"params", "defaults"}, dir.path());
    ASSERT_EQ(defaults.exitCode, 0) << defaults.err;
    EXPECT_EQ(defaults.out, params);
    EXPECT_EQ(std::count(params.begin(), params.end(), '\n'), 194);
}

// One small image goes through gray and halftone, and the halftone then goes through expand, so
// the results can be checked against each other and against known pixels of the input.
TEST(ToolMono, GrayHalftoneExpand)
{
    TempDir dir;
    plvtest::RgbImage image = testCard(40, 24);
    // Row 12 becomes a grey ramp from 0 to 39 * 6 = 234, which still fits a byte. It supplies the
    // in-between values that the plain black, white and coloured areas lack.
    for (int x = 0; x < 40; ++x)
        for (int c = 0; c < 3; ++c) image.rgb[(12 * 40 + x) * 3 + c] = uint8_t(x * 6);
    plvtest::writePng(dir.file("in.png"), image);
    ASSERT_EQ(runTool({"gray", "in.png", "gray.png", "--brightness", "10"}, dir.path()).exitCode, 0);
    ASSERT_EQ(runTool({"halftone", "in.png", "half.png"}, dir.path()).exitCode, 0);
    ASSERT_EQ(runTool({"expand", "half.png", "bytes.png"}, dir.path()).exitCode, 0);
    const plvtest::RgbImage gray = plvtest::readPng(dir.file("gray.png"));
    ASSERT_EQ(gray.width, 40);
    // The ramp row holds real greys, so a command that merely copied grey levels would fail here;
    // the output may hold only black and white.
    for (uint8_t v : gray.rgb) EXPECT_TRUE(v == 0 || v == 255);
    // A 1-bit PNG: bit depth 1 in the header.
    const std::string half = plvtest::readFile(dir.file("half.png"));
    ASSERT_GT(half.size(), 25u);
    // In a PNG, 8 signature bytes, 4 of chunk length, 4 of chunk type, 4 of width and 4 of height
    // come first, so the bit depth is at offset 24.
    EXPECT_EQ(half[24], 1);
    // Expanding the halftone gives the same black and white pixels.
    EXPECT_EQ(plvtest::readPng(dir.file("bytes.png")).rgb, plvtest::readPng(dir.file("half.png")).rgb);
    // The black bar stays black, white stays white.
    const plvtest::RgbImage bytes = plvtest::readPng(dir.file("bytes.png"));
    // Pixel (10, 6) is in the first row of the bar, which spans columns 5 to 19. Pixel (38, 2)
    // below lies above the bar and to the right of it.
    EXPECT_EQ(bytes.rgb[(6 * 40 + 10) * 3], 0);
    EXPECT_EQ(bytes.rgb[(2 * 40 + 38) * 3], 255);

    const plvtest::ToolRun range = runTool({"gray", "in.png", "g.png", "--contrast", "300"}, dir.path());
    EXPECT_NE(range.exitCode, 0);
}

// Help and version count as successful runs and write to standard output, while a call without a
// command or with an unknown value has to end with a non-zero exit code.
TEST(ToolCommandLine, HelpOnEveryCommandAndVersion)
{
    TempDir dir;
    const std::vector<std::vector<std::string>> commands = {
        {"--help"},          {"print", "--help"},  {"batch", "--help"},    {"decode", "--help"},
        {"params", "--help"}, {"params", "check", "--help"}, {"gray", "--help"}, {"halftone", "--help"},
        {"expand", "--help"}};
    for (const auto& args : commands) {
        const plvtest::ToolRun run = runTool(args, dir.path());
        EXPECT_EQ(run.exitCode, 0) << args[0];
        EXPECT_NE(run.out.find("Usage"), std::string::npos) << args[0] << run.out;
    }
    const plvtest::ToolRun print = runTool({"print", "--help"}, dir.path());
    for (const char* option : {"--overlay", "--params", "--color-lut", "--black-lut", "--black", "--whiten",
                               "--no-resin", "--offset", "--span-limit", "--out", "--fit", "--no-preview"})
        EXPECT_NE(print.out.find(option), std::string::npos) << option;
    const plvtest::ToolRun version = runTool({"--version"}, dir.path());
    EXPECT_EQ(version.exitCode, 0);
    // Only the start of the line is fixed, so a new version number does not break the test.
    EXPECT_EQ(version.out.rfind("plvraster ", 0), 0u) << version.out;
    EXPECT_NE(runTool({}, dir.path()).exitCode, 0);
    EXPECT_NE(runTool({"print", "x.png", "--black", "blue"}, dir.path()).exitCode, 0);
}
