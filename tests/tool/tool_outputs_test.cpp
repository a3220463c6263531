// End-to-end: what print and batch leave on disk. A card's folder holds
// exactly one run's files, whatever was there before and however the run
// ends (a write error, a full disk, a signal); batch names never leave
// --out nor collide; the batch report and --resume; contradicting options;
// the contact sheet, previews and manifest follow the run.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "card_engine.h"
#include "digest.h"
#include "pipeline/panel_format.h"
#include "support/fixtures.h"
#include "support/png_io.h"
#include "tool_runner.h"

namespace fs = std::filesystem;
using nlohmann::json;
using plvtest::runTool;
using plvtest::TempDir;
using plvtest::ToolRun;

namespace {

const std::set<std::string> kPanelFiles = {"yellow.bin", "magenta.bin", "cyan.bin", "black.bin", "overlay.bin",
                                           "manifest.json"};

std::set<std::string> with(std::set<std::string> names, const std::set<std::string>& more)
{
    names.insert(more.begin(), more.end());
    return names;
}

const std::set<std::string> kPanelPreviews = {"yellow.png", "magenta.png", "cyan.png", "black.png", "overlay.png",
                                              "contact-sheet.png"};
const std::set<std::string> kResinSet = with(with(kPanelFiles, kPanelPreviews), {"separation.png"});
const std::set<std::string> kDyeSet = with(kPanelFiles, kPanelPreviews);

std::set<std::string> namesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Hidden staging folders, files on their way in, earlier sets moved aside.
std::vector<std::string> temporariesUnder(const std::string& dir)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".partial-") != std::string::npos || name.find(".old-") != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// The folder is one complete card: every panel matches the manifest's
// digest (SHA-256, or batch's XXH3-128), and every preview it lists (and
// no other) is there.
void expectOneCompleteCard(const std::string& dir, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(fs::exists(dir + "/manifest.json"));
    const json m = json::parse(plvtest::readFile(dir + "/manifest.json"));
    std::set<std::string> listed = {"manifest.json"};
    for (const auto& panel : m["panels"].items()) {
        const std::string file = panel.value()["file"];
        const std::string data = plvtest::readFile(dir + "/" + file);
        const bool sha256 = panel.value().contains("sha256");
        EXPECT_EQ(sha256 ? plvtool::sha256Hex(data.data(), data.size()) : plvtool::xxh128Hex(data.data(), data.size()),
                  panel.value()[sha256 ? "sha256" : "xxh3_128"])
            << file;
        listed.insert(file);
    }
    for (const auto& preview : m["previews"]) listed.insert(preview.get<std::string>());
    std::set<std::string> present;
    for (const std::string& name : namesIn(dir))
        if (name != "notes.txt") present.insert(name);
    EXPECT_EQ(present, listed);
}

// A second card that differs from the sample everywhere.
plvtest::RgbImage stripedCard(int width = 1024, int height = 640)
{
    plvtest::RgbImage card;
    card.width = width;
    card.height = height;
    card.rgb.resize(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &card.rgb[(std::size_t(y) * width + x) * 3];
            p[0] = uint8_t(x / 4);
            p[1] = uint8_t((y / 40) % 2 ? 30 : 220);
            p[2] = uint8_t(255 - y / 3);
        }
    return card;
}

// Writes beyond this many kilobytes fail with "File too large" instead of
// killing the tool: a write error on any file system.
std::string fileSizeLimit(int kilobytes) { return "trap '' XFSZ; ulimit -f " + std::to_string(kilobytes); }

}  // namespace

// A folder that holds a manifest holds that run's files only: an earlier
// card's previews, separation or panels never stay beside the new ones, a
// failed run leaves the earlier card whole, and the user's own files in
// the folder stay.
TEST(ToolOutputs, EveryFolderHoldsOneRunOnly)
{
    struct Step {
        std::vector<std::string> options;
        std::string shell;  // set up before the tool runs
        int exitCode;
        std::string message;  // on stderr
    };
    const Step full{{}, "", 0, ""};
    const Step noPreview{{"--no-preview"}, "", 0, ""};
    const Step failing{{}, fileSizeLimit(600), 1, "card/"};
    struct Case {
        std::string name;
        bool userFile;  // the folder holds notes.txt of the user's
        std::vector<Step> steps;
        std::set<std::string> expected;  // empty: no folder at all
    } cases[] = {
        {"previews of the earlier card go with --no-preview", false, {full, noPreview}, kPanelFiles},
        {"a dye black after a resin one drops the separation", false, {full, {{"--black", "dye"}, "", 0, ""}}, kDyeSet},
        {"a failed write keeps the earlier card whole", false, {noPreview, failing}, kPanelFiles},
        {"a failed write into a new folder leaves none", false, {failing}, {}},
        {"the user's files stay and stale previews go", true, {full, noPreview}, with(kPanelFiles, {"notes.txt"})},
        {"a failed write beside the user's files", true, {noPreview, failing}, with(kPanelFiles, {"notes.txt"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.userFile) {
            fs::create_directory(dir.file("card"));
            plvtest::writeFile(dir.file("card/notes.txt"), "mine\n");
        }
        for (const Step& step : c.steps) {
            std::vector<std::string> args = {"print", plvtest::sampleCard(), "--out", "card"};
            args.insert(args.end(), step.options.begin(), step.options.end());
            const ToolRun run = runTool(args, dir.path(), step.shell);
            EXPECT_EQ(run.exitCode, step.exitCode) << run.err;
            if (!step.message.empty()) {
                EXPECT_NE(run.err.find(step.message), std::string::npos) << run.err;
                EXPECT_NE(run.err.find("cannot write the file"), std::string::npos) << run.err;
            }
        }
        EXPECT_EQ(temporariesUnder(dir.path()), std::vector<std::string>());
        if (c.expected.empty()) {
            EXPECT_FALSE(fs::exists(dir.file("card")));
            continue;
        }
        EXPECT_EQ(namesIn(dir.file("card")), c.expected);
        expectOneCompleteCard(dir.file("card"), c.name);
        if (c.userFile) {
            EXPECT_EQ(plvtest::readFile(dir.file("card/notes.txt")), "mine\n");
        }
    }
}

// A run killed outright (SIGKILL) cannot clean up; the next run for the
// same folder removes what a process that is gone left beside it, and
// leaves a live process's staging alone.
TEST(ToolOutputs, NextRunRemovesWhatAKilledRunLeft)
{
    TempDir dir;
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string dead = dir.file(".card.partial-" + std::to_string(gone) + "-0");
    const std::string aside = dir.file(".card.old-" + std::to_string(gone) + "-3");
    const std::string live = dir.file(".card.partial-" + std::to_string(getpid()) + "-9");
    for (const std::string& folder : {dead, aside, live}) {
        fs::create_directory(folder);
        plvtest::writeFile(folder + "/yellow.bin", "part");
    }
    ASSERT_EQ(runTool({"print", plvtest::sampleCard(), "--out", "card", "--no-preview"}, dir.path()).exitCode, 0);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_TRUE(fs::exists(live));
    expectOneCompleteCard(dir.file("card"), "after a killed run");

    // A batch, whose card folders share one parent (read once for all of
    // them): each card's leftovers go, another folder's stay.
    fs::create_directory(dir.file("cards"));
    const std::string gonePid = std::to_string(gone);
    const std::vector<std::string> goes = {dir.file("cards/.a.partial-" + gonePid + "-0"),
                                           dir.file("cards/.b.old-" + gonePid + "-1"),
                                           dir.file("cards/.b.partial-" + gonePid + "-2")};
    const std::vector<std::string> stays = {dir.file("cards/.a-2.partial-" + gonePid + "-5"),
                                            dir.file("cards/.b.partial-" + std::to_string(getpid()) + "-9")};
    for (const std::string& folder : goes) fs::create_directory(folder);
    for (const std::string& folder : stays) fs::create_directory(folder);
    fs::copy_file(plvtest::sampleCard(), dir.file("a.png"));
    fs::copy_file(plvtest::sampleCard(), dir.file("b.png"));
    ASSERT_EQ(runTool({"batch", "a.png", "b.png", "--out", "cards", "--no-preview", "--jobs", "2"}, dir.path()).exitCode,
              0);
    for (const std::string& folder : goes) EXPECT_FALSE(fs::exists(folder)) << folder;
    for (const std::string& folder : stays) EXPECT_TRUE(fs::exists(folder)) << folder;
    expectOneCompleteCard(dir.file("cards/b"), "a batch after a killed run");
}

// The folder that takes the earlier one's place keeps its access rights.
TEST(ToolOutputs, ReprintKeepsTheFoldersAccessRights)
{
    TempDir dir;
    const std::vector<std::string> print = {"print", plvtest::sampleCard(), "--out", "card", "--no-preview"};
    ASSERT_EQ(runTool(print, dir.path()).exitCode, 0);
    const fs::perms rights = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    fs::permissions(dir.file("card"), rights);
    ASSERT_EQ(runTool(print, dir.path()).exitCode, 0);
    EXPECT_EQ(fs::status(dir.file("card")).permissions(), rights);
}

// Options that contradict one another are usage errors, given before any
// file is read; a value the engine will hold is taken with a warning, which
// the manifest keeps.
TEST(ToolOutputs, ContradictionsAreRefusedAndClampsWarned)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // on stderr
        bool made;
    } cases[] = {
        {{"--black", "resin", "--no-resin"}, 2, "--black resin and --no-resin contradict each other", false},
        {{"--black", "dye", "--whiten"}, 2, "--whiten whitens what the resin separation takes; there is none with --black dye", false},
        {{"--no-resin", "--whiten"}, 2, "there is none with --no-resin", false},
        {{"--offset", "nan"}, 2, "--offset must be a finite number", false},
        // Even with a card that is not there: the command line is wrong first.
        {{"--black", "resin", "--no-resin", "--params", "missing.params"}, 2, "contradict", false},
        {{"--no-resin"}, 0, "", true},
        {{"--black", "dye", "--no-resin"}, 0, "", true},
        {{"--offset", "40"}, 0, "warning: --offset 40 is outside -32..32 dot rows; the engine holds it to 32", true},
        {{"--offset", "-40"}, 0, "warning: --offset -40 is outside -32..32 dot rows; the engine holds it to -32", true},
        {{"--offset", "2.5"}, 0, "warning: --offset 2.5 is not a whole number of dot rows; the panels are shifted by 2", true},
    };
    for (const std::string command : {"print", "batch"}) {
        for (const Case& c : cases) {
            std::vector<std::string> args = {command, plvtest::sampleCard(), "--out", "o", "--no-preview"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ToolRun run = runTool(args, dir.path());
            const std::string what = command + " " + c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
            EXPECT_EQ(run.exitCode, c.exitCode) << what << "\n" << run.err;
            if (c.message.empty()) {
                EXPECT_EQ(run.err, "") << what;
            } else {
                EXPECT_NE(run.err.find(c.message), std::string::npos) << what << "\n" << run.err;
            }
            // Said once, even by a batch.
            if (!c.message.empty()) {
                EXPECT_EQ(run.err.find(c.message), run.err.rfind(c.message)) << run.err;
            }
            const std::string manifest = command == "print" ? "o/manifest.json" : "o/sample-card/manifest.json";
            EXPECT_EQ(fs::exists(dir.file(manifest)), c.made) << what;
            if (c.made && !c.message.empty()) {
                const json m = json::parse(plvtest::readFile(dir.file(manifest)));
                const std::string warning = c.message.substr(c.message.find("--offset"));
                EXPECT_EQ(m["report"]["warnings"], json::array({warning})) << what;
            }
            fs::remove_all(dir.file("o"));
        }
    }
}

// A wrong overlay is refused once, before any card of a batch is started.
TEST(ToolOutputs, BatchRefusesABadOverlayOnce)
{
    TempDir dir;
    plvtest::writePng(dir.file("ov.png"), stripedCard(800, 600));
    std::vector<std::string> args = {"batch"};
    for (int i = 0; i < 6; ++i) args.push_back(plvtest::sampleCard());
    args.insert(args.end(), {"--out", "cards", "--overlay", "ov.png"});
    const ToolRun run = runTool(args, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("ov.png: the card image is 800 x 600 pixels; it must be 1024 x 640"), std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(dir.file("cards")));
}

namespace {

// Tile `index` of a contact sheet (row-major, four to a row, at half size).
plvtest::RgbImage sheetTile(const plvtest::RgbImage& sheet, int index)
{
    constexpr int kMargin = 16, kTitleBand = 36, kLabelBand = 24, kTileW = 512, kTileH = 320;
    const int left = kMargin + (index % 4) * (kTileW + kMargin);
    const int top = kTitleBand + (index / 4) * (kLabelBand + kTileH + kMargin) + kLabelBand;
    plvtest::RgbImage tile;
    tile.width = kTileW;
    tile.height = kTileH;
    for (int y = 0; y < kTileH; ++y) {
        const uint8_t* row = &sheet.rgb[(std::size_t(top + y) * sheet.width + left) * 3];
        tile.rgb.insert(tile.rgb.end(), row, row + kTileW * 3);
    }
    return tile;
}

std::size_t pixelsOf(const plvtest::RgbImage& image, uint8_t r, uint8_t g, uint8_t b)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
        n += image.rgb[i] == r && image.rgb[i + 1] == g && image.rgb[i + 2] == b;
    return n;
}

std::size_t coloursOf(const plvtest::RgbImage& image)
{
    std::set<uint32_t> colours;
    for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
        colours.insert(uint32_t(image.rgb[i]) << 16 | uint32_t(image.rgb[i + 1]) << 8 | image.rgb[i + 2]);
    return colours.size();
}

}  // namespace

// The sheet shows the run: a resin separation tile (and its legend) only
// for a resin black, and the overlay drawn over the faded card, not as a
// plain black tile.
TEST(ToolOutputs, ContactSheetFollowsTheRun)
{
    TempDir dir;
    ASSERT_EQ(runTool({"print", plvtest::sampleCard(), "--out", "resin"}, dir.path()).exitCode, 0);
    ASSERT_EQ(runTool({"print", plvtest::sampleCard(), "--out", "dye", "--black", "dye"}, dir.path()).exitCode, 0);
    const plvtest::RgbImage resin = plvtest::readPng(dir.file("resin/contact-sheet.png"));
    const plvtest::RgbImage dye = plvtest::readPng(dir.file("dye/contact-sheet.png"));
    // The code-area orange of the separation tile and legend.
    EXPECT_GT(pixelsOf(resin, 230, 90, 0), 10000u);
    EXPECT_EQ(pixelsOf(dye, 230, 90, 0), 0u);
    EXPECT_EQ(pixelsOf(dye, 0, 110, 220), 0u);
    EXPECT_TRUE(fs::exists(dir.file("resin/separation.png")));
    EXPECT_FALSE(fs::exists(dir.file("dye/separation.png")));
    const json m = json::parse(plvtest::readFile(dir.file("dye/manifest.json")));
    EXPECT_EQ(m["previews"].size(), 6u);

    // Tile 1 of the dye sheet is the yellow panel: yellow ink takes blue
    // away, so no pixel there has less red than blue.
    const plvtest::RgbImage yellow = sheetTile(dye, 1);
    std::size_t notYellow = 0;
    for (std::size_t i = 0; i < yellow.rgb.size(); i += 3) notYellow += yellow.rgb[i] < yellow.rgb[i + 2];
    EXPECT_EQ(notYellow, 0u);

    // The overlay tile (7th with resin, 6th with dye) shows the card under
    // the full overlay: many colours, none of them black.
    for (const auto& [sheet, index] : {std::pair{&resin, 6}, std::pair{&dye, 5}}) {
        const plvtest::RgbImage overlay = sheetTile(*sheet, index);
        EXPECT_GT(coloursOf(overlay), 200u) << index;
        EXPECT_EQ(pixelsOf(overlay, 0, 0, 0), 0u) << index;
    }
}

// Previews decode each panel with the offset it was packed with, positive
// or negative: the rows a negative offset pushed off the panel show empty,
// the others where they are on the card.
TEST(ToolOutputs, PreviewsUseTheRealOffset)
{
    TempDir dir;
    for (const std::string offset : {"0", "12", "-12"})
        ASSERT_EQ(runTool({"print", plvtest::sampleCard(), "--out", "o" + offset, "--black", "dye", "--offset", offset},
                          dir.path())
                      .exitCode,
                  0);
    const plvtest::RgbImage plain = plvtest::readPng(dir.file("o0/yellow.png"));
    const plvtest::RgbImage down = plvtest::readPng(dir.file("o12/yellow.png"));
    const plvtest::RgbImage up = plvtest::readPng(dir.file("o-12/yellow.png"));
    ASSERT_EQ(plain.rgb.size(), std::size_t(1024) * 640 * 3);
    EXPECT_EQ(down.rgb, plain.rgb);
    const std::size_t cut = std::size_t(12) * 1024 * 3;
    ASSERT_EQ(up.rgb.size(), plain.rgb.size());
    EXPECT_TRUE(std::all_of(up.rgb.begin(), up.rgb.begin() + cut, [](uint8_t v) { return v == 255; }));
    EXPECT_TRUE(std::equal(up.rgb.begin() + cut, up.rgb.end(), plain.rgb.begin() + cut));
    // The panel itself is shifted: the previews do not hide it by decoding as if it were not.
    EXPECT_NE(plvtest::readFile(dir.file("o12/yellow.bin")), plvtest::readFile(dir.file("o0/yellow.bin")));

    // The manifest's ink, counted from the dots, is the decoded levels'.
    const json m = json::parse(plvtest::readFile(dir.file("o12/manifest.json")));
    for (const char* panel : {"yellow", "magenta", "cyan", "black", "overlay"}) {
        const std::string data = plvtest::readFile(dir.file(std::string("o12/") + panel + ".bin"));
        const plv::DecodedPanel decoded = plv::decodePanel(reinterpret_cast<const uint8_t*>(data.data()), 12);
        ASSERT_TRUE(decoded.consistent) << panel;
        double levels = 0, dots = 0;
        for (uint8_t level : decoded.level) {
            levels += level;
            dots += __builtin_popcount(level);
        }
        EXPECT_DOUBLE_EQ(m["report"]["ink"][panel]["mean_level"].get<double>(), levels / decoded.level.size()) << panel;
        EXPECT_DOUBLE_EQ(m["report"]["ink"][panel]["dots_set"].get<double>(), dots / (7.0 * decoded.level.size()))
            << panel;
    }
}

// The manifest's and the summary's report of a card: ink per panel, what
// was done to the image on the way in, the digests of every file used.
TEST(ToolOutputs, ManifestReportsInkChangesAndDigests)
{
    TempDir dir;
    plvtest::writePng(dir.file("portrait.png"), stripedCard(320, 512));
    const ToolRun run =
        runTool({"print", "portrait.png", "--out", "o", "--fit", "--no-preview", "--offset", "-50"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json m = json::parse(plvtest::readFile(dir.file("o/manifest.json")));
    const json& report = m["report"];
    EXPECT_EQ(report["changes"], json::array({"rotated a quarter turn clockwise", "fitted from 320 x 512 to 1024 x 640 (cover)",
                                              "offset held to -32 dot rows"}));
    // The offset, and the resampling (a barcode may print soft).
    EXPECT_EQ(report["warnings"].size(), 2u) << report["warnings"];
    // The default overlay covers the card: every dot of every level,
    // except the rows the offset pushed off the panel.
    EXPECT_NEAR(report["ink"]["overlay"]["mean_level"].get<double>(), 127.0 * 608 / 640, 1e-9);
    EXPECT_NEAR(report["ink"]["overlay"]["dots_set"].get<double>(), 608.0 / 640, 1e-9);
    for (const char* panel : {"yellow", "magenta", "cyan"}) {
        const double mean = report["ink"][panel]["mean_level"], dots = report["ink"][panel]["dots_set"];
        EXPECT_GT(mean, 1.0) << panel;
        EXPECT_LT(mean, 126.0) << panel;
        EXPECT_GT(dots, 0.0) << panel;
        EXPECT_LT(dots, 1.0) << panel;
    }
    const std::string card = plvtest::readFile(dir.file("portrait.png"));
    EXPECT_EQ(m["input"]["sha256"], plvtool::sha256Hex(card.data(), card.size()));
    const json& digests = m["settings"]["file_digests"];
    for (const auto& [key, file] : {std::pair{"params", "default.params"}, std::pair{"color_lut", "color.lut"},
                                    std::pair{"black_lut", "black.lut"}}) {
        const std::string data = plvtest::readFile(plvtest::dataFile(file));
        EXPECT_EQ(digests[key], plvtool::sha256Hex(data.data(), data.size())) << key;
    }
    EXPECT_TRUE(digests["overlay"].is_null());
    for (const char* line : {"ink (mean level of 127, dots set): yellow ", "overlay 120.7 95.0%",
                             "changed:     rotated a quarter turn clockwise", "warning:     --offset -50",
                             "files:       default.params "})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

// Output folders come from the card's file name through a safe character
// set: none leaves --out (nor print's out/), none is hidden, none is taken twice (not even by
// names that differ in case only), and the report maps each card to its
// folder.
TEST(ToolOutputs, BatchNamesStayInsideAndNeverCollide)
{
    TempDir dir;
    const std::string card = plvtest::readFile(plvtest::sampleCard());
    fs::create_directories(dir.file("in/x"));
    fs::create_directories(dir.file("in/y"));
    const struct {
        std::string input;
        std::string folder;
    } cases[] = {
        {"in/...png", "card"},
        {"in/..png", "card-2"},
        {"in/.png", "png"},
        {"in/a b.png", "a_b"},
        {"in/x/a.png", "a"},
        {"in/y/a.png", "a-2"},
        {"in/a-2.png", "a-2-2"},
        {"in/A.png", "A-3"},
        {"in/caf\xe9.png", "caf_"},
        {"in/\"x\",y.png", "_x__y"},
        {"in/batch-report.json.png", "batch-report.json-2"},
    };
    std::vector<std::string> args = {"batch"};
    for (const auto& c : cases) {
        plvtest::writeFile(dir.file(c.input), card);
        args.push_back(c.input);
    }
    args.insert(args.end(), {"--out", "in/cards", "--no-preview", "--black", "dye", "--jobs", "3"});
    const ToolRun run = runTool(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Nothing beside the inputs: no folder escaped into in/ or above.
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>({"in"}));
    std::set<std::string> inputs;
    for (const std::string& name : namesIn(dir.file("in")))
        if (name != "x" && name != "y" && name != "cards") inputs.insert(name);
    EXPECT_EQ(inputs.size(), std::size(cases) - 2);
    std::set<std::string> folders;
    for (const auto& c : cases) folders.insert(c.folder);
    EXPECT_EQ(namesIn(dir.file("in/cards")), with(folders, {"batch-report.json", "batch-report.csv"}));

    const json report = json::parse(plvtest::readFile(dir.file("in/cards/batch-report.json")));
    ASSERT_EQ(report["cards"].size(), std::size(cases));
    const std::string csv = plvtest::readFile(dir.file("in/cards/batch-report.csv"));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].input);
        const json& entry = report["cards"][i];
        EXPECT_EQ(entry["output"], "in/cards/" + cases[i].folder);
        EXPECT_EQ(entry["status"], "made");
        const json m = json::parse(plvtest::readFile(dir.file("in/cards/" + cases[i].folder + "/manifest.json")));
        EXPECT_EQ(m["input"]["card"], entry["card"]);
        EXPECT_NE(csv.find(",in/cards/" + cases[i].folder + ",1,made,,"), std::string::npos) << csv;
    }
    // A name that is not UTF-8 is written in JSON as the messages show it
    // (each stray byte as \xNN), byte for byte in the CSV.
    EXPECT_EQ(report["cards"][8]["card"], "in/caf\\xe9.png");
    EXPECT_NE(csv.find("\nin/caf\xe9.png,"), std::string::npos);
    EXPECT_NE(csv.find("\n\"in/\"\"x\"\",y.png\","), std::string::npos) << csv;

    // print's default folder, out/<card name>, is named by the same rule.
    const ToolRun print = runTool({"print", "in/...png", "--no-preview"}, dir.path());
    ASSERT_EQ(print.exitCode, 0) << print.err;
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>({"in", "out"}));
    EXPECT_EQ(namesIn(dir.file("out/card")), kPanelFiles);
}

// The report lists every card; --resume skips the cards whose folder
// holds them made from the same file with the same settings, and makes
// again the ones whose input, settings or files changed.
TEST(ToolOutputs, BatchReportAndResume)
{
    TempDir dir;
    plvtest::writePng(dir.file("one.png"), stripedCard());
    plvtest::writeFile(dir.file("two.png"), plvtest::readFile(plvtest::sampleCard()));
    plvtest::writeFile(dir.file("bad.png"), "not an image");
    const std::vector<std::string> batch = {"batch", "one.png", "bad.png", "two.png", "--out", "cards", "--jobs", "2"};
    auto statuses = [&] {
        const json report = json::parse(plvtest::readFile(dir.file("cards/batch-report.json")));
        std::vector<std::string> out;
        for (const json& card : report["cards"]) out.push_back(card["status"]);
        return out;
    };
    auto runBatch = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = batch;
        args.insert(args.end(), extra.begin(), extra.end());
        return runTool(args, dir.path());
    };

    const ToolRun first = runBatch({});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(statuses(), std::vector<std::string>({"made", "failed", "made"}));
    const json report = json::parse(plvtest::readFile(dir.file("cards/batch-report.json")));
    EXPECT_EQ(report["cards"][1]["error"], "bad.png: not an image this tool reads (PNG, JPEG, TIFF, WebP, GIF, HEIF, PNM, BMP, PDF, SVG or print-dialog raster)");
    EXPECT_EQ(report["cards"][1]["pages"], 0);
    EXPECT_EQ(report["cards"][0]["pages"], 1);
    EXPECT_EQ(report["cards"][0]["output"], "cards/one");
    EXPECT_GT(report["cards"][0]["seconds"]["total"].get<double>(), 0.0);
    EXPECT_GE(report["cards"][0]["seconds"]["total"].get<double>(),
              report["cards"][0]["seconds"]["engine"].get<double>());
    EXPECT_EQ(report["totals"]["made"], 2);
    EXPECT_EQ(report["totals"]["failed"], 1);
    const std::string csv = plvtest::readFile(dir.file("cards/batch-report.csv"));
    EXPECT_EQ(csv.rfind("card,output,pages,status,error,read_s,engine_s,previews_s,write_s,total_s\none.png,cards/one,1,made,,", 0), 0u) << csv;
    EXPECT_NE(csv.find("\nbad.png,cards/bad,0,failed,\"bad.png: not an image this tool reads"), std::string::npos) << csv;

    const std::string made = plvtest::readFile(dir.file("cards/two/manifest.json"));
    const ToolRun resumed = runBatch({"--resume"});
    EXPECT_EQ(resumed.exitCode, 1);
    EXPECT_EQ(statuses(), std::vector<std::string>({"skipped", "failed", "skipped"}));
    EXPECT_NE(resumed.out.find("one.png -> cards/one (already made)"), std::string::npos) << resumed.out;
    EXPECT_EQ(plvtest::readFile(dir.file("cards/two/manifest.json")), made);

    // Another image under the same name, a panel file damaged: made again.
    plvtest::writePng(dir.file("two.png"), stripedCard(1024, 640));
    plvtest::writeFile(dir.file("cards/one/cyan.bin"), std::string(786432, '\0'));
    EXPECT_EQ(runBatch({"--resume"}).exitCode, 1);
    EXPECT_EQ(statuses(), std::vector<std::string>({"made", "failed", "made"}));
    expectOneCompleteCard(dir.file("cards/one"), "remade");
    // Other settings: every card made again.
    EXPECT_EQ(runBatch({"--resume"}).exitCode, 1);
    EXPECT_EQ(statuses(), std::vector<std::string>({"skipped", "failed", "skipped"}));
    EXPECT_EQ(runBatch({"--resume", "--black", "dye"}).exitCode, 1);
    EXPECT_EQ(statuses(), std::vector<std::string>({"made", "failed", "made"}));
    EXPECT_EQ(runBatch({"--resume", "--black", "dye", "--no-preview"}).exitCode, 1);
    EXPECT_EQ(statuses(), std::vector<std::string>({"made", "failed", "made"}));
    EXPECT_EQ(namesIn(dir.file("cards/one")), kPanelFiles);
}

// A batch card's panels carry XXH3-128, the digest xxh128sum prints;
// --sha256 gives them SHA-256 as print does. --resume takes either: a
// folder made with SHA-256 (as every batch made them before XXH3-128 was
// the default, the same manifest as --sha256 writes) is skipped when its
// panels match it and made again when one does not; a run that asks for
// SHA-256 makes again a card whose manifest has the other digest only.
TEST(ToolOutputs, BatchPanelDigestsAndResumeAcrossThem)
{
    TempDir dir;
    plvtest::writeFile(dir.file("card.png"), plvtest::readFile(plvtest::sampleCard()));
    auto batch = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"batch", "card.png", "--out", "cards", "--no-preview"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolRun run = runTool(args, dir.path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return json::parse(plvtest::readFile(dir.file("cards/batch-report.json")))["cards"][0]["status"].get<std::string>();
    };
    auto panels = [&] { return json::parse(plvtest::readFile(dir.file("cards/card/manifest.json")))["panels"]; };

    EXPECT_EQ(batch({}), "made");
    std::string files;
    for (const char* panel : plvtool::kPanelNames) {
        EXPECT_FALSE(panels()[panel].contains("sha256")) << panel;
        files += std::string(" ") + panel + ".bin";
    }
    // The real tool's word on the files: "<digest>  <file>" a line.
    const std::string sums = dir.file("sums.txt");
    ASSERT_TRUE(plvtest::runCommand("cd '" + dir.file("cards/card") + "' && xxh128sum" + files + " > '" + sums + "'"));
    std::string expected;
    for (const char* panel : plvtool::kPanelNames)
        expected += panels()[panel]["xxh3_128"].get<std::string>() + "  " + panel + ".bin\n";
    EXPECT_EQ(plvtest::readFile(sums), expected);

    EXPECT_EQ(batch({"--resume", "--sha256"}), "made");
    for (const char* panel : plvtool::kPanelNames) {
        EXPECT_FALSE(panels()[panel].contains("xxh3_128")) << panel;
        EXPECT_EQ(panels()[panel]["sha256"].get<std::string>().size(), 64u) << panel;
    }
    EXPECT_EQ(batch({"--resume"}), "skipped");
    EXPECT_EQ(batch({"--resume", "--sha256"}), "skipped");
    expectOneCompleteCard(dir.file("cards/card"), "made with SHA-256");
    std::string cyan = plvtest::readFile(dir.file("cards/card/cyan.bin"));
    cyan[1000] ^= 1;
    plvtest::writeFile(dir.file("cards/card/cyan.bin"), cyan);
    EXPECT_EQ(batch({"--resume"}), "made");
    EXPECT_TRUE(panels()["cyan"].contains("xxh3_128"));
    EXPECT_EQ(batch({"--resume"}), "skipped");
    cyan = plvtest::readFile(dir.file("cards/card/cyan.bin"));
    cyan[1000] ^= 1;
    plvtest::writeFile(dir.file("cards/card/cyan.bin"), cyan);
    EXPECT_EQ(batch({"--resume"}), "made");
    expectOneCompleteCard(dir.file("cards/card"), "made again with XXH3-128");
}

// A document gives one card; the report gives its page count, made or
// skipped. The TIFF of three pages is made by ImageMagick.
TEST(ToolOutputs, BatchReportCountsAnInputsPages)
{
    TempDir dir;
    ASSERT_TRUE(plvtest::runCommand("cd '" + dir.path() + "' && convert '" + plvtest::sampleCard() + "' '" +
                                    plvtest::sampleCard() + "' '" + plvtest::sampleCard() + "' doc.tif"));
    const std::vector<std::string> args = {"batch", "doc.tif", "--out", "cards", "--no-preview", "--page", "2"};
    for (const char* status : {"made", "skipped"}) {
        std::vector<std::string> run = args;
        if (std::string(status) == "skipped") run.push_back("--resume");
        const ToolRun batch = runTool(run, dir.path());
        ASSERT_EQ(batch.exitCode, 0) << batch.err;
        const json report = json::parse(plvtest::readFile(dir.file("cards/batch-report.json")));
        EXPECT_EQ(report["cards"][0]["status"], status);
        EXPECT_EQ(report["cards"][0]["pages"], 3) << status;
        EXPECT_NE(plvtest::readFile(dir.file("cards/batch-report.csv")).find("\ndoc.tif,cards/doc,3," + std::string(status)),
                  std::string::npos);
    }
}

namespace {

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

// SIGINT, SIGTERM and SIGHUP stop a batch between cards: the cards made are
// complete, the one in flight is finished or gone, nothing temporary is
// left, the report says what became of each card, the exit code is 128 +
// the signal, and --resume makes the rest.
TEST(ToolOutputs, SignalsStopABatchCleanly)
{
    const int kCards = 40;
    for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"},
                                       std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        std::vector<std::string> args = {"batch"};
        for (int i = 0; i < kCards; ++i) args.push_back(plvtest::sampleCard());
        args.insert(args.end(), {"--out", "cards", "--jobs", "2"});
        ToolRun run;
        {
            plvtest::RunningTool tool(args, dir.path());
            ASSERT_TRUE(waitFor([&] { return fs::exists(dir.file("cards/sample-card-2/manifest.json")); },
                                std::chrono::seconds(60)));
            tool.signal(signal);
            run = tool.wait();
        }
        EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
        EXPECT_NE(run.out.find(std::string("stopped by ") + name + ": "), std::string::npos) << run.out;
        EXPECT_EQ(temporariesUnder(dir.path()), std::vector<std::string>());
        const json report = json::parse(plvtest::readFile(dir.file("cards/batch-report.json")));
        int made = 0;
        for (const json& card : report["cards"]) {
            const std::string folder = dir.file(card["output"].get<std::string>());
            if (card["status"] == "made") {
                ++made;
                expectOneCompleteCard(folder, card["output"]);
            } else {
                EXPECT_TRUE(card["status"] == "stopped" || card["status"] == "not started") << card;
                EXPECT_FALSE(fs::exists(folder)) << card;
            }
        }
        EXPECT_GE(made, 1);
        EXPECT_LT(made, kCards);

        args.push_back("--resume");
        const ToolRun rest = runTool(args, dir.path());
        EXPECT_EQ(rest.exitCode, 0) << rest.err;
        const json after = json::parse(plvtest::readFile(dir.file("cards/batch-report.json")));
        EXPECT_EQ(after["totals"]["skipped"], made);
        EXPECT_EQ(after["totals"]["made"], kCards - made);
    }
}

namespace {

// One print signalled with SIGTERM once `beforeSignal` returns: whatever the
// moment, it leaves either nothing or the whole card and no temporary file.
// True when the print says it was stopped with nothing written.
bool signalOnePrint(const std::function<void(const TempDir&)>& beforeSignal)
{
    TempDir dir;
    plvtest::RunningTool tool({"print", plvtest::sampleCard(), "--out", "card"}, dir.path());
    beforeSignal(dir);
    tool.signal(SIGTERM);
    const ToolRun run = tool.wait();
    // 0 only for a print that was over before the signal came.
    EXPECT_TRUE(run.exitCode == 143 || run.exitCode == 0) << run.exitCode << run.err;
    EXPECT_EQ(temporariesUnder(dir.path()), std::vector<std::string>());
    if (run.exitCode == 0 || fs::exists(dir.file("card")))
        expectOneCompleteCard(dir.file("card"), "finished before the stop");
    if (run.err.find("stopped by SIGTERM; nothing was written to card") == std::string::npos) return false;
    EXPECT_FALSE(fs::exists(dir.file("card")));
    return true;
}

}  // namespace

// A print stopped at any moment leaves either nothing or the whole card,
// never a temporary file; stopped before it is done it says so and ends
// with 143. Signals ignored by whoever started it are not caught.
TEST(ToolOutputs, SignalStopsAPrintCleanly)
{
    // Signals spread over the time a whole print takes on this build (a
    // sanitizer build is several times slower), the first ones likely
    // before the tool has caught anything.
    const auto start = std::chrono::steady_clock::now();
    {
        TempDir dir;
        ASSERT_EQ(runTool({"print", plvtest::sampleCard(), "--out", "card"}, dir.path()).exitCode, 0);
    }
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    int stopped = 0;
    for (int tenth = 1; tenth <= 12; ++tenth) {
        const auto delay = whole * tenth / 10;
        SCOPED_TRACE(delay.count());
        stopped += signalOnePrint([&](const TempDir&) { std::this_thread::sleep_for(delay); });
    }
    // On a loaded machine every one of those delays can miss the card's
    // lifetime; a signal sent the moment its staging folder appears cannot
    // (the handlers are in place by then and the set is not yet swapped in).
    for (int attempt = 0; stopped == 0 && attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        stopped += signalOnePrint([](const TempDir& dir) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool staged = false;
            while (!staged && std::chrono::steady_clock::now() < end) {
                std::error_code ignored;
                for (const auto& entry : fs::directory_iterator(dir.path(), ignored))
                    staged = staged || entry.path().filename().string().find(".partial-") != std::string::npos;
                if (!staged) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    EXPECT_GT(stopped, 0) << "no signal came while the card was being made";

    // A signal the caller set to be ignored stays ignored: the card is made.
    TempDir dir;
    plvtest::RunningTool tool({"print", plvtest::sampleCard(), "--out", "card"}, dir.path(), {SIGINT, SIGHUP});
    for (int i = 0; i < 20; ++i) {
        tool.signal(i % 2 ? SIGINT : SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const ToolRun run = tool.wait();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    expectOneCompleteCard(dir.file("card"), "signals ignored");
}

namespace {

// A small tmpfs of its own, when the machine lets this process mount one.
class SmallDisk {
public:
    SmallDisk(const std::string& path, const std::string& size) : path_(path)
    {
        fs::create_directories(path);
        mounted_ = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) umount(path_.c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace

// A full disk fails the card that meets it, and that card's files go
// again, so the disk is no fuller than before it: the earlier card stays
// whole, the report is still written, and a later print finds the same
// room and leaves it as it was.
TEST(ToolOutputs, FullDiskLeavesNothingPartial)
{
    TempDir dir;
    SmallDisk disk(dir.file("disk"), "6m");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (the write-error cases use ulimit -f)";
    // A card's panels take 3.75 MB: the first fits, the second does not.
    const ToolRun batch = runTool({"batch", plvtest::sampleCard(), plvtest::sampleCard(), plvtest::sampleCard(),
                                   "--out", "disk/cards", "--no-preview", "--jobs", "1"},
                                  dir.path());
    EXPECT_EQ(batch.exitCode, 1) << batch.out;
    EXPECT_NE(batch.err.find("No space left on device"), std::string::npos) << batch.err;
    EXPECT_EQ(temporariesUnder(dir.file("disk")), std::vector<std::string>());
    const json report = json::parse(plvtest::readFile(dir.file("disk/cards/batch-report.json")));
    ASSERT_EQ(report["cards"].size(), 3u);
    EXPECT_EQ(report["cards"][0]["status"], "made");
    expectOneCompleteCard(dir.file("disk/cards/sample-card"), "the card that fitted");
    for (int i : {1, 2}) {
        EXPECT_EQ(report["cards"][i]["status"], "failed");
        EXPECT_FALSE(fs::exists(dir.file(report["cards"][i]["output"].get<std::string>())));
    }
    const auto room = fs::space(dir.file("disk")).available;
    EXPECT_GT(room, 2u * 1024 * 1024);

    const ToolRun print = runTool({"print", plvtest::sampleCard(), "--out", "disk/big"}, dir.path());
    EXPECT_EQ(print.exitCode, 1);
    EXPECT_NE(print.err.find("disk/big/"), std::string::npos) << print.err;
    EXPECT_FALSE(fs::exists(dir.file("disk/big")));
    EXPECT_EQ(temporariesUnder(dir.file("disk")), std::vector<std::string>());
    EXPECT_EQ(fs::space(dir.file("disk")).available, room);
}
