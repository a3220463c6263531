// The tool's own pieces: compositing, fitting, the parameter file
// position, output files, digests and the manifest.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <filesystem>

#include "card_engine.h"
#include "digest.h"
#include "errors.h"
#include "card_input.h"
#include "fit.h"
#include "image_io.h"
#include "manifest.h"
#include "output_file.h"
#include "param_position.h"
#include "support/fixtures.h"
#include "tool_runner.h"

namespace fs = std::filesystem;
using namespace plvtool;

TEST(ToolPieces, AlphaIsCompositedOnWhite)
{
    // Alpha 0 hides the colour completely, so even black comes out white; alpha 255 returns the
    // colour unchanged.
    EXPECT_EQ(compositeOnWhite(0, 0), 255);
    EXPECT_EQ(compositeOnWhite(0, 255), 0);
    EXPECT_EQ(compositeOnWhite(100, 255), 100);
    EXPECT_EQ(compositeOnWhite(0, 128), 127);  // (255 * 127 + 127) / 255

    // A grey-and-alpha PNG read as a card: transparent is white.
    plvtest::TempDir dir;
    const uint8_t pixels[4] = {0, 0, 0, 255};  // grey, alpha; grey, alpha
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_GA;
    ASSERT_TRUE(png_image_write_to_file(&image, dir.file("ga.png").c_str(), 0, pixels, 0, nullptr));
    const RgbImage read = readImage(dir.file("ga.png"));
    ASSERT_EQ(read.width, 2);
    // Both pixels have grey 0 and differ only in alpha, so a reader that dropped the alpha would
    // give two black pixels here.
    EXPECT_EQ(read.rgb, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
}

// Loads an image given in memory as a card, through the whole input stage.
LoadedCard loadAsCard(const RgbImage& image, CardInputOptions options)
{
    const std::vector<uint8_t> png = encodePng(image, PngCompression::kFast);
    return loadCardFromMemory(png.data(), png.size(), "design.png", options);
}

TEST(ToolPieces, FitContainKeepsAspectAndCentresOnWhite)
{
    // 2048 x 320, half black on the left: 1024 x 160 in the middle rows.
    RgbImage wide(2048, 320);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 1024; ++x) std::memset(wide.pixel(x, y), 0, 3);
    CardInputOptions options;
    options.fit = FitMode::kContain;
    const LoadedCard loaded = loadAsCard(wide, options);
    const RgbImage& card = loaded.image;
    ASSERT_EQ(card.width, 1024);
    ASSERT_EQ(card.height, 640);
    EXPECT_EQ(card.pixel(100, 239)[0], 255);  // above the image: white
    EXPECT_EQ(card.pixel(100, 240)[0], 0);    // first row of the image
    EXPECT_EQ(card.pixel(100, 399)[0], 0);
    EXPECT_EQ(card.pixel(100, 400)[0], 255);
    EXPECT_EQ(card.pixel(500, 300)[0], 0);
    EXPECT_EQ(card.pixel(524, 300)[0], 255);
    EXPECT_EQ(loaded.record.marginTop, 240);
    EXPECT_EQ(loaded.record.marginBottom, 240);
    EXPECT_DOUBLE_EQ(loaded.record.scaleX, 0.5);
    EXPECT_TRUE(loaded.record.resampled);
    EXPECT_THROW(loadAsCard(wide, CardInputOptions()), ToolError);
}

TEST(ToolPieces, PortraitIsTurnedClockwise)
{
    RgbImage portrait(640, 1024);
    std::memset(portrait.pixel(0, 0), 0, 3);  // top-left goes to the top-right
    portrait.pixel(639, 1023)[1] = 0;         // bottom-right goes to the bottom-left
    CardInputOptions options;
    options.fit = FitMode::kCover;
    const RgbImage card = loadAsCard(portrait, options).image;
    ASSERT_EQ(card.width, 1024);
    ASSERT_EQ(card.height, 640);
    EXPECT_EQ(card.pixel(1023, 0)[0], 0);
    EXPECT_EQ(card.pixel(0, 639)[1], 0);
    EXPECT_EQ(card.pixel(0, 639)[0], 255);
    EXPECT_EQ(card.pixel(0, 0)[0], 255);
    // An explicit turn needs no --fit: the turned size is the card's.
    options.fit = FitMode::kNone;
    options.rotate = RotateMode::k90;
    EXPECT_EQ(loadAsCard(portrait, options).image.rgb, card.rgb);
}

TEST(ToolPieces, ParameterFileStopsWhereTheReaderStops)
{
    const std::string good = plvtest::readFile(plvtest::dataFile("default.params"));
    EXPECT_FALSE(findParamStop(good).has_value());
    // The reader stops looking once it has its last setting, so trailing text is no error.
    EXPECT_FALSE(findParamStop(good + "anything after the settings\n").has_value());

    struct Case {
        std::string text;
        int line, item;
        std::string found;
        bool endOfFile;
    } cases[] = {
        {"", 1, 1, "", true},
        {"Y Scale 1.0\nY Bias\n", 3, 1, "", true},
        {"Y Scale abc\n", 1, 3, "abc", false},
        // A number followed by text: the text is the next item, so the
        // next line's keyword is read as the number.
        {"Y Scale 1.5x\nY Bias 0\n", 2, 2, "Bias", false},
        {"Y " + std::string(100, 'k') + " 1\n", 1, 2, std::string(100, 'k'), false},
    };
    for (const Case& c : cases) {
        const auto stop = findParamStop(c.text);
        ASSERT_TRUE(stop.has_value()) << c.text;
        EXPECT_EQ(stop->line, c.line) << c.text;
        EXPECT_EQ(stop->item, c.item) << c.text;
        EXPECT_EQ(stop->found, c.found) << c.text;
        EXPECT_EQ(stop->endOfFile, c.endOfFile) << c.text;
    }
    // 99 characters still read.
    EXPECT_EQ(findParamStop("Y " + std::string(99, 'k') + " 1\n")->line, 2);

    // A first kernel weight of 8 characters runs into the word Kernel.
    std::string flush = good;
    flush.replace(flush.find("     Y Kernel   1.000"), 21, "     Y Kernel1000.000");
    const auto stop = findParamStop(flush);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->line, 172);
    EXPECT_EQ(stop->item, 1);
    EXPECT_EQ(stop->expected, "the 13th kernel weight of Y");
}

TEST(ToolPieces, OutputFileAppearsOnlyWhenCommitted)
{
    plvtest::TempDir dir;
    const std::string target = dir.file("panel.bin");
    {
        // Written data must stay out of sight under the target name until commit, so that a run
        // that breaks off never leaves a partial panel there.
        OutputFile out(target);
        out.write("abc", 3);
        EXPECT_FALSE(fs::exists(target));
    }  // abandoned: nothing is left, not even the temporary file
    EXPECT_TRUE(fs::is_empty(dir.path()));
    plvtest::writeFile(target, "old");
    {
        OutputFile out(target);
        out.write("new", 3);
        // An existing file keeps its old content while the new one is being written; commit then
        // replaces it.
        EXPECT_EQ(plvtest::readFile(target), "old");
        out.commit();
    }
    EXPECT_EQ(plvtest::readFile(target), "new");
    // A single directory entry shows that the temporary file became the target and was not left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // A missing directory is reported by the constructor, before any data is written.
    EXPECT_THROW(OutputFile(dir.file("no/such/dir/x.bin")), ToolError);
}

TEST(ToolPieces, ManifestNamesEveryPanelWithItsDigest)
{
    EXPECT_EQ(sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    CardResult result;
    for (int p = 0; p < kPanelCount; ++p) result.panels[p] = PanelBytes(std::vector<uint8_t>(786432, uint8_t(p)));
    result.spanFirst = 3;
    result.spanLast = 900;
    result.wrinkleActive = true;
    result.resinBlack = true;
    result.noSeparation = 0;
    result.finalOffset = 32.0f;
    result.codePixels = 7;
    result.shapePixels = 9;
    ManifestInput input;
    input.cardPath = "card.png";
    input.cardWidth = 1024;
    input.cardHeight = 640;
    input.files = {"p.params", "c.lut", "b.lut"};
    const nlohmann::json m = buildManifest(input, result);
    EXPECT_EQ(m["panels"]["magenta"]["sha256"], sha256Hex(result.panels[1].data(), 786432));
    EXPECT_NE(m["panels"]["magenta"]["sha256"], m["panels"]["cyan"]["sha256"]);
    EXPECT_EQ(m["panels"]["overlay"]["file"], "overlay.bin");
    EXPECT_EQ(m["color_span"]["first"], 3);
    EXPECT_EQ(m["color_span"]["last"], 900);
    EXPECT_EQ(m["wrinkle_compensation"], true);
    EXPECT_EQ(m["noSeparation"], 0);
    EXPECT_EQ(m["final_offset"], 32.0);
    EXPECT_EQ(m["files"]["params"], "p.params");
    EXPECT_EQ(m["resin"]["dark_shape_pixels"], 9);
}

// A card's result from the engine: the counts of the resin masks are the
// same whether the masks are kept (previews) or only counted (no
// previews), the panels too, and the caller's card is left as it was,
// with whitening as well (the engine whitens a copy).
TEST(ToolPieces, CardResultsWithCountedMasksAndTheCallersCard)
{
    CardEngine engine(EngineFiles{plvtest::dataFile("default.params"), plvtest::dataFile("color.lut"),
                                  plvtest::dataFile("black.lut")});
    const RgbImage card = loadCard(plvtest::sampleCard(), {}).image;
    for (const bool whiten : {false, true}) {
        SCOPED_TRACE(whiten ? "whitened" : "not whitened");
        RgbImage given = card;
        PrintSettings settings;
        settings.whiten = whiten;
        const CardResult kept = engine.print(given, nullptr, settings, "card.png", Threads::kOne, Masks::kKept);
        const CardResult counted = engine.print(given, nullptr, settings, "card.png", Threads::kOne, Masks::kCounted);
        EXPECT_TRUE(given.rgb == card.rgb);
        ASSERT_EQ(kept.codeMask.size(), card.rgb.size() / 3);
        EXPECT_TRUE(counted.codeMask.empty() && counted.shapeMask.empty());
        std::size_t codes = 0, shapes = 0;
        for (std::size_t i = 0; i < kept.codeMask.size(); ++i) {
            codes += kept.codeMask[i];
            shapes += kept.shapeMask[i];
        }
        EXPECT_GT(shapes, 0u);
        EXPECT_EQ(kept.codePixels, codes);
        EXPECT_EQ(kept.shapePixels, shapes);
        EXPECT_EQ(counted.codePixels, codes);
        EXPECT_EQ(counted.shapePixels, shapes);
        for (int p = 0; p < kPanelCount; ++p) {
            ASSERT_EQ(counted.panels[p].size(), kept.panels[p].size());
            EXPECT_EQ(std::memcmp(counted.panels[p].data(), kept.panels[p].data(), kept.panels[p].size()), 0)
                << kPanelNames[p];
        }
    }
}

// The engine's own message is the one that names the cause.
TEST(ToolPieces, LibraryMessageNamesTheCause)
{
    // The first message reports progress and the last only that an exception occurred, so the
    // middle one is chosen, with its newline removed.
    EXPECT_EQ(chooseLibraryMessage({"CNewRaster::rasterize2 - applyLUT 1\n",
                                    "CNewRaster::rasterize2 - rasterizeO failed\n",
                                    "CNewRaster::rasterize2 - Exception: 0\n"}),
              "CNewRaster::rasterize2 - rasterizeO failed");
    // With nothing more specific to show, the exception message itself is used.
    EXPECT_EQ(chooseLibraryMessage({"CNewRaster::Rasterize1 - Exception: 12\n"}),
              "CNewRaster::Rasterize1 - Exception: 12");
}

// An offset beyond the packing's range comes back held, and the manifest
// reports the final value.
TEST(ToolPieces, OffsetIsHeldByTheEngine)
{
    plvtest::TempDir dir;
    const plvtest::ToolRun run = plvtest::runTool(
        {"print", plvtest::sampleCard(), "--out", "o", "--offset", "50", "--no-preview", "--black", "dye"},
        dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json m = nlohmann::json::parse(plvtest::readFile(dir.file("o/manifest.json")));
    // The manifest keeps both numbers: the offset asked for, 50, and the one the engine applied,
    // 32.
    EXPECT_EQ(m["options"]["offset"], 50.0);
    EXPECT_EQ(m["final_offset"], 32.0);
}
