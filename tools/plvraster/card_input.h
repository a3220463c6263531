// The input stage: every image a command takes (the card, the overlay,
// the monochrome tools' images, the tuning page's uploads) comes in here,
// from a file, from standard input ("-") or from bytes in memory, and
// leaves as 8-bit RGB in the card space, with a record of what was done to
// it on the way.
//
// Formats are recognised by their first bytes, never by the name: PNG,
// JPEG, TIFF, WebP, GIF, HEIF, PNM, BMP, PDF, SVG and print-dialog raster.
// Documents with pages (PDF, TIFF, raster) give one page at a time.
//
// Loading is limited before anything large is allocated: the file size,
// the pixel count the header claims, the memory a decoder would need for
// the whole image and the page count (InputLimits). A truncated or corrupt
// file is an error naming the file, never a partly grey card.
//
// Safe to call from several threads at once (batch workers); the imaging
// library is set up once, on first use.
#ifndef PLVRASTER_TOOL_CARD_INPUT_H
#define PLVRASTER_TOOL_CARD_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image_io.h"

namespace plvtool {

// How a design of another size is brought to the card.
enum class FitMode {
    kNone,     // only an exact size (after rotation) is taken; others are refused
    kContain,  // the whole design, scaled to fit, on white margins
    kCover,    // the card filled, the overflow cropped evenly
    kStretch,  // scaled to the card's size, only when the aspects differ by less than 2 %
};

// Quarter turns clockwise; kAuto turns a portrait design when fitting it
// (after the file's own orientation tag is applied, which always is).
enum class RotateMode { kAuto, k0, k90, k180, k270 };

enum class Intent { kPerceptual, kRelative, kSaturation, kAbsolute };

struct InputLimits {
    uint64_t maxPixels = 100000000;                   // pixels the header may claim
    uint64_t maxFileBytes = 256ull * 1024 * 1024;     // bytes read from one input
    uint64_t maxDecoderBytes = 1024ull * 1024 * 1024; // memory one decode may need
    int maxPages = 1000;                              // pages of one document
};

struct CardInputOptions {
    FitMode fit = FitMode::kNone;
    RotateMode rotate = RotateMode::kAuto;
    int page = 1;                // 1-based page of a document
    std::string inputProfile;    // ICC file assigned to an untagged image
    std::string cardProfile;     // ICC file of the card space; empty: sRGB
    Intent intent = Intent::kRelative;  // relative is taken with black-point compensation
    bool antialias = true;       // off: vector templates drawn with hard edges
    InputLimits limits;
};

// What the input stage found and did, for the summary and the manifest.
struct CardInputRecord {
    std::string source;          // the path, "-" or the name given with the bytes
    std::string format;          // "png", "jpeg", "tiff", "webp", "gif", "heif", "pnm", "bmp", "pdf", "svg", "raster"
    int sourceWidth = 0;         // as stored (points for PDF, user units for SVG)
    int sourceHeight = 0;
    int pages = 1;
    int page = 1;
    bool vector = false;         // drawn at the card's size rather than resampled
    double resolutionX = 0;      // dots per inch the file states, 0 when none
    double resolutionY = 0;
    std::string profile;         // "embedded: NAME", "assigned: FILE", "default CMYK", "none"
    std::string conversion;      // "none", or "NAME -> sRGB, relative with black-point compensation"
    bool alphaComposited = false;
    int orientation = 1;         // the file's orientation tag (1 = as stored)
    int rotation = 0;            // quarter turns applied after it, in degrees clockwise
    std::string fit = "none";    // "none", "contain", "cover", "stretch", or "physical" (a raster page
                                 // smaller than the card, at the size it states)
    double scaleX = 1.0;         // design pixels to card pixels
    double scaleY = 1.0;
    bool resampled = false;
    // Design pixels cut from each side (cover), and white card pixels added
    // on each side (contain), in card pixels.
    int cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
    int marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
    std::vector<std::string> warnings;

    nlohmann::json toJson() const;
    // What was changed on the way in, one phrase each ("turned 90 degrees
    // clockwise", "fitted (cover) from 1011 x 638", ...).
    std::vector<std::string> changes() const;
    // Two lines for the console, each starting with two spaces (the
    // warnings are the caller's to print).
    std::string summary() const;
};

struct LoadedCard {
    RgbImage image;  // kCardWidth x kCardHeight for loadCard, any size for loadImage
    CardInputRecord record;
    std::string sha256;  // of the input's bytes, lower-case hex
};

// The card as the engine takes it, 1024 x 640. `path` "-" reads standard
// input. Throws ToolError "PATH: problem".
LoadedCard loadCard(const std::string& path, const CardInputOptions& options);
// The same from bytes already in memory; `name` is used in messages.
LoadedCard loadCardFromMemory(const void* data, std::size_t size, const std::string& name,
                              const CardInputOptions& options);

// An image at its own size (colour brought to the card space, alpha on
// white, orientation applied), for tools that take any size.
LoadedCard loadImage(const std::string& path, const CardInputOptions& options);

// The number of pages of a document (1 for a single image), from its
// header where the format allows. Throws ToolError as loadCard does.
int countPages(const std::string& path, const CardInputOptions& options);

// Option words, for the command line and the tuning page; throw ToolError
// on an unknown word.
FitMode parseFitMode(const std::string& word);
RotateMode parseRotateMode(const std::string& word);
Intent parseIntent(const std::string& word);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_CARD_INPUT_H
