// PNG through libpng itself: the card format, read on every print, where
// starting the general imaging library would cost more than the decode.
// Samples come out as the file holds them (palette and small depths
// expanded, transparency as alpha, 16-bit kept), with the file's profile
// and gamma for the colour step.
//
// The image data is inflated by libdeflate, in one call, at four to five
// times zlib's speed on a card; libpng then reads that data as stored
// (uncompressed) deflate blocks and does everything else as before: the
// filters, every sample format, every chunk. It sees the same bytes, so
// the samples are the same. A file that is not plainly sound (a checksum
// that fails, data that does not inflate to the rows the header needs,
// interlacing) is read by libpng alone, as it always was, with the same
// messages.
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "input_stage.h"

namespace plvtool {
namespace input {

namespace {

// What libpng reads: the file's bytes, or the file with its image data
// replaced by the inflated data in stored blocks, as pieces in order.
struct Source {
    struct Piece {
        const uint8_t* data;
        std::size_t size;
    };
    std::vector<Piece> pieces;
    std::size_t piece = 0;
    std::size_t at = 0;  // within the piece
    bool stored = false;  // the image data is ours, already checked
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    while (length > 0) {
        if (source->piece == source->pieces.size()) png_error(png, "the file ends early");
        const Source::Piece& piece = source->pieces[source->piece];
        const std::size_t n = std::min<std::size_t>(length, piece.size - source->at);
        std::memcpy(out, piece.data + source->at, n);
        out += n;
        length -= n;
        source->at += n;
        if (source->at == piece.size) {
            ++source->piece;
            source->at = 0;
        }
    }
}

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void putBigEndian32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The image data inflated ahead, and the chunk framing that hands it to
// libpng as stored blocks (one IDAT chunk per block).
struct Inflated {
    std::unique_ptr<uint8_t[]> data;  // every byte written by the inflate
    std::size_t size = 0;
    std::vector<uint8_t> framing;
};

// Fills `source` with the stored-block form of the file when the file is
// plainly sound: the signature, every chunk's CRC, one run of IDAT chunks
// whose zlib stream inflates (its Adler-32 checked) to exactly the rows of
// a non-interlaced image of the header's size, within the limits. Returns
// false, leaving `source` alone, otherwise.
bool inflateAhead(const uint8_t* file, std::size_t size, const InputLimits& limits, Source& source, Inflated& inflated)
{
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (size < 8 || std::memcmp(file, kSignature, 8) != 0) return false;
    std::size_t at = 8, idatBegin = 0, idatEnd = 0;
    uint64_t rawBytes = 0;
    std::vector<uint8_t> compressed;
    bool header = false, end = false;
    while (!end) {
        if (size - at < 12) return false;
        const uint32_t length = bigEndian32(file + at);
        if (length > 0x7fffffffu || size - at - 12 < length) return false;
        const uint8_t* type = file + at + 4;
        const uint8_t* body = type + 4;
        if (libdeflate_crc32(0, type, std::size_t(length) + 4) != bigEndian32(body + length)) return false;
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        if (!header) {
            // IHDR: width, height, bit depth, colour type, compression,
            // filter method, interlace.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
            const uint64_t width = bigEndian32(body), height = bigEndian32(body + 4);
            const int depth = body[8], colour = body[9];
            int channels = 0;
            switch (colour) {
            case 0: channels = 1; break;
            case 2: channels = 3; break;
            case 3: channels = 1; break;
            case 4: channels = 2; break;
            case 6: channels = 4; break;
            default: return false;
            }
            // The format's bounds, and a pixel count past any limit, keep
            // every product below in range.
            if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu || depth == 0 || depth > 16 ||
                body[10] || body[11] || body[12])
                return false;
            if (width * height > limits.maxPixels || width * height > (uint64_t(1) << 58)) return false;
            // The inflated rows and libpng's output (at most, as the plain
            // read counts it) held at once stay within the decoder's
            // memory limit; else the plain read, which holds the output
            // only, decides.
            const uint64_t outChannels = colour == 3 ? 4 : channels + 1;
            rawBytes = height * (1 + (width * uint64_t(channels) * depth + 7) / 8);
            if (width * height * outChannels * (depth == 16 ? 2 : 1) + rawBytes > limits.maxDecoderBytes) return false;
            header = true;
        } else if (idat) {
            if (idatEnd != 0 && idatEnd != at) return false;  // a second run of image data
            if (idatBegin == 0) idatBegin = at;
            compressed.insert(compressed.end(), body, body + length);
            idatEnd = at + 12 + length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            end = true;
        }
        at += 12 + std::size_t(length);
    }
    if (idatBegin == 0) return false;

    inflated.size = std::size_t(rawBytes);
    inflated.data.reset(new uint8_t[inflated.size]);
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!decompressor) return false;
    std::size_t usedIn = 0, madeOut = 0;
    if (libdeflate_zlib_decompress_ex(decompressor.get(), compressed.data(), compressed.size(), inflated.data.get(),
                                      inflated.size, &usedIn, &madeOut) != LIBDEFLATE_SUCCESS ||
        usedIn != compressed.size() || madeOut != inflated.size)
        return false;

    // Each chunk: length, "IDAT", [zlib header], block header, the block's
    // bytes, [Adler-32], CRC (not checked: libpng is told so).
    constexpr std::size_t kBlock = 65535;
    const std::size_t blocks = (inflated.size + kBlock - 1) / kBlock;
    inflated.framing.assign(blocks * 32, 0);
    const uint32_t adler = libdeflate_adler32(1, inflated.data.get(), inflated.size);
    std::vector<Source::Piece> pieces;
    pieces.push_back({file, idatBegin});
    for (std::size_t b = 0; b < blocks; ++b) {
        uint8_t* head = inflated.framing.data() + b * 32;
        uint8_t* tail = head + 16;
        const bool first = b == 0, last = b + 1 == blocks;
        const std::size_t n = std::min(kBlock, inflated.size - b * kBlock);
        std::size_t headSize = 8, tailSize = 4;
        putBigEndian32(head, uint32_t((first ? 2 : 0) + 5 + n + (last ? 4 : 0)));
        std::memcpy(head + 4, "IDAT", 4);
        if (first) {
            head[headSize++] = 0x78;  // deflate, 32 KiB window
            head[headSize++] = 0x01;
        }
        head[headSize++] = last ? 1 : 0;  // final block?, stored
        head[headSize++] = uint8_t(n);
        head[headSize++] = uint8_t(n >> 8);
        head[headSize++] = uint8_t(~n);
        head[headSize++] = uint8_t(~n >> 8);
        if (last) {
            putBigEndian32(tail, adler);
            tailSize += 4;
        }
        pieces.push_back({head, headSize});
        pieces.push_back({inflated.data.get() + b * kBlock, n});
        pieces.push_back({tail, tailSize});
    }
    pieces.push_back({file + idatEnd, size - idatEnd});
    source.pieces = std::move(pieces);
    source.stored = true;
    return true;
}

struct ErrorState {
    char message[200] = {0};
};

void onError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Everything libpng touches between setjmp and longjmp is plain data; the
// C++ objects live in the caller (a local set after setjmp would not
// survive the jump). Returns false with `error` filled.
bool decode(Source& source, const InputLimits& limits, RawPage& page,
            std::vector<uint8_t>& profile, double& gamma, bool& srgbChunk, ErrorState& error, bool& limitHit,
            uint32_t& claimedWidth, uint32_t& claimedHeight, uint64_t& needBytes, std::vector<png_bytep>& rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, onError, onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, readFromMemory);
    if (source.stored) {
        // Every CRC and the Adler-32 were checked on the file itself.
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    }
    // The header may claim anything; the limits are ours, not libpng's
    // defaults of a million pixels a side.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_read_info(png, info);
    claimedWidth = png_get_image_width(png, info);
    claimedHeight = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const int channels = ((colour & PNG_COLOR_MASK_COLOR) || colour == PNG_COLOR_TYPE_PALETTE ? 3 : 1) +
                         ((colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS) ? 1 : 0);
    const uint64_t sampleBytes = depth == 16 ? 2 : 1;
    const uint64_t pixels = uint64_t(claimedWidth) * claimedHeight;
    needBytes = pixels * channels * sampleBytes;
    if (pixels > limits.maxPixels || needBytes > limits.maxDecoderBytes) {
        limitHit = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    png_charp name;
    int compression;
    png_bytep iccData;
    png_uint_32 iccLength;
    if (png_get_iCCP(png, info, &name, &compression, &iccData, &iccLength) && iccLength > 0)
        profile.assign(iccData, iccData + iccLength);
    int intent;
    srgbChunk = png_get_sRGB(png, info, &intent) != 0;
    double fileGamma;
    if (png_get_gAMA(png, info, &fileGamma)) gamma = fileGamma;

    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) {
        const uint16_t one = 1;
        uint8_t first;
        std::memcpy(&first, &one, 1);
        if (first == 1) png_set_swap(png);  // the machine's order
    }
    if (interlaced) png_set_interlace_handling(png);
    png_read_update_info(png, info);

    page.width = int(claimedWidth);
    page.height = int(claimedHeight);
    page.bands = png_get_channels(png, info);
    page.sixteenBit = png_get_bit_depth(png, info) == 16;
    page.alpha = page.bands == 2 || page.bands == 4;
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    page.samples.resize(rowBytes * claimedHeight);
    rows.resize(claimedHeight);
    for (uint32_t y = 0; y < claimedHeight; ++y) rows[y] = page.samples.data() + std::size_t(y) * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool pngInflatesAhead(const uint8_t* data, std::size_t size, const InputLimits& limits)
{
    Source source;
    Inflated inflated;
    return inflateAhead(data, size, limits, source, inflated);
}

PngPage readPng(const std::string& name, const uint8_t* data, std::size_t size, const InputLimits& limits,
                PngInflate inflate)
{
    PngPage out;
    ErrorState error;
    bool limitHit = false;
    uint32_t width = 0, height = 0;
    uint64_t needBytes = 0;
    std::vector<png_bytep> rows;
    bool ok = false;
    try {
        Source source;
        Inflated inflated;
        if (inflate == PngInflate::kLibpng || !inflateAhead(data, size, limits, source, inflated))
            source.pieces = {{data, size}};
        ok = decode(source, limits, out.page, out.profile, out.gamma, out.srgbChunk, error, limitHit, width, height,
                    needBytes, rows);
    } catch (const std::bad_alloc&) {
        throw fileError(name, "out of memory decoding the PNG");
    }
    if (limitHit) checkClaimedSize(name, width, height, needBytes, limits);
    if (!ok) throw fileError(name, std::string("corrupt PNG data (") + (error.message[0] ? error.message : "unreadable") + ")");
    return out;
}

bool takePngAsIs(PngPage& png, const CardInputOptions& options, CardInputRecord& record, RgbImage& out)
{
    RawPage& page = png.page;
    record.sourceWidth = page.width;
    record.sourceHeight = page.height;
    if (page.sixteenBit || pngGamma(png) != 0 || !options.cardProfile.empty()) return false;
    ProfileInfo embedded;
    if (!png.profile.empty()) {
        embedded = describeProfile(png.profile.data(), png.profile.size());
        const bool colour = page.bands - (page.alpha ? 1 : 0) >= 3;
        if (!(embedded.valid && embedded.space == 0x52474220 && colour && isSrgbName(embedded.description)))
            return false;
    } else if (!options.inputProfile.empty()) {
        return false;
    }
    record.profile = png.profile.empty() ? "none" : "embedded: " + embedded.description;
    record.conversion = png.profile.empty() ? "none" : "none (the profile is sRGB)";
    record.alphaComposited = page.alpha;
    const std::size_t pixels = std::size_t(page.width) * page.height;
    if (page.bands == 3 && page.samples.size() == pixels * 3) {
        // The rows are packed RGB already: the card's bytes, without a copy.
        out.width = page.width;
        out.height = page.height;
        out.rgb = std::move(page.samples);
        return true;
    }
    out = RgbImage(page.width, page.height);
    const uint8_t* in = page.samples.data();
    uint8_t* p = out.rgb.data();
    switch (page.bands) {
    case 1:
        for (std::size_t i = 0; i < pixels; ++i, p += 3) p[0] = p[1] = p[2] = in[i];
        break;
    case 2:
        for (std::size_t i = 0; i < pixels; ++i, in += 2, p += 3) p[0] = p[1] = p[2] = compositeOnWhite(in[0], in[1]);
        break;
    case 3: std::memcpy(p, in, pixels * 3); break;
    default:
        for (std::size_t i = 0; i < pixels; ++i, in += 4, p += 3)
            for (int c = 0; c < 3; ++c) p[c] = compositeOnWhite(in[c], in[3]);
        break;
    }
    return true;
}

double pngGamma(const PngPage& png)
{
    // Close to sRGB's own gamma (1/2.2) is taken as sRGB, as it is meant;
    // an sRGB chunk or a profile overrides a gAMA chunk.
    const double gamma = png.srgbChunk || !png.profile.empty() ? 0.0 : png.gamma;
    return gamma > 0 && std::fabs(gamma - 0.45455) > 0.01 ? gamma : 0.0;
}

}  // namespace input
}  // namespace plvtool
