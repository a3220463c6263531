// The input stage on files made by the tools that make them in real use
// (ImageMagick, vips, cwebp, zint, rsvg-convert, pdftocairo, ghostscript's
// print-dialog raster), and on hostile files made here: every format and
// how it came in, colour that keeps pure black, card geometry, documents
// with pages, standard input, and the limits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "card_input.h"
#include "errors.h"
#include "image_io.h"
#include "input_stage.h"
#include "support/fixtures.h"
#include "tool_runner.h"

namespace fs = std::filesystem;
using namespace plvtool;
using plvtest::runTool;
using plvtest::TempDir;
using nlohmann::json;

namespace {

const std::string kSrgbProfile = "/usr/share/color/icc/sRGB.icc";
const std::string kAdobeProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// `png` as a YCCK JPEG with inverted inks and the Adobe marker, as
// page-layout programs save CMYK, from ImageMagick's CMYK separation of it.
std::string ycckJpegCommand(const std::string& png, const std::string& jpeg)
{
    return "convert " + png + " -colorspace CMYK -depth 8 cmyk:" + jpeg + ".cmyk && '" +
           std::string(PLVRASTER_YCCK_WRITER) + "' 1024 640 " + jpeg + ".cmyk " + jpeg;
}

// Runs a shell command in `dir`; the test fails when it does.
void sh(const TempDir& dir, const std::string& command)
{
    const std::string line = "cd '" + dir.path() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

double meanDifference(const RgbImage& a, const RgbImage& b)
{
    if (a.rgb.size() != b.rgb.size()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / double(a.rgb.size());
}

int maxDifference(const RgbImage& a, const RgbImage& b)
{
    if (a.rgb.size() != b.rgb.size()) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) worst = std::max(worst, std::abs(int(a.rgb[i]) - int(b.rgb[i])));
    return worst;
}

CardInputOptions fitted(FitMode fit)
{
    CardInputOptions options;
    options.fit = fit;
    return options;
}

json resinCounts(const TempDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> words = {"print"};
    words.insert(words.end(), args.begin(), args.end());
    words.insert(words.end(), {"--out", "o", "--no-preview"});
    const plvtest::ToolRun run = runTool(words, dir.path());
    EXPECT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
    if (run.exitCode != 0) return json();
    return json::parse(plvtest::readFile(dir.file("o/manifest.json")))["resin"];
}

}  // namespace

// Every format, as the tool that writes it wrote it: what the stage says
// it found, and pixels that are those of the sample card (exactly where
// the file is lossless).
TEST(ToolInput, FormatsAsRealToolsWriteThem)
{
    TempDir dir;
    fs::copy_file(plvtest::sampleCard(), dir.file("card.png"));
    sh(dir, "convert card.png -flop flopped.png");
    sh(dir, "convert card.png -colorspace Gray grey.png");
    const RgbImage card = loadCard(dir.file("card.png"), {}).image;
    const RgbImage flopped = loadCard(dir.file("flopped.png"), {}).image;
    const RgbImage grey = loadCard(dir.file("grey.png"), {}).image;
    sh(dir, "convert grey.png -depth 2 -depth 8 -type TrueColor grey2-8.png");
    sh(dir, "convert grey.png -monochrome -depth 8 -type TrueColor bits1-8.png");
    const RgbImage grey2 = loadCard(dir.file("grey2-8.png"), {}).image;
    const RgbImage bits1 = loadCard(dir.file("bits1-8.png"), {}).image;

    const struct Case {
        const char* file;
        const char* command;
        const char* format;
        const RgbImage* like;
        double meanWithin;  // 0: exactly the same bytes
        const char* profile;
        int pages;
        int page;
    } cases[] = {
        {"interlaced.png", "convert card.png -interlace PNG interlaced.png", "png", &card, 0, "none", 1, 1},
        {"alpha.png", "convert card.png -alpha set -channel A -evaluate set 100% +channel alpha.png", "png", &card, 0,
         "none", 1, 1},
        // Fewer bits a sample, held to what ImageMagick reads back from them.
        {"grey2.png", "convert grey.png -depth 2 grey2.png", "png", &grey2, 0, "none", 1, 1},
        {"bits1.png", "convert grey.png -monochrome bits1.png", "png", &bits1, 0, "none", 1, 1},
        {"palette.png", "convert card.png -colors 200 PNG8:palette.png", "png", &card, 4, "none", 1, 1},
        // The 16-bit card with an sRGB profile and no gAMA chunk: its
        // samples are sRGB, not linear light (it printed a third lighter).
        {"deep.png", "convert card.png -depth 16 -profile /usr/share/color/icc/sRGB.icc deep.png", "png", &card,
         0.01, "embedded: sRGB", 1, 1},
        {"baseline.jpg", "convert card.png -quality 95 baseline.jpg", "jpeg", &card, 2.5, "none", 1, 1},
        {"progressive.jpg", "convert card.png -quality 95 -interlace JPEG progressive.jpg", "jpeg", &card, 2.5, "none",
         1, 1},
        {"grey.jpg", "convert grey.png -quality 95 grey.jpg", "jpeg", &grey, 2.5, "none", 1, 1},
        {"cmyk.jpg", "convert card.png -colorspace CMYK -quality 95 cmyk.jpg", "jpeg", &card, 30, "default CMYK", 1,
         1},
        {"card.tif", "vips copy card.png card.tif", "tiff", &card, 0, "none", 1, 1},
        {"deep.tif", "convert card.png -depth 16 deep.tif", "tiff", &card, 0, "none", 1, 1},
        {"grey.tif", "convert grey.png grey.tif", "tiff", &grey, 0, "none", 1, 1},
        {"cmyk.tif", "convert card.png -colorspace CMYK cmyk.tif", "tiff", &card, 30, "default CMYK", 1, 1},
        {"pages.tif", "convert card.png flopped.png pages.tif", "tiff", &flopped, 0, "none", 2, 2},
        {"lossless.webp", "cwebp -quiet -lossless card.png -o lossless.webp", "webp", &card, 0, "none", 1, 1},
        {"lossy.webp", "vips copy card.png lossy.webp[Q=95]", "webp", &card, 3, "none", 1, 1},
        {"card.ppm", "convert card.png card.ppm", "pnm", &card, 0, "none", 1, 1},
        {"deep.ppm", "convert card.png -depth 16 deep.ppm", "pnm", &card, 0, "none", 1, 1},
        {"grey.pgm", "convert grey.png grey.pgm", "pnm", &grey, 0, "none", 1, 1},
        {"card.bmp", "convert card.png card.bmp", "bmp", &card, 0, "none", 1, 1},
        {"card.gif", "convert card.png card.gif", "gif", &card, 8, "none", 1, 1},
        {"card.heic", "vips copy card.png card.heic", "heif", &card, 3, "none", 1, 1},
        {"card.avif", "vips copy card.png card.avif", "heif", &card, 3, "none", 1, 1},
        // The file's orientation tag is applied: stored turned, shown upright.
        {"tagged.tif", "convert card.png -rotate -90 -orient RightTop tagged.tif", "tiff", &card, 0, "none", 1, 1},
    };
    for (const Case& c : cases) {
        sh(dir, c.command);
        CardInputOptions options;
        options.page = c.page;
        LoadedCard loaded;
        try {
            loaded = loadCard(dir.file(c.file), options);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.file << ": " << e.what();
            continue;
        }
        EXPECT_EQ(loaded.record.format, c.format) << c.file;
        EXPECT_EQ(loaded.record.profile, c.profile) << c.file;
        EXPECT_EQ(loaded.record.pages, c.pages) << c.file;
        EXPECT_FALSE(loaded.record.resampled) << c.file;
        ASSERT_EQ(loaded.image.width, 1024) << c.file;
        ASSERT_EQ(loaded.image.height, 640) << c.file;
        if (c.meanWithin == 0)
            EXPECT_TRUE(loaded.image.rgb == c.like->rgb) << c.file << ": max difference "
                                                         << maxDifference(loaded.image, *c.like);
        else
            EXPECT_LT(meanDifference(loaded.image, *c.like), c.meanWithin) << c.file;
    }
}

// The chunks of a PNG file, to rebuild it with one changed.
struct PngChunk {
    std::string type;
    std::string data;
};

std::vector<PngChunk> pngChunks(const std::string& file)
{
    std::vector<PngChunk> chunks;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(file.data() + at);
        const std::size_t length = std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
        chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

std::string bigEndian(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// With each chunk's CRC made right, unless `badCrc`.
std::string pngFile(const std::vector<PngChunk>& chunks, bool badCrc = false)
{
    std::string out = "\x89PNG\r\n\x1a\n";
    for (const PngChunk& c : chunks) {
        const std::string body = c.type + c.data;
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        if (badCrc && c.type == "IDAT") crc ^= 1;
        out += bigEndian(uint32_t(c.data.size())) + body + bigEndian(crc);
    }
    return out;
}

// The image data of `chunks` as one IDAT holding `zlib`.
std::vector<PngChunk> withImageData(const std::vector<PngChunk>& chunks, const std::string& zlib)
{
    std::vector<PngChunk> out;
    bool placed = false;
    for (const PngChunk& c : chunks) {
        if (c.type != "IDAT")
            out.push_back(c);
        else if (!placed)
            out.push_back({"IDAT", zlib}), placed = true;
    }
    return out;
}

std::string imageData(const std::vector<PngChunk>& chunks)
{
    std::string zlib;
    for (const PngChunk& c : chunks)
        if (c.type == "IDAT") zlib += c.data;
    return zlib;
}

std::string deflated(const std::string& raw)
{
    std::string out(compressBound(uLong(raw.size())), '\0');
    uLongf size = uLongf(out.size());
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    out.resize(size);
    return out;
}

std::string inflated(const std::string& zlib)
{
    std::string out(8 << 20, '\0');
    uLongf size = uLongf(out.size());
    uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(zlib.data()), uLong(zlib.size()));
    out.resize(size);
    return out;
}

// The PNG reader inflates the image data ahead (libdeflate) and lets
// libpng do the rest; every file, sound or damaged, must come out as libpng
// alone reads it: the same samples and chunks, or the same refusal. And the
// sound common files must take the fast way, or it is lost unseen.
TEST(ToolInput, PngInflatedAheadReadsAsLibpngAlone)
{
    TempDir dir;
    fs::copy_file(plvtest::sampleCard(), dir.file("card.png"));
    for (const char* command : {
             "convert card.png -alpha set -channel A -fx 'i/w' +channel alpha.png",
             "convert card.png -colorspace Gray grey.png",
             "convert grey.png -depth 2 grey2.png",
             "convert grey.png -resize 333x77! -monochrome odd.png",
             "convert card.png -colors 200 PNG8:palette.png",
             "convert card.png -fill white -opaque white -transparent white -colors 100 PNG8:palette-trns.png",
             "convert card.png -depth 16 -profile /usr/share/color/icc/sRGB.icc deep.png",
             "convert grey.png -alpha set -depth 16 deep-grey-alpha.png",
             "convert card.png -interlace PNG interlaced.png",
         })
        sh(dir, command);

    const std::string card = plvtest::readFile(dir.file("card.png"));
    const std::vector<PngChunk> chunks = pngChunks(card);
    const std::string zlib = imageData(chunks);
    const std::string raw = inflated(zlib);
    ASSERT_EQ(raw.size(), 640u * (1 + 3 * 1024));
    std::vector<PngChunk> gamma = chunks, textAfter = chunks, twoRuns = withImageData(chunks, zlib);
    gamma.insert(gamma.begin() + 1, {"gAMA", bigEndian(70000)});
    textAfter.insert(textAfter.end() - 1, {"tEXt", std::string("Comment\0after the image", 23)});
    twoRuns.insert(twoRuns.end() - 1, {{"tEXt", std::string("Comment\0between", 15)}, {"IDAT", ""}});
    std::string badAdler = zlib, badData = zlib;
    badAdler.back() ^= 0x40;
    badData[badData.size() / 2] ^= 0x55;
    std::vector<PngChunk> huge = chunks;
    huge[0].data.replace(0, 8, bigEndian(100000) + bigEndian(100000));
    const std::string oneRowShort = deflated(raw.substr(0, raw.size() - (1 + 3 * 1024)));
    const std::string rowTooMany = deflated(raw + raw.substr(0, 1 + 3 * 1024));

    const struct Case {
        const char* name;
        std::string bytes;
        bool ahead;  // the fast way is taken
    } cases[] = {
        {"card.png", card, true},
        {"alpha.png", plvtest::readFile(dir.file("alpha.png")), true},
        {"grey.png", plvtest::readFile(dir.file("grey.png")), true},
        {"grey2.png", plvtest::readFile(dir.file("grey2.png")), true},
        {"odd.png (1 bit, 333 wide)", plvtest::readFile(dir.file("odd.png")), true},
        {"palette.png", plvtest::readFile(dir.file("palette.png")), true},
        {"palette-trns.png", plvtest::readFile(dir.file("palette-trns.png")), true},
        {"deep.png (16 bit, profile)", plvtest::readFile(dir.file("deep.png")), true},
        {"deep-grey-alpha.png", plvtest::readFile(dir.file("deep-grey-alpha.png")), true},
        {"gamma chunk", pngFile(gamma), true},
        {"text after the image", pngFile(textAfter), true},
        {"one image chunk", pngFile(withImageData(chunks, zlib)), true},
        {"interlaced.png", plvtest::readFile(dir.file("interlaced.png")), false},
        {"a CRC that fails", pngFile(chunks, true), false},
        {"an Adler-32 that fails", pngFile(withImageData(chunks, badAdler)), false},
        {"damaged image data", pngFile(withImageData(chunks, badData)), false},
        {"a row short", pngFile(withImageData(chunks, oneRowShort)), false},
        {"a row too many", pngFile(withImageData(chunks, rowTooMany)), false},
        {"two runs of image data", pngFile(twoRuns), false},
        {"cut in the image data", card.substr(0, card.size() / 2), false},
        {"a header past the pixel limit", pngFile(huge), false},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(input::pngInflatesAhead(bytes, c.bytes.size(), {}), c.ahead) << c.name;
        std::string fastError, plainError;
        input::PngPage fast, plain;
        try {
            fast = input::readPng(c.name, bytes, c.bytes.size(), {}, input::PngInflate::kFast);
        } catch (const std::exception& e) {
            fastError = e.what();
        }
        try {
            plain = input::readPng(c.name, bytes, c.bytes.size(), {}, input::PngInflate::kLibpng);
        } catch (const std::exception& e) {
            plainError = e.what();
        }
        EXPECT_EQ(fastError, plainError) << c.name;
        EXPECT_TRUE(!c.ahead || fastError.empty()) << c.name << ": " << fastError;
        EXPECT_EQ(fast.page.width, plain.page.width) << c.name;
        EXPECT_EQ(fast.page.height, plain.page.height) << c.name;
        EXPECT_EQ(fast.page.bands, plain.page.bands) << c.name;
        EXPECT_EQ(fast.page.sixteenBit, plain.page.sixteenBit) << c.name;
        EXPECT_EQ(fast.page.alpha, plain.page.alpha) << c.name;
        EXPECT_TRUE(fast.page.samples == plain.page.samples) << c.name;
        EXPECT_TRUE(fast.profile == plain.profile) << c.name;
        EXPECT_EQ(fast.gamma, plain.gamma) << c.name;
        EXPECT_EQ(fast.srgbChunk, plain.srgbChunk) << c.name;
    }

    // The inflated rows come on top of the decoded samples: a memory limit
    // that takes the samples but not both leaves the file to libpng alone.
    InputLimits tight;
    tight.maxDecoderBytes = 1024 * 640 * 4;
    const auto* bytes = reinterpret_cast<const uint8_t*>(card.data());
    EXPECT_FALSE(input::pngInflatesAhead(bytes, card.size(), tight));
    EXPECT_TRUE(input::readPng("card.png", bytes, card.size(), tight).page.samples ==
                input::readPng("card.png", bytes, card.size(), {}, input::PngInflate::kLibpng).page.samples);
}

// The proof: a card with a zint barcode and black text goes to
// resin with the same code-area and dark-shape counts whether it comes
// plain, as Adobe RGB, or as CMYK; its vector form drawn without
// anti-aliasing is exactly the reference drawing of that PDF at the card's
// size.
TEST(ToolInput, ColourConversionsKeepWhatGoesToResin)
{
    TempDir dir;
    sh(dir, "zint -b 20 -d PLV-0042-CARD --height=60 --scale=2 --notext -o bar.png");
    sh(dir, "zint -b 20 -d PLV-0042-CARD --height=60 --scale=2 --notext -o bar.svg");
    sh(dir, "convert -size 1024x640 xc:white -fill '#2a6fb0' -draw 'rectangle 0,0 1023,119' +antialias -fill black "
            "-font DejaVu-Sans-Bold -pointsize 56 -draw \"text 60,230 'JANE EXAMPLE'\" bar.png -geometry +156+360 "
            "-composite -type TrueColor plain.png");
    sh(dir, "convert plain.png -profile " + kSrgbProfile + " -profile " + kAdobeProfile + " adobe.png");
    sh(dir, "convert plain.png -colorspace CMYK -quality 100 -sampling-factor 1x1 cmyk.jpg");
    sh(dir, "convert plain.png -colorspace CMYK cmyk.tif");
    sh(dir, ycckJpegCommand("plain.png", "ycck.jpg"));

    const json plain = resinCounts(dir, {"plain.png"});
    ASSERT_TRUE(plain.is_object());
    EXPECT_GT(plain["code_area_pixels"].get<int>(), 100000);
    EXPECT_GT(plain["dark_shape_pixels"].get<int>(), 5000);
    for (const char* file : {"adobe.png", "cmyk.jpg", "cmyk.tif", "ycck.jpg"})
        EXPECT_EQ(resinCounts(dir, {file}), plain) << file;
    EXPECT_EQ(loadCard(dir.file("adobe.png"), {}).record.profile.rfind("embedded: ", 0), 0u);
    // Inverted inks taken as they are would make the card a negative.
    const LoadedCard ycck = loadCard(dir.file("ycck.jpg"), {});
    EXPECT_EQ(ycck.record.profile, "default CMYK");
    EXPECT_LT(meanDifference(ycck.image, loadCard(dir.file("cmyk.tif"), {}).image), 2.0);

    // The same card as a vector template, its barcode from zint's SVG.
    std::string bar = plvtest::readFile(dir.file("bar.svg"));
    bar = bar.substr(bar.find("<g id=\"barcode\""));
    bar = bar.substr(0, bar.rfind("</g>") + 4);
    plvtest::writeFile(dir.file("card.svg"),
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"640\">"
                       "<rect width=\"1024\" height=\"640\" fill=\"#fff\"/>"
                       "<text x=\"60\" y=\"230\" font-family=\"DejaVu Sans\" font-size=\"56\">JANE EXAMPLE</text>"
                       "<svg x=\"156\" y=\"360\" width=\"712\" height=\"240\">" + bar + "</svg></svg>");
    sh(dir, "rsvg-convert -f pdf card.svg -o card.pdf");
    sh(dir, "pdftocairo -png -antialias none -scale-to-x 1024 -scale-to-y 640 -singlefile card.pdf reference");
    CardInputOptions hard;
    hard.antialias = false;
    const LoadedCard pdf = loadCard(dir.file("card.pdf"), hard);
    EXPECT_TRUE(pdf.record.vector);
    EXPECT_EQ(pdf.image.rgb, loadCard(dir.file("reference.png"), {}).image.rgb);
    EXPECT_EQ(resinCounts(dir, {"card.pdf", "--antialias", "off"}), resinCounts(dir, {"reference.png"}));
    // Without anti-aliasing the bars are pure black on pure white.
    for (const char* file : {"card.pdf", "card.svg"}) {
        const RgbImage drawn = loadCard(dir.file(file), hard).image;
        std::set<int> values;
        for (int y = 380; y < 580; ++y)
            for (int x = 160; x < 860; ++x) values.insert(drawn.pixel(x, y)[0]);
        EXPECT_EQ(values, (std::set<int>{0, 255})) << file;
    }
}

// Pure black and pure white survive every conversion exactly; pure K is
// black.
TEST(ToolInput, PureBlackAndWhiteStayExact)
{
    TempDir dir;
    sh(dir, "convert -size 1024x640 xc:white -fill black -draw 'rectangle 0,0 511,639' -fill '#808080' -draw "
            "'rectangle 700,0 800,639' PNG24:halves.png");
    sh(dir, "convert halves.png -colorspace CMYK k.tif");
    sh(dir, ycckJpegCommand("halves.png", "k.jpg"));
    // The profile assigned, not converted to: the file's black and white are exact.
    sh(dir, "convert halves.png -profile " + kAdobeProfile + " PNG24:adobe.png");
    for (const char* file : {"k.tif", "k.jpg", "adobe.png"})
        for (Intent intent : {Intent::kRelative, Intent::kPerceptual, Intent::kSaturation, Intent::kAbsolute}) {
            CardInputOptions options;
            options.intent = intent;
            const LoadedCard loaded = loadCard(dir.file(file), options);
            EXPECT_NE(loaded.record.conversion.rfind("none", 0), 0u) << file;
            const uint8_t* black = loaded.image.pixel(100, 300);
            const uint8_t* white = loaded.image.pixel(600, 300);
            EXPECT_TRUE(black[0] == 0 && black[1] == 0 && black[2] == 0) << file << " " << int(intent);
            EXPECT_TRUE(white[0] == 255 && white[1] == 255 && white[2] == 255) << file << " " << int(intent);
        }
    // An untagged image given a profile is converted from it; a wrong
    // kind of profile is refused.
    CardInputOptions assigned;
    assigned.inputProfile = kAdobeProfile;
    const LoadedCard tagged = loadCard(dir.file("halves.png"), assigned);
    EXPECT_EQ(tagged.record.profile, "assigned: " + kAdobeProfile);
    EXPECT_NE(tagged.image.pixel(750, 300)[0], 128);
    // Conversions are kept between cards: a profile file rewritten in
    // between (same name, other bytes) must convert as what it is now.
    const std::string lstar = "/usr/share/color/icc/LStar-RGB.icc";
    assigned.inputProfile = lstar;
    const RgbImage fromLstar = loadCard(dir.file("halves.png"), assigned).image;
    ASSERT_NE(fromLstar.rgb, tagged.image.rgb);
    fs::copy_file(kAdobeProfile, dir.file("given.icc"));
    assigned.inputProfile = dir.file("given.icc");
    EXPECT_EQ(loadCard(dir.file("halves.png"), assigned).image.rgb, tagged.image.rgb);
    fs::copy_file(lstar, dir.file("given.icc"), fs::copy_options::overwrite_existing);
    EXPECT_EQ(loadCard(dir.file("halves.png"), assigned).image.rgb, fromLstar.rgb);
    assigned.inputProfile = "/usr/share/color/icc/Gray.icc";
    EXPECT_THROW(loadCard(dir.file("halves.png"), assigned), ToolError);
}

// Sizes: exactly the card is never resampled; cover fills a CR80 design
// to the edge; contain keeps the whole of it; stretch only when nearly
// card-shaped; other sizes are refused naming the size and the options.
TEST(ToolInput, GeometryFitsAndSaysWhatItDid)
{
    TempDir dir;
    fs::copy_file(plvtest::sampleCard(), dir.file("card.png"));
    sh(dir, "convert card.png -resize '1011x638!' cr80.png");
    sh(dir, "convert card.png -resize '2048x1280!' double.png");
    sh(dir, "convert card.png -resize '1024x400!' wide.png");

    const LoadedCard cover = loadCard(dir.file("cr80.png"), fitted(FitMode::kCover));
    EXPECT_EQ(cover.record.fit, "cover");
    EXPECT_TRUE(cover.record.resampled);
    EXPECT_EQ(cover.record.marginLeft + cover.record.marginRight + cover.record.marginTop + cover.record.marginBottom,
              0);
    // No unprinted columns at the edges: the design reaches them.
    for (int y = 200; y < 440; y += 40) {
        EXPECT_NE(cover.image.pixel(0, y)[0] & cover.image.pixel(0, y)[1] & cover.image.pixel(0, y)[2], 255);
        EXPECT_NE(cover.image.pixel(1023, y)[2], 255);
    }
    EXPECT_FALSE(cover.record.warnings.empty());
    EXPECT_NE(cover.record.warnings[0].find("barcode"), std::string::npos);

    const LoadedCard half = loadCard(dir.file("double.png"), fitted(FitMode::kCover));
    EXPECT_DOUBLE_EQ(half.record.scaleX, 0.5);
    EXPECT_LT(meanDifference(half.image, loadCard(dir.file("card.png"), {}).image), 3.0);

    const LoadedCard contain = loadCard(dir.file("wide.png"), fitted(FitMode::kContain));
    EXPECT_EQ(contain.record.marginTop, 120);
    EXPECT_EQ(contain.record.marginBottom, 120);
    EXPECT_EQ(contain.image.pixel(500, 50)[0], 255);
    EXPECT_FALSE(contain.record.resampled && contain.record.scaleX != 1.0);  // 1024 wide already

    EXPECT_EQ(loadCard(dir.file("cr80.png"), fitted(FitMode::kStretch)).record.fit, "stretch");
    const struct {
        const char* file;
        FitMode fit;
        const char* message;
    } refused[] = {
        {"cr80.png", FitMode::kNone, "cr80.png: the card image is 1011 x 638 pixels; it must be 1024 x 640 (use --fit"},
        {"wide.png", FitMode::kStretch, "--fit stretch takes only a design whose aspect is within 2 %"},
    };
    for (const auto& r : refused) {
        try {
            loadCard(dir.file(r.file), fitted(r.fit));
            ADD_FAILURE() << r.file << " was taken";
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

// Documents with pages: print takes one and says so; batch makes a card
// of every page; the print-dialog raster of a real filter (ghostscript's
// raster device) comes in with its resolution, in RGB, CMYK and 16-bit grey.
TEST(ToolInput, PagesAndPrintDialogRaster)
{
    TempDir dir;
    plvtest::writeFile(dir.file("a.svg"),
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"85.6mm\" height=\"53.98mm\" "
                       "viewBox=\"0 0 1024 640\"><rect width=\"1024\" height=\"640\" fill=\"#fff\"/>"
                       "<rect x=\"40\" y=\"40\" width=\"300\" height=\"200\" fill=\"#c03030\"/></svg>");
    plvtest::writeFile(dir.file("b.svg"),
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"85.6mm\" height=\"53.98mm\" "
                       "viewBox=\"0 0 1024 640\"><rect width=\"1024\" height=\"640\" fill=\"#000\"/></svg>");
    sh(dir, "rsvg-convert -f pdf a.svg b.svg -o two.pdf");

    const plvtest::ToolRun second = runTool({"print", "two.pdf", "--page", "2", "--out", "p2", "--no-preview"}, dir.path());
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("page 2 of 2"), std::string::npos) << second.out;
    const json m = json::parse(plvtest::readFile(dir.file("p2/manifest.json")));
    EXPECT_EQ(m["input"]["pages"], 2);
    EXPECT_EQ(m["input"]["page"], 2);
    EXPECT_EQ(m["input"]["format"], "pdf");
    const plvtest::ToolRun none = runTool({"print", "two.pdf", "--page", "3", "--out", "p3"}, dir.path());
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("two.pdf: there is no page 3; the document has 2 pages"), std::string::npos) << none.err;

    const plvtest::ToolRun batch = runTool({"batch", "two.pdf", "--out", "b", "--no-preview"}, dir.path());
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_TRUE(fs::exists(dir.file("b/two/page-1/manifest.json")));
    EXPECT_TRUE(fs::exists(dir.file("b/two/page-2/manifest.json")));
    EXPECT_NE(plvtest::readFile(dir.file("b/two/page-1/cyan.bin")), plvtest::readFile(dir.file("b/two/page-2/cyan.bin")));
    // A folder gives its documents and templates too.
    fs::create_directory(dir.file("deck"));
    fs::copy_file(dir.file("two.pdf"), dir.file("deck/two.pdf"));
    fs::copy_file(dir.file("a.svg"), dir.file("deck/a.svg"));
    const plvtest::ToolRun deck = runTool({"batch", "deck", "--out", "d", "--no-preview"}, dir.path());
    ASSERT_EQ(deck.exitCode, 0) << deck.err;
    EXPECT_TRUE(fs::exists(dir.file("d/two/page-2/manifest.json")));
    EXPECT_TRUE(fs::exists(dir.file("d/a/manifest.json")));

    const struct {
        const char* options;
        const char* profile;
    } rasters[] = {
        {"-dcupsColorSpace=1 -dcupsBitsPerColor=8", "none"},
        {"-dcupsColorSpace=6 -dcupsBitsPerColor=8", "default CMYK"},
        {"-dcupsColorSpace=18 -dcupsBitsPerColor=16", "none"},
    };
    for (const auto& r : rasters) {
        sh(dir, std::string("gs -q -dNOPAUSE -dBATCH -sDEVICE=cups -r300 ") + r.options +
                    " -sOutputFile=card.ras two.pdf");
        CardInputOptions options;
        options.page = 2;
        const LoadedCard raster = loadCard(dir.file("card.ras"), options);
        EXPECT_EQ(raster.record.format, "raster") << r.options;
        EXPECT_EQ(raster.record.pages, 2) << r.options;
        EXPECT_EQ(raster.record.resolutionX, 300) << r.options;
        EXPECT_EQ(raster.record.profile, r.profile) << r.options;
        // A card-sized page goes onto the card whole; page 2 is black.
        EXPECT_EQ(raster.record.fit, "stretch") << r.options;
        EXPECT_LT(raster.image.pixel(512, 320)[0], 40) << r.options;
    }
    // A page smaller than the card prints at the size it states, centred on
    // white (50 x 30 mm is 598 x 355 card pixels); a larger one still needs --fit.
    for (const char* size : {"50mm\" height=\"30mm", "100mm\" height=\"60mm"})
        plvtest::writeFile(dir.file(size[0] == '5' ? "small.svg" : "large.svg"),
                           std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") + size +
                               "\" viewBox=\"0 0 500 300\"><rect width=\"500\" height=\"300\" fill=\"#2050a0\"/></svg>");
    for (const char* name : {"small", "large"})
        sh(dir, std::string("rsvg-convert -f pdf ") + name + ".svg -o " + name + ".pdf && gs -q -dNOPAUSE -dBATCH "
                "-sDEVICE=cups -r300 -dcupsColorSpace=1 -dcupsBitsPerColor=8 -sOutputFile=" + name + ".ras " + name + ".pdf");
    const LoadedCard small = loadCard(dir.file("small.ras"), {});
    EXPECT_EQ(small.record.fit, "physical");
    EXPECT_NEAR(1024 - small.record.marginLeft - small.record.marginRight, 598, 1);
    EXPECT_NEAR(640 - small.record.marginTop - small.record.marginBottom, 355, 1);
    EXPECT_LE(std::abs(small.record.marginLeft - small.record.marginRight), 1);
    EXPECT_LE(std::abs(small.record.marginTop - small.record.marginBottom), 1);
    for (const auto& [x, y] : {std::pair{100, 320}, std::pair{512, 100}, std::pair{512, 560}, std::pair{950, 320}})
        EXPECT_EQ(std::vector<uint8_t>(small.image.pixel(x, y), small.image.pixel(x, y) + 3),
                  (std::vector<uint8_t>{255, 255, 255})) << x << "," << y;
    EXPECT_LT(small.image.pixel(512, 320)[0], 100);
    const plvtest::ToolRun placed = runTool({"print", "small.ras", "--out", "s", "--no-preview"}, dir.path());
    EXPECT_NE(placed.out.find("placed at its stated physical size"), std::string::npos) << placed.out;
    try {
        loadCard(dir.file("large.ras"), {});
        ADD_FAILURE() << "a page larger than the card was taken without --fit";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("--fit"), std::string::npos) << e.what();
    }
}

// "-" reads standard input, sniffing the format from the bytes.
TEST(ToolInput, StandardInputIsACard)
{
    TempDir dir;
    fs::copy_file(plvtest::sampleCard(), dir.file("card.png"));
    sh(dir, "'" + std::string(PLVRASTER_TOOL_PATH) + "' print - --out piped --no-preview < card.png");
    ASSERT_EQ(runTool({"print", "card.png", "--out", "file", "--no-preview"}, dir.path()).exitCode, 0);
    for (const char* panel : {"yellow.bin", "magenta.bin", "cyan.bin", "black.bin", "overlay.bin"})
        EXPECT_EQ(plvtest::readFile(dir.file(std::string("piped/") + panel)),
                  plvtest::readFile(dir.file(std::string("file/") + panel)))
            << panel;
}

namespace {

// A small real progressive JPEG whose frame header is made to claim
// another size: the decoder would allocate for the claimed size.
std::string jpegClaiming(const TempDir& dir, int width, int height)
{
    std::string jpeg = plvtest::readFile(dir.file("small.jpg"));
    const std::size_t sof = jpeg.find("\xff\xc2");
    if (sof == std::string::npos) return jpeg;
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width);
    return jpeg;
}

// A real PNG whose header claims another size (its checksum made right).
std::string pngClaiming(const TempDir& dir, uint32_t width, uint32_t height)
{
    std::string png = plvtest::readFile(dir.file("small.png"));
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

}  // namespace

// Hostile inputs: each one line naming the file, exit 1, no card, and no
// large allocation or endless wait on the way (the suite's time limit and
// the small sizes the limits are set to here would show one).
TEST(ToolInput, HostileInputsAreRefusedBeforeTheyCost)
{
    TempDir dir;
    sh(dir, "convert -size 16x16 xc:gray -interlace JPEG -quality 50 small.jpg");
    sh(dir, "convert -size 16x16 xc:gray small.png");
    fs::copy_file(plvtest::sampleCard(), dir.file("card.png"));
    sh(dir, "convert card.png -quality 95 card.jpg");
    const std::string jpeg = plvtest::readFile(dir.file("card.jpg"));
    plvtest::writeFile(dir.file("cut.jpg"), jpeg.substr(0, jpeg.size() / 4));
    plvtest::writeFile(dir.file("bomb.jpg"), jpegClaiming(dir, 20000, 20000));
    plvtest::writeFile(dir.file("huge.jpg"), jpegClaiming(dir, 65500, 65500));
    plvtest::writeFile(dir.file("empty-scan.jpg"), jpegClaiming(dir, 3000, 3000));
    plvtest::writeFile(dir.file("wide.png"), pngClaiming(dir, 100000, 100000));
    sh(dir, "truncate -s 1G sparse.png && mkfifo fifo.png && ln -s loop-b.png loop-a.png && ln -s loop-a.png loop-b.png");

    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"bomb.jpg"}, "bomb.jpg: the image claims 20000 x 20000 pixels, more than the limit of 100000000 (--max-pixels)"},
        {{"huge.jpg"}, "huge.jpg: the image claims 65500 x 65500 pixels"},
        {{"bomb.jpg", "--max-pixels", "1000000000", "--max-memory", "256"}, "bomb.jpg: decoding the image would take"},
        {{"empty-scan.jpg", "--fit"}, "empty-scan.jpg: corrupt JPEG data"},
        {{"cut.jpg"}, "cut.jpg: corrupt JPEG data"},
        {{"wide.png"}, "wide.png: the image claims 100000 x 100000 pixels"},
        {{"card.png", "--max-pixels", "1000"}, "card.png: the image claims 1024 x 640 pixels, more than the limit of 1000"},
        {{"card.png", "--max-file-size", "1000"}, "card.png: the file is"},
        {{"sparse.png"}, "sparse.png: the file is 1073741824 bytes, more than the limit of 268435456 (--max-file-size)"},
        {{"/dev/zero"}, "/dev/zero: not a regular file"},
        {{"fifo.png"}, "fifo.png: not a regular file"},
        {{"loop-a.png"}, "loop-a.png: cannot open the file: Too many levels of symbolic links"},
        {{"missing.png"}, "missing.png: no such file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"print"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--out", "o", "--no-preview"});
        const plvtest::ToolRun run = runTool(args, dir.path());
        EXPECT_EQ(run.exitCode, 1) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.err.rfind(std::string("plvraster: ") + c.message, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(dir.file("o/manifest.json"))) << c.args[0];
    }
    // Standard input: the signature is checked before it is read on.
    const std::string zero = "'" + std::string(PLVRASTER_TOOL_PATH) + "' gray - o.png < /dev/zero 2> zero.err; test $? = 1";
    sh(dir, zero);
    EXPECT_NE(plvtest::readFile(dir.file("zero.err")).find("standard input: not an image this tool reads"),
              std::string::npos);

    // A document of more pages than allowed.
    plvtest::writeFile(dir.file("p.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"60\"/>");
    sh(dir, "rsvg-convert -f pdf p.svg p.svg p.svg -o three.pdf");
    const plvtest::ToolRun pages = runTool({"print", "three.pdf", "--max-pages", "2", "--out", "o"}, dir.path());
    EXPECT_EQ(pages.exitCode, 1);
    EXPECT_NE(pages.err.find("three.pdf: the document has 3 pages, more than the limit of 2 (--max-pages)"),
              std::string::npos)
        << pages.err;
}
