// The input stage's own pieces, shared by its source files (card_input.h
// is what the commands use).
#ifndef PLVRASTER_TOOL_INPUT_STAGE_H
#define PLVRASTER_TOOL_INPUT_STAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "card_input.h"

namespace plvtool {
namespace input {

enum class Format { kUnknown, kPng, kJpeg, kTiff, kWebp, kGif, kHeif, kPnm, kBmp, kPdf, kSvg, kRaster };

const char* formatName(Format format);

// The format from the first bytes (at most the first kSniffBytes).
constexpr std::size_t kSniffBytes = 512;
Format sniff(const uint8_t* data, std::size_t size);

// The bytes of one input: the file at `path` (a regular file only: a
// device, a FIFO or a directory is refused before it is read), or standard
// input for "-". The first bytes are checked for a known format before the
// rest is read, and no more than limits.maxFileBytes are ever read.
struct InputBytes {
    std::vector<uint8_t> bytes;
    Format format = Format::kUnknown;
};
InputBytes readInput(const std::string& path, const InputLimits& limits);

// Whether the file's first bytes are those of a format with pages (PDF,
// TIFF, print-dialog raster); false when it cannot be read, which the
// full read then reports.
bool mayHavePages(const std::string& path);

// The format of bytes in memory, refused with the same messages.
Format checkBytes(const std::string& name, const uint8_t* data, std::size_t size, const InputLimits& limits);

// Pixel count and decoder memory against the limits; throws ToolError
// naming `name`. `decoderBytes` is what the decoder holds for the whole
// image at once (0 when it works in strips).
void checkClaimedSize(const std::string& name, uint64_t width, uint64_t height, uint64_t decoderBytes,
                      const InputLimits& limits);
void checkPages(const std::string& name, int pages, int page, const InputLimits& limits);

// A page as the colour step takes it: 8- or 16-bit samples, interleaved.
struct RawPage {
    int width = 0;
    int height = 0;
    int bands = 0;          // colour bands plus alpha
    bool sixteenBit = false;
    bool cmyk = false;
    bool alpha = false;
    std::vector<uint8_t> samples;  // 16-bit samples in the machine's order
    double resolutionX = 0, resolutionY = 0;
    std::string assignedProfile;   // a profile the format itself implies (a file path)
    int pages = 1;
};

// A PNG's samples with what its chunks say about their colour.
struct PngPage {
    RawPage page;
    std::vector<uint8_t> profile;  // iCCP, empty when none
    double gamma = 0;              // gAMA, 0 when none
    bool srgbChunk = false;
};
// How the image data is inflated: kFast ahead in one call (libdeflate),
// then libpng does the rest; kLibpng by libpng alone, which kFast falls
// back to for any file not plainly sound. The samples are the same.
enum class PngInflate { kFast, kLibpng };
PngPage readPng(const std::string& name, const uint8_t* data, std::size_t size, const InputLimits& limits,
                PngInflate inflate = PngInflate::kFast);
// Whether kFast inflates this file ahead (else it is libpng's alone).
bool pngInflatesAhead(const uint8_t* data, std::size_t size, const InputLimits& limits);
// The gamma the samples must be decoded with, 0 when they are sRGB's.
double pngGamma(const PngPage& png);

// What an ICC profile is: its colour space (an lcms2 signature) and its
// description.
struct ProfileInfo {
    bool valid = false;
    uint32_t space = 0x52474220;  // 'RGB '
    std::string description;
};
ProfileInfo describeProfile(const void* data, std::size_t size);
// From a file named by an option; throws ToolError naming the file.
ProfileInfo describeProfileFile(const std::string& path, const std::string& option);
// The bytes of a profile file named by an option (read once, so that what is
// described is what converts), and what they are; both throw ToolError
// naming the file.
std::vector<uint8_t> readProfileFile(const std::string& path, const std::string& option);
ProfileInfo describeProfileBytes(const std::vector<uint8_t>& bytes, const std::string& path, const std::string& option);
// A profile that is sRGB by name: taking its samples as they are keeps
// such files exactly as their untagged twins.
bool isSrgbName(const std::string& description);

// A PNG whose samples are the card's as they are (8 bits, no conversion
// asked or needed): fills `out` and the record's colour lines and returns
// true (having taken the samples of a three-band page, which are already
// the card's bytes); false, leaving `png` as it was, when the colour step
// must see it.
bool takePngAsIs(PngPage& png, const CardInputOptions& options, CardInputRecord& record, RgbImage& out);

// Print-dialog raster: one page (1-based) and the page count.
RawPage readRaster(const std::string& name, const uint8_t* data, std::size_t size, int page,
                   const InputLimits& limits, bool countOnly);

// Vector templates drawn straight into the card: the design box (after
// the turn) is placed by `placement` onto a `width` x `height` white card.
struct VectorPlacement {
    int quarterTurns = 0;   // clockwise
    double scaleX = 1, scaleY = 1;
    double offsetX = 0, offsetY = 0;
};
struct VectorDocument {
    double width = 0, height = 0;  // of the page, in points or user units
    int pages = 1;
};
// Opens the document, returns its page's size and the page count.
VectorDocument probeVector(const std::string& name, Format format, const uint8_t* data, std::size_t size,
                           int page, const InputLimits& limits);
RgbImage drawVector(const std::string& name, Format format, const uint8_t* data, std::size_t size, int page,
                    const VectorPlacement& placement, int width, int height, bool antialias);

}  // namespace input
}  // namespace plvtool

#endif  // PLVRASTER_TOOL_INPUT_STAGE_H
