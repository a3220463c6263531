// Print-dialog raster, the stream a print filter chain ends in: pages of
// uncompressed or run-length lines with a header each.
#include <cups/raster.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>

#include "errors.h"
#include "input_stage.h"

namespace plvtool {
namespace input {

namespace {

// Turns a print-dialog raster held in memory into one page of interleaved samples and a page
// count. The first header is checked in the raw bytes, then the CUPS library pulls the stream
// through a callback that moves a shared cursor forward. Pages can therefore only be taken in
// order, and the lines of an unwanted page must be read past before the next header can be. Each
// header is checked against the limits before its lines get memory.
struct MemoryStream {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// The cursor never passes the size, so the subtraction cannot wrap. At the end n is 0, which the
// raster library takes as the end of the data.
ssize_t readFromMemory(void* context, unsigned char* buffer, size_t length)
{
    auto* stream = static_cast<MemoryStream*>(context);
    const std::size_t n = std::min(length, stream->size - stream->at);
    std::memcpy(buffer, stream->data + stream->at, n);
    stream->at += n;
    return ssize_t(n);
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t swapped(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// The first page's size, read from the stream itself before the raster
// library sizes its line buffers from it.
void checkFirstHeader(const std::string& name, const uint8_t* data, std::size_t size, const InputLimits& limits)
{
    // Four sync bytes come before the header, and the three fields read below all lie ahead of
    // cupsColorOrder, so this many bytes are enough for them.
    const std::size_t end = 4 + offsetof(cups_page_header2_t, cupsColorOrder);
    if (size < end) throw fileError(name, "a raster too short for its first page header");
    // The sync word is written in the writer's byte order: read as ours,
    // it is the plain one or its reverse.
    uint32_t sync;
    std::memcpy(&sync, data, 4);
    const bool reversed = sync == swapped(CUPS_RASTER_SYNC) || sync == swapped(CUPS_RASTER_SYNCv1) ||
                          sync == swapped(CUPS_RASTER_SYNCv2);
    // Copied with memcpy because the bytes need not be aligned for a 32-bit read; the 4 steps over
    // the sync word.
    auto field = [&](std::size_t offset) {
        uint32_t v;
        std::memcpy(&v, data + 4 + offset, 4);
        return reversed ? swapped(v) : v;
    };
    const uint64_t width = field(offsetof(cups_page_header2_t, cupsWidth));
    const uint64_t height = field(offsetof(cups_page_header2_t, cupsHeight));
    const uint64_t line = field(offsetof(cups_page_header2_t, cupsBytesPerLine));
    // Both factors come from 32-bit fields, so their 64-bit product cannot overflow before the
    // check sees it.
    checkClaimedSize(name, width, height, line * height, limits);
}

// A null result is how readRaster learns that a colour space is not taken.
const char* spaceName(unsigned space)
{
    switch (space) {
    case CUPS_CSPACE_W: return "grey";
    case CUPS_CSPACE_SW: return "sGrey";
    case CUPS_CSPACE_K: return "black";
    case CUPS_CSPACE_RGB: return "RGB";
    case CUPS_CSPACE_SRGB: return "sRGB";
    case CUPS_CSPACE_ADOBERGB: return "Adobe RGB";
    case CUPS_CSPACE_CMYK: return "CMYK";
    default: return nullptr;
    }
}

}  // namespace

RawPage readRaster(const std::string& name, const uint8_t* data, std::size_t size, int page,
                   const InputLimits& limits, bool countOnly)
{
    checkFirstHeader(name, data, size, limits);
    MemoryStream stream{data, size};
    cups_raster_t* raster = cupsRasterOpenIO(readFromMemory, &stream, CUPS_RASTER_READ);
    if (!raster) throw fileError(name, "not a readable print-dialog raster");
    // Closes the raster on the throwing paths as well. It is declared after the stream, so the
    // raster is gone before the memory it reads from.
    struct Closer {
        cups_raster_t* r;
        ~Closer() { cupsRasterClose(r); }
    } closer{raster};

    RawPage out;
    std::vector<uint8_t> scratch;
    int pages = 0;
    cups_page_header2_t header;
    // Runs on after the wanted page has been stored, because the page count is known only at the
    // end of the stream.
    while (cupsRasterReadHeader2(raster, &header)) {
        ++pages;
        // Page 1 is in range here, so only the page limit can throw. Asking inside the loop stops
        // a stream of endless pages at the first one too many.
        if (pages > limits.maxPages) checkPages(name, pages, 1, limits);
        const uint64_t lineBytes = header.cupsBytesPerLine;
        // Later pages bring headers that checkFirstHeader has not seen, and the buffers below are
        // sized from them.
        checkClaimedSize(name, header.cupsWidth, header.cupsHeight, lineBytes * header.cupsHeight, limits);
        // When only counting, no page is wanted, so colour spaces and depths that would be refused
        // for drawing do not stop the count.
        const bool wanted = !countOnly && pages == page;
        if (wanted) {
            // The header's enumerations hold whatever the file says; read
            // them as the numbers they are.
            unsigned colourSpace, colourOrder;
            std::memcpy(&colourSpace, &header.cupsColorSpace, sizeof colourSpace);
            std::memcpy(&colourOrder, &header.cupsColorOrder, sizeof colourOrder);
            const char* space = spaceName(colourSpace);
            if (!space)
                throw fileError(name, "page " + std::to_string(pages) + " is in colour space " +
                                          std::to_string(colourSpace) +
                                          ", which this tool does not take (use RGB, sRGB, Adobe RGB, grey or CMYK)");
            if (colourOrder != CUPS_ORDER_CHUNKED)
                throw fileError(name, "page " + std::to_string(pages) +
                                          " holds its colours in separate planes; only interleaved colour is taken");
            if (header.cupsBitsPerColor != 8 && header.cupsBitsPerColor != 16)
                throw fileError(name, "page " + std::to_string(pages) + " has " +
                                          std::to_string(header.cupsBitsPerColor) +
                                          " bits per colour; only 8 and 16 are taken");
            const unsigned space_ = colourSpace;
            // Four bands for CMYK, three for the RGB spaces, and one for the two greys and black.
            out.bands = space_ == CUPS_CSPACE_CMYK ? 4 : (space_ == CUPS_CSPACE_RGB || space_ == CUPS_CSPACE_SRGB || space_ == CUPS_CSPACE_ADOBERGB) ? 3 : 1;
            out.cmyk = space_ == CUPS_CSPACE_CMYK;
            out.sixteenBit = header.cupsBitsPerColor == 16;
            out.width = int(header.cupsWidth);
            out.height = int(header.cupsHeight);
            out.resolutionX = header.HWResolution[0];
            out.resolutionY = header.HWResolution[1];
            // The lines must be packed without padding, since the samples are kept as one block. A
            // 16-bit RGB page 100 pixels wide needs 100 * 3 * 2 = 600 bytes a line and 48 bits per
            // pixel.
            const uint64_t packed = uint64_t(out.width) * out.bands * (out.sixteenBit ? 2 : 1);
            if (header.cupsBitsPerPixel != header.cupsBitsPerColor * unsigned(out.bands) || lineBytes != packed)
                throw fileError(name, "page " + std::to_string(pages) + " has a header whose line size does not "
                                                                        "match its width and colours");
            if (space_ == CUPS_CSPACE_ADOBERGB) {
                // Debian's free profile compatible with Adobe RGB (1998).
                const char* profile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
                // With an error code the test does not throw; if the profile is absent,
                // assignedProfile stays empty.
                std::error_code error;
                if (std::filesystem::exists(profile, error)) out.assignedProfile = profile;
            }
            out.samples.resize(std::size_t(lineBytes) * out.height);
            for (int y = 0; y < out.height; ++y)
                if (cupsRasterReadPixels(raster, &out.samples[std::size_t(y) * lineBytes], unsigned(lineBytes)) !=
                    lineBytes)
                    throw fileError(name, "the raster ends inside page " + std::to_string(pages) + " (line " +
                                              std::to_string(y) + " of " + std::to_string(out.height) + ")");
            // An 8-bit 0 becomes 255 (paper white) and 255 becomes 0. From here on the page is
            // plain one-band grey, with cmyk left false.
            if (space_ == CUPS_CSPACE_K) {
                // Black ink, 0 = none: the card wants light.
                if (out.sixteenBit) {
                    uint16_t* s = reinterpret_cast<uint16_t*>(out.samples.data());
                    for (std::size_t i = 0; i < out.samples.size() / 2; ++i) s[i] = uint16_t(65535 - s[i]);
                } else {
                    for (uint8_t& s : out.samples) s = uint8_t(255 - s);
                }
            }
        } else {
            // Another page: read past it, line by line.
            scratch.resize(std::size_t(lineBytes));
            for (unsigned y = 0; y < header.cupsHeight; ++y)
                if (cupsRasterReadPixels(raster, scratch.data(), unsigned(lineBytes)) != lineBytes)
                    throw fileError(name, "the raster ends inside page " + std::to_string(pages));
        }
    }
    if (pages == 0) throw fileError(name, "the raster has no pages");
    out.pages = pages;
    // Only now is the count known, so a request for page 3 of a two-page stream is refused here,
    // with no samples stored. A count-only call leaves its page number unchecked.
    if (!countOnly) checkPages(name, pages, page, limits);
    return out;
}

}  // namespace input
}  // namespace plvtool
