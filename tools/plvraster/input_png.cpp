// PNG through libpng itself: the card format, read on every print, where
// starting the general imaging library would cost more than the decode.
// Samples come out as the file holds them (palette and small depths
// expanded, transparency as alpha, 16-bit kept), with the file's profile
// and gamma for the colour step.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "input_stage.h"

namespace plvtool {
namespace input {

namespace {

struct Source {
    const uint8_t* data;
    std::size_t size;
    std::size_t at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->size - source->at) png_error(png, "the file ends early");
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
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
bool decode(const uint8_t* data, std::size_t size, const InputLimits& limits, RawPage& page,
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
    Source source{data, size, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, readFromMemory);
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

PngPage readPng(const std::string& name, const uint8_t* data, std::size_t size, const InputLimits& limits)
{
    PngPage out;
    ErrorState error;
    bool limitHit = false;
    uint32_t width = 0, height = 0;
    uint64_t needBytes = 0;
    std::vector<png_bytep> rows;
    bool ok = false;
    try {
        ok = decode(data, size, limits, out.page, out.profile, out.gamma, out.srgbChunk, error, limitHit, width,
                    height, needBytes, rows);
    } catch (const std::bad_alloc&) {
        throw fileError(name, "out of memory decoding the PNG");
    }
    if (limitHit) checkClaimedSize(name, width, height, needBytes, limits);
    if (!ok) throw fileError(name, std::string("corrupt PNG data (") + (error.message[0] ? error.message : "unreadable") + ")");
    return out;
}

bool takePngAsIs(const PngPage& png, const CardInputOptions& options, CardInputRecord& record, RgbImage& out)
{
    const RawPage& page = png.page;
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
    out = RgbImage(page.width, page.height);
    const std::size_t pixels = std::size_t(page.width) * page.height;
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
