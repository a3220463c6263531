// The input stage's general part: every format, the colour step and the
// geometry, on libvips, lcms2, poppler, librsvg and the raster library.
// Built as a module that the tool loads the first time a card needs it,
// so that printing a plain PNG card does not pay for loading all of them.
#include "card_input.h"
#include "input_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <lcms2.h>
#include <vips/vips8>

#include "errors.h"
#include "fit.h"
#include "input_stage.h"

namespace plvtool {

using input::describeProfile;
using input::describeProfileFile;
using input::isSrgbName;
using input::ProfileInfo;
using vips::VError;
using vips::VImage;
using vips::VOption;

namespace {

// ---- Setting up the imaging library, once for the process.

// Warnings the imaging library logs while this thread loads an image: a
// decoder's complaint belongs in that card's record, not on the terminal.
thread_local std::vector<std::string>* collectedWarnings = nullptr;

void collectWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    if (collectedWarnings && message) collectedWarnings->push_back(message);
}

// The library's progress notes are for its own debugging.
void dropNote(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void setUpImaging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("plvraster")) throw ToolError("the imaging library could not start: " + std::string(vips_error_buffer()));
        // Cards are small and batch runs one card per worker thread: the
        // library's own worker pool and its operation cache would only add
        // threads and memory that the workers then compete for.
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        // Only the decoders this stage calls by name may run; nothing is
        // ever picked by guessing from the content.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* loader : {"VipsForeignLoadPngBuffer", "VipsForeignLoadJpegBuffer", "VipsForeignLoadTiffBuffer",
                                   "VipsForeignLoadWebpBuffer", "VipsForeignLoadNsgifBuffer",
                                   "VipsForeignLoadHeifBuffer", "VipsForeignLoadPpmSource",
                                   "VipsForeignLoadMagickBuffer"})
            vips_operation_block_set(loader, FALSE);
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          collectWarning, nullptr);
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG), dropNote, nullptr);
    });
}

struct WarningScope {
    explicit WarningScope(std::vector<std::string>& into) : previous(collectedWarnings) { collectedWarnings = &into; }
    ~WarningScope() { collectedWarnings = previous; }
    std::vector<std::string>* previous;
};

// The library's message, first line only, without its trailing newline.
std::string firstLine(const char* text)
{
    std::string line(text ? text : "");
    const std::size_t end = line.find('\n');
    if (end != std::string::npos) line.erase(end);
    // Drop the operation name the library puts in front ("pngload_buffer: ").
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos && colon < 32 && line.find(' ') > colon) line.erase(0, colon + 2);
    return line.empty() ? std::string("unreadable image data") : line;
}

ToolError decodeError(const std::string& name, const char* format, const VError& error)
{
    vips_error_clear();
    std::string label(format);
    std::transform(label.begin(), label.end(), label.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (label == "RASTER") label = "raster";
    return fileError(name, "corrupt " + label + " data (" + firstLine(error.what()) + ")");
}

const char* intentName(Intent intent)
{
    switch (intent) {
    case Intent::kPerceptual: return "perceptual";
    case Intent::kRelative: return "relative with black-point compensation";
    case Intent::kSaturation: return "saturation";
    case Intent::kAbsolute: return "absolute";
    }
    return "relative";
}

// ---- Decoding the raster formats

// Bytes the imaging library reads from; it never copies or frees them.
struct Blob {
    Blob(const uint8_t* data, std::size_t size) : blob(vips_blob_new(nullptr, data, size)) {}
    ~Blob() { vips_area_unref(VIPS_AREA(blob)); }
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    VipsBlob* blob;
};

// The image's header, decoded lazily: nothing large is allocated until its
// pixels are asked for.
VImage openRaster(input::Format format, const Blob& blob, const uint8_t* data, std::size_t size, int page)
{
    // A cut-short file is an error, not a card whose lower part is grey.
    VOption* options = VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    switch (format) {
    case input::Format::kPng: return VImage::pngload_buffer(blob.blob, options);
    case input::Format::kJpeg:
        // libjpeg reports damaged or missing scan data only as a warning and
        // fills the rest with grey; for a card that is a wasted card.
        return VImage::jpegload_buffer(blob.blob, options->set("fail_on", VIPS_FAIL_ON_WARNING));
    case input::Format::kTiff: return VImage::tiffload_buffer(blob.blob, options->set("page", page - 1));
    case input::Format::kWebp: return VImage::webpload_buffer(blob.blob, options);
    case input::Format::kGif: return VImage::gifload_buffer(blob.blob, options);
    case input::Format::kHeif: return VImage::heifload_buffer(blob.blob, options);
    case input::Format::kBmp: return VImage::magickload_buffer(blob.blob, options);
    case input::Format::kPnm: return VImage::ppmload_source(vips::VSource::new_from_memory(data, size), options);
    default: break;
    }
    delete options;
    throw VError("no decoder for this format");
}

uint32_t readLittle32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Memory a decoder holds for the whole image at once, beyond the decoded
// pixels: a progressive JPEG keeps every coefficient (two bytes for each
// sample), an interlaced PNG every row.
uint64_t decoderBytes(const VImage& image, input::Format format)
{
    const uint64_t samples = uint64_t(image.width()) * uint64_t(image.height()) * uint64_t(image.bands());
    const uint64_t sampleBytes = image.format() == VIPS_FORMAT_USHORT ? 2 : image.format() == VIPS_FORMAT_UCHAR ? 1 : 4;
    uint64_t bytes = samples * sampleBytes;
    const bool interlaced = image.get_typeof("interlaced") != 0 && image.get_int("interlaced") != 0;
    if (format == input::Format::kJpeg && interlaced) bytes += samples * 2;
    if (format == input::Format::kPng && interlaced) bytes += samples * sampleBytes;
    return bytes;
}

// The pixel size a BMP header claims, checked before the decoder sees it
// (it is decoded whole, by a library without limits of its own).
void checkBmpHeader(const std::string& name, const uint8_t* data, std::size_t size, const InputLimits& limits)
{
    if (size < 26) throw fileError(name, "a BMP file too short for its header");
    const uint32_t headerSize = readLittle32(data + 14);
    uint64_t width, height;
    if (headerSize == 12) {
        width = uint64_t(data[18] | data[19] << 8);
        height = uint64_t(data[20] | data[21] << 8);
    } else {
        const int32_t w = int32_t(readLittle32(data + 18));
        const int32_t h = size >= 26 ? int32_t(readLittle32(data + 22)) : 0;
        width = uint64_t(std::llabs(int64_t(w)));
        height = uint64_t(std::llabs(int64_t(h)));
    }
    input::checkClaimedSize(name, width, height, width * height * 4, limits);
}

// ---- Bringing the samples into the card space

// `work(first, count)` over [0, total) in a few parts on as many threads
// (this one among them), for work whose every item comes out the same
// whichever thread makes it. A thread that cannot be started leaves its
// part to this one.
template <typename Work>
void forParts(std::size_t total, const Work& work)
{
    constexpr std::size_t kMostParts = 4, kLeastPerPart = 65536;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::max<std::size_t>(1, std::min({kMostParts, cores, total / kLeastPerPart}));
    const std::size_t step = (total + parts - 1) / parts;
    std::vector<std::thread> helpers;
    std::vector<std::pair<std::size_t, std::size_t>> leftOver;
    for (std::size_t first = step; first < total; first += step) {
        const std::size_t count = std::min(step, total - first);
        try {
            helpers.emplace_back([&work, first, count] { work(first, count); });
        } catch (const std::system_error&) {
            leftOver.emplace_back(first, count);
        }
    }
    work(0, std::min(step, total));
    for (const auto& part : leftOver) work(part.first, part.second);
    for (std::thread& helper : helpers) helper.join();
}

struct SourceFacts {
    bool cmyk = false;
    std::string impliedProfile;  // a profile the container implies (print-dialog raster)
    double gamma = 0;            // a PNG's stated gamma, 0 when none or close to sRGB's
    // The decoded samples themselves when the image is exactly them (no
    // alpha band), so that the conversion reads them in place.
    const void* samples = nullptr;
};

// Building a conversion costs more than running it on a whole card (both
// profiles' curves sampled into tables), and a batch converts every card
// with the same profiles; so the conversions built are kept, keyed by the
// profiles' bytes (not their names: a file may change between cards), the
// sample layout and the intent. One conversion may run on several threads
// at once: lcms2 keeps each call's state on that call's stack.
class ConversionCache {
public:
    using Conversion = std::shared_ptr<void>;

    // `target` empty: the built-in sRGB.
    Conversion get(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target, cmsUInt32Number inFormat,
                   Intent intent)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : entries_)
            if (e.inFormat == inFormat && e.intent == intent && e.source == source && e.target == target)
                return e.conversion;
        Conversion made = build(source, target, inFormat, intent);
        if (!made) return made;
        if (entries_.size() == kKept) entries_.erase(entries_.begin());
        entries_.push_back(Entry{source, target, inFormat, intent, made});
        return made;
    }

private:
    static constexpr std::size_t kKept = 8;
    struct Entry {
        std::vector<uint8_t> source, target;
        cmsUInt32Number inFormat;
        Intent intent;
        Conversion conversion;
    };

    static Conversion build(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
                            cmsUInt32Number inFormat, Intent intent)
    {
        static const cmsUInt32Number intents[] = {INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC, INTENT_SATURATION,
                                                  INTENT_ABSOLUTE_COLORIMETRIC};
        cmsHPROFILE in = cmsOpenProfileFromMem(source.data(), cmsUInt32Number(source.size()));
        cmsHPROFILE out = target.empty() ? cmsCreate_sRGBProfile()
                                         : cmsOpenProfileFromMem(target.data(), cmsUInt32Number(target.size()));
        // No one-pixel cache: a card's neighbouring pixels seldom repeat
        // exactly, and the comparison costs every pixel.
        const cmsUInt32Number flags =
            cmsFLAGS_NOCACHE | (intent == Intent::kRelative ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
        cmsHTRANSFORM transform =
            in && out ? cmsCreateTransform(in, inFormat, out, TYPE_RGB_8, intents[int(intent)], flags) : nullptr;
        if (in) cmsCloseProfile(in);
        if (out) cmsCloseProfile(out);
        if (!transform) return nullptr;
        return Conversion(transform, cmsDeleteTransform);
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

ConversionCache& conversions()
{
    static ConversionCache cache;
    return cache;
}

std::vector<uint8_t> blobBytes(const void* data, std::size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + length);
}

// 16-bit samples to bytes, rounded to the nearest: the samples are the
// file's own encoding, not light to be re-encoded.
VImage toEightBit(const VImage& image)
{
    if (image.format() == VIPS_FORMAT_UCHAR) return image;
    return image.linear(255.0 / 65535.0, 0.5).cast(VIPS_FORMAT_UCHAR);
}

// The decoded pixels as the card image, alpha composited on white.
RgbImage toRgbImage(const VImage& colour, const VImage& alpha)
{
    VImage joined = alpha.get_image() ? colour.bandjoin(alpha) : colour;
    std::size_t size = 0;
    void* memory = joined.write_to_memory(&size);
    std::unique_ptr<void, decltype(&g_free)> owner(memory, g_free);
    RgbImage out(joined.width(), joined.height());
    if (size != std::size_t(out.width) * out.height * (alpha.get_image() ? 4 : 3))
        throw ToolError("internal error: the decoded image has an unexpected layout");
    const uint8_t* in = static_cast<const uint8_t*>(memory);
    if (!alpha.get_image()) {
        std::memcpy(out.rgb.data(), in, out.rgb.size());
        return out;
    }
    const std::size_t pixels = std::size_t(out.width) * out.height;
    uint8_t* p = out.rgb.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 4, p += 3)
        for (int c = 0; c < 3; ++c) p[c] = compositeOnWhite(in[c], in[3]);
    return out;
}

// `alpha` (one byte a pixel, the image's size) composited into `image` on white.
void compositeAlpha(RgbImage& image, const VImage& alpha)
{
    std::size_t size = 0;
    void* memory = alpha.write_to_memory(&size);
    std::unique_ptr<void, decltype(&g_free)> owner(memory, g_free);
    const std::size_t pixels = std::size_t(image.width) * image.height;
    if (size != pixels) throw ToolError("internal error: the decoded image has an unexpected layout");
    const uint8_t* a = static_cast<const uint8_t*>(memory);
    uint8_t* p = image.rgb.data();
    for (std::size_t i = 0; i < pixels; ++i, p += 3)
        for (int c = 0; c < 3; ++c) p[c] = compositeOnWhite(p[c], a[i]);
}



// `image` in the card space, alpha composited on white. Fills the
// record's profile and conversion.
RgbImage toCardSpace(const std::string& name, VImage image, const SourceFacts& facts, const CardInputOptions& options,
                     CardInputRecord& record)
{
    if (image.format() != VIPS_FORMAT_UCHAR && image.format() != VIPS_FORMAT_USHORT)
        throw fileError(name, "samples of this kind (floating point or more than 16 bits) are not supported; "
                              "save the card with 8 or 16 bits per sample");
    const bool cmyk = facts.cmyk || image.interpretation() == VIPS_INTERPRETATION_CMYK;
    const bool hasAlpha = cmyk ? image.bands() == 5 : image.has_alpha();
    const int colourBands = image.bands() - (hasAlpha ? 1 : 0);
    if (!(colourBands == 1 || colourBands == 3 || (cmyk && colourBands == 4)))
        throw fileError(name, "an image of " + std::to_string(image.bands()) + " bands is not supported");
    VImage colour = hasAlpha ? image.extract_band(0, VImage::option()->set("n", colourBands)) : image;
    VImage alpha;
    if (hasAlpha) {
        alpha = toEightBit(image[image.bands() - 1]);
        record.alphaComposited = true;
    }
    const cmsColorSpaceSignature wanted = cmyk ? cmsSigCmykData : colourBands == 1 ? cmsSigGrayData : cmsSigRgbData;

    // Which profile the samples are in.
    std::string source;  // a profile file, or the library's built-in name
    std::vector<uint8_t> sourceBytes;  // that profile's, when a file
    bool useEmbedded = false;
    ProfileInfo sourceInfo;
    if (image.get_typeof(VIPS_META_ICC_NAME)) {
        std::size_t length = 0;
        const void* data = image.get_blob(VIPS_META_ICC_NAME, &length);
        sourceInfo = describeProfile(data, length);
        if (sourceInfo.valid && sourceInfo.space == wanted) {
            useEmbedded = true;
            record.profile = "embedded: " + sourceInfo.description;
        } else {
            record.warnings.push_back("the embedded colour profile " +
                                      std::string(sourceInfo.valid ? "does not match the image's colours" : "is damaged") +
                                      "; it was ignored");
            colour = colour.copy();
            colour.remove(VIPS_META_ICC_NAME);
        }
    }
    if (!useEmbedded) {
        if (!options.inputProfile.empty()) {
            sourceBytes = input::readProfileFile(options.inputProfile, "--input-profile");
            sourceInfo = input::describeProfileBytes(sourceBytes, options.inputProfile, "--input-profile");
            if (sourceInfo.space != wanted)
                throw fileError(options.inputProfile, "the profile given with --input-profile is not for this "
                                                      "image's colours (" + std::string(cmyk ? "CMYK" : colourBands == 1 ? "grey" : "RGB") + ")");
            source = options.inputProfile;
            record.profile = "assigned: " + options.inputProfile;
        } else if (!facts.impliedProfile.empty()) {
            sourceBytes = input::readProfileFile(facts.impliedProfile, "the raster's colour space");
            sourceInfo = input::describeProfileBytes(sourceBytes, facts.impliedProfile, "the raster's colour space");
            source = facts.impliedProfile;
            record.profile = "implied: " + sourceInfo.description;
        } else if (cmyk) {
            source = "cmyk";
            sourceInfo.valid = true;
            sourceInfo.description = "the default CMYK profile";
            record.profile = "default CMYK";
        } else {
            record.profile = "none";
        }
    }

    std::string target = "srgb";
    std::string targetName = "sRGB";
    std::vector<uint8_t> targetBytes;  // empty: the built-in sRGB
    if (!options.cardProfile.empty()) {
        targetBytes = input::readProfileFile(options.cardProfile, "--card-profile");
        const ProfileInfo card = input::describeProfileBytes(targetBytes, options.cardProfile, "--card-profile");
        if (card.space != cmsSigRgbData)
            throw fileError(options.cardProfile, "the card profile must be an RGB profile (--card-profile)");
        target = options.cardProfile;
        targetName = card.description;
    }

    const bool tagged = useEmbedded || !source.empty();
    const bool sameSpace = tagged && options.cardProfile.empty() && !cmyk && colourBands == 3 &&
                           isSrgbName(sourceInfo.description);
    if (!tagged && facts.gamma > 0 && !cmyk) {
        // Samples encoded with another gamma (1.0: linear light) are
        // decoded to light and encoded as sRGB.
        // One exact table entry for every sample value.
        const int levels = colour.format() == VIPS_FORMAT_USHORT ? 65536 : 256;
        std::vector<uint8_t> table(static_cast<std::size_t>(levels));
        for (int v = 0; v < levels; ++v) {
            const double light = std::pow(double(v) / (levels - 1), 1.0 / facts.gamma);
            const double encoded = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055;
            table[std::size_t(v)] = uint8_t(std::clamp(std::lround(encoded * 255.0), 0L, 255L));
        }
        VImage lut = VImage::new_from_memory(table.data(), table.size(), levels, 1, 1, VIPS_FORMAT_UCHAR).copy_memory();
        VImage rgb = colour.maplut(lut);
        if (colourBands == 1) rgb = VImage::bandjoin(std::vector<VImage>{rgb, rgb, rgb});
        char text[64];
        std::snprintf(text, sizeof text, "stated gamma %.5g -> sRGB", facts.gamma);
        record.conversion = text;
        return toRgbImage(rgb, alpha);
    }
    if (!tagged || sameSpace) {
        // Taken as the card space, byte for byte (16-bit rounded to bytes).
        record.conversion = sameSpace ? "none (the profile is sRGB)" : "none";
        if (cmyk) throw fileError(name, "a CMYK image needs a profile");  // cannot happen: the default is there
        VImage rgb = toEightBit(colour);
        if (colourBands == 1) rgb = VImage::bandjoin(std::vector<VImage>{rgb, rgb, rgb});
        return toRgbImage(rgb, alpha);
    }

    // The profiles through lcms2 itself: its 8-bit paths are several
    // times faster than the general pipeline's, and the samples are in
    // memory anyway for the exact black and white below.
    if (useEmbedded) {
        std::size_t length = 0;
        const void* data = colour.get_blob(VIPS_META_ICC_NAME, &length);
        sourceBytes = blobBytes(data, length);
    } else if (source == "cmyk") {
        VipsBlob* builtIn = VImage::profile_load("cmyk");
        sourceBytes = blobBytes(VIPS_AREA(builtIn)->data, VIPS_AREA(builtIn)->length);
        vips_area_unref(VIPS_AREA(builtIn));
    }
    const bool sixteen = colour.format() == VIPS_FORMAT_USHORT;
    const cmsUInt32Number inFormat = cmyk ? (sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8)
                                     : colourBands == 1 ? (sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8)
                                                        : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
    const ConversionCache::Conversion transform = conversions().get(sourceBytes, targetBytes, inFormat, options.intent);
    if (!transform) throw fileError(name, "the colour profiles cannot be combined into a conversion");

    const std::size_t pixels = std::size_t(colour.width()) * colour.height();
    const std::size_t expected = pixels * colourBands * (sixteen ? 2 : 1);
    std::unique_ptr<void, decltype(&g_free)> sourceOwner(nullptr, g_free);
    const void* memory = hasAlpha ? nullptr : facts.samples;
    if (!memory) {
        std::size_t size = 0;
        sourceOwner.reset(colour.write_to_memory(&size));
        memory = sourceOwner.get();
        if (size != expected) throw ToolError("internal error: the decoded image has an unexpected layout");
    }
    RgbImage converted(colour.width(), colour.height());
    const std::size_t sampleBytes = std::size_t(colourBands) * (sixteen ? 2 : 1);
    // Pure black and pure white where the source has them exactly: no
    // conversion may move them, because the resin separation looks for
    // exactly those. For CMYK, black is pure K and white no ink at all.
    auto fixExtremes = [&](const auto* samples, unsigned top, uint8_t* p, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, samples += colourBands, p += 3) {
            bool black, white;
            if (cmyk) {
                black = samples[0] == 0 && samples[1] == 0 && samples[2] == 0 && samples[3] == top;
                white = samples[0] == 0 && samples[1] == 0 && samples[2] == 0 && samples[3] == 0;
            } else {
                black = white = true;
                for (int c = 0; c < colourBands; ++c) {
                    black = black && samples[c] == 0;
                    white = white && samples[c] == top;
                }
            }
            if (black) p[0] = p[1] = p[2] = 0;
            if (white) p[0] = p[1] = p[2] = 255;
        }
    };
    auto convertPart = [&](std::size_t first, std::size_t count) {
        const uint8_t* in = static_cast<const uint8_t*>(memory) + first * sampleBytes;
        uint8_t* out = converted.rgb.data() + first * 3;
        cmsDoTransform(transform.get(), in, out, cmsUInt32Number(count));
        if (sixteen)
            fixExtremes(reinterpret_cast<const uint16_t*>(in), 65535u, out, count);
        else
            fixExtremes(in, 255u, out, count);
    };
    forParts(pixels, convertPart);
    record.conversion = sourceInfo.description + " -> " + targetName + ", " + intentName(options.intent);
    if (alpha.get_image()) compositeAlpha(converted, alpha);
    return converted;
}

// ---- The whole stage

struct Decoded {
    RgbImage image;
    bool vector = false;
    input::VectorDocument document;  // for vector formats
};

void checkOptions(const CardInputOptions& options)
{
    if (options.page < 1) throw ToolError("--page counts from 1");
}

// The samples of a decoded page as an image of the imaging library (which
// reads them in place: `page` outlives it).
VImage wrapPage(input::RawPage& page)
{
    VImage image = VImage::new_from_memory(page.samples.data(), page.samples.size(), page.width, page.height,
                                           page.bands, page.sixteenBit ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    const bool colour = page.bands - (page.alpha ? 1 : 0) >= 3;
    const VipsInterpretation interpretation =
        page.cmyk ? VIPS_INTERPRETATION_CMYK
                  : colour ? (page.sixteenBit ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                           : (page.sixteenBit ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
    return image.copy(VImage::option()->set("interpretation", interpretation));
}

// A PNG: 8-bit samples that need no conversion go straight to the card;
// the rest through the colour step. `decoded`: the file as the tool has
// already decoded it, or null.
RgbImage decodePng(const std::string& name, const uint8_t* data, std::size_t size, const CardInputOptions& options,
                   CardInputRecord& record, input::PngPage* decoded)
{
    input::PngPage ownPng;
    if (!decoded) ownPng = input::readPng(name, data, size, options.limits);
    input::PngPage& png = decoded ? *decoded : ownPng;
    input::RawPage& page = png.page;
    RgbImage asIs;
    if (input::takePngAsIs(png, options, record, asIs)) return asIs;
    const double gamma = input::pngGamma(png);
    setUpImaging();
    try {
        VImage image = wrapPage(page);
        if (!png.profile.empty()) {
            image = image.copy();
            image.set(VIPS_META_ICC_NAME, nullptr, png.profile.data(), png.profile.size());
        }
        SourceFacts facts;
        facts.gamma = gamma;
        if (!page.alpha) facts.samples = page.samples.data();
        return toCardSpace(name, image, facts, options, record);
    } catch (const VError& e) {
        throw decodeError(name, "png", e);
    }
}

// Decodes a raster format (everything but PDF and SVG) at its own size.
RgbImage decodeRaster(const std::string& name, input::Format format, const uint8_t* data, std::size_t size,
                      const CardInputOptions& options, CardInputRecord& record, input::PngPage* decodedPng)
{
    const char* formatLabel = input::formatName(format);
    if (format == input::Format::kRaster) {
        input::RawPage page = input::readRaster(name, data, size, options.page, options.limits, false);
        record.pages = page.pages;
        record.resolutionX = page.resolutionX;
        record.resolutionY = page.resolutionY;
        record.sourceWidth = page.width;
        record.sourceHeight = page.height;
        setUpImaging();
        const VImage image = wrapPage(page);
        SourceFacts facts;
        facts.cmyk = page.cmyk;
        facts.impliedProfile = page.assignedProfile;
        if (!page.alpha) facts.samples = page.samples.data();
        try {
            return toCardSpace(name, image, facts, options, record);
        } catch (const VError& e) {
            throw decodeError(name, formatLabel, e);
        }
    }
    if (format == input::Format::kPng) return decodePng(name, data, size, options, record, decodedPng);
    if (format == input::Format::kBmp) checkBmpHeader(name, data, size, options.limits);
    setUpImaging();
    const Blob blob(data, size);
    try {
        VImage image = openRaster(format, blob, data, size, 1);
        if (format == input::Format::kTiff) {
            const int pages = image.get_typeof("n-pages") ? image.get_int("n-pages") : 1;
            record.pages = pages;
            input::checkPages(name, pages, options.page, options.limits);
            if (options.page != 1) image = openRaster(format, blob, data, size, options.page);
        } else if (options.page != 1) {
            input::checkPages(name, 1, options.page, options.limits);
        }
        record.sourceWidth = image.width();
        record.sourceHeight = image.height();
        input::checkClaimedSize(name, uint64_t(image.width()), uint64_t(image.height()), decoderBytes(image, format),
                                options.limits);
        if (image.get_typeof(VIPS_META_ORIENTATION)) {
            const int orientation = image.get_int(VIPS_META_ORIENTATION);
            if (orientation >= 1 && orientation <= 8) record.orientation = orientation;
        }
        SourceFacts facts;
        return toCardSpace(name, image, facts, options, record);
    } catch (const VError& e) {
        throw decodeError(name, formatLabel, e);
    }
}

// ---- Geometry

struct Box {
    double width, height;
};

bool aspectsClose(Box design)
{
    const double ratio = (design.width / design.height) / (double(kCardWidth) / kCardHeight);
    return std::fabs(ratio - 1.0) < 0.02;
}

std::string sizeText(double width, double height)
{
    std::ostringstream out;
    out << width << " x " << height;
    return out.str();
}

// The turn to make, in quarter turns clockwise.
int quarterTurns(const CardInputOptions& options, Box design)
{
    switch (options.rotate) {
    case RotateMode::k0: return 0;
    case RotateMode::k90: return 1;
    case RotateMode::k180: return 2;
    case RotateMode::k270: return 3;
    case RotateMode::kAuto: break;
    }
    return options.fit != FitMode::kNone && design.height > design.width ? 1 : 0;
}

constexpr double kCardInchesWide = 85.6 / 25.4, kCardInchesHigh = 53.98 / 25.4;

// The physical size a raster page states, when it is a card's: then it
// goes onto the card whole, whatever its resolution.
bool isCardSizedPage(const CardInputRecord& record, Box design)
{
    if (record.format != "raster" || record.resolutionX <= 0 || record.resolutionY <= 0) return false;
    const double w = design.width / record.resolutionX, h = design.height / record.resolutionY;
    return std::fabs(w / kCardInchesWide - 1) < 0.02 && std::fabs(h / kCardInchesHigh - 1) < 0.02;
}

// The page's resolutions across and down the turned design.
void turnedResolution(const CardInputRecord& record, double& across, double& down)
{
    const bool quarter = record.rotation % 180 != 0;
    across = quarter ? record.resolutionY : record.resolutionX;
    down = quarter ? record.resolutionX : record.resolutionY;
}

// A raster page smaller than the card, by the size it states: it is
// printed at that size, so that a label laid out in millimetres comes out
// in millimetres.
bool isSmallerPage(const CardInputRecord& record, Box turned)
{
    if (record.format != "raster" || record.resolutionX <= 0 || record.resolutionY <= 0) return false;
    double across, down;
    turnedResolution(record, across, down);
    return turned.width / across <= kCardInchesWide * 1.02 && turned.height / down <= kCardInchesHigh * 1.02;
}

struct Placement {
    FitMode fit;
    double scaleX, scaleY;
    double width, height;   // the scaled design, card pixels
    double left, top;       // where its top-left lands on the card (negative: cropped)
    bool physical = false;  // at the page's own physical size
};

Placement placeDesign(const std::string& name, Box turned, const CardInputOptions& options,
                      const CardInputRecord& record, bool vector)
{
    FitMode fit = options.fit;
    const bool exact = turned.width == kCardWidth && turned.height == kCardHeight;
    if (fit == FitMode::kNone && !exact) {
        // A template is drawn at the card's size when it is card-shaped, and
        // a print-dialog page of the card's physical size is the card.
        if ((vector && aspectsClose(turned)) || isCardSizedPage(record, turned)) {
            fit = FitMode::kStretch;
        } else if (!vector && isSmallerPage(record, turned)) {
            // At the card's own pixels to the inch, centred on white.
            double across, down;
            turnedResolution(record, across, down);
            Placement p{FitMode::kContain, 1, 1, 0, 0, 0, 0, true};
            p.width = std::clamp(double(std::lround(turned.width * (kCardWidth / kCardInchesWide) / across)), 1.0,
                                 double(kCardWidth));
            p.height = std::clamp(double(std::lround(turned.height * (kCardHeight / kCardInchesHigh) / down)), 1.0,
                                  double(kCardHeight));
            p.scaleX = p.width / turned.width;
            p.scaleY = p.height / turned.height;
            p.left = std::floor((kCardWidth - p.width) / 2);
            p.top = std::floor((kCardHeight - p.height) / 2);
            return p;
        } else {
            const std::string what = vector ? "the page is " + sizeText(turned.width, turned.height) + " points"
                                            : "the card image is " + sizeText(turned.width, turned.height) + " pixels";
            std::string hint = "use --fit cover to fill the card or --fit contain to keep the whole design";
            if (!vector && turned.width == kCardHeight && turned.height == kCardWidth)
                hint = "use --rotate 90 or --rotate 270 to turn it, or --fit";
            throw fileError(name, what + "; it must be 1024 x 640 (" + hint + ")");
        }
    }
    Placement p{fit, 1, 1, turned.width, turned.height, 0, 0, false};
    if (fit == FitMode::kNone) return p;
    if (fit == FitMode::kStretch && !aspectsClose(turned))
        throw fileError(name, "--fit stretch takes only a design whose aspect is within 2 % of the card's; this one is " +
                                  sizeText(turned.width, turned.height) + " (use --fit cover or --fit contain)");
    const double sx = kCardWidth / turned.width, sy = kCardHeight / turned.height;
    if (fit == FitMode::kStretch) {
        p.scaleX = sx;
        p.scaleY = sy;
    } else {
        p.scaleX = p.scaleY = fit == FitMode::kContain ? std::min(sx, sy) : std::max(sx, sy);
    }
    p.width = turned.width * p.scaleX;
    p.height = turned.height * p.scaleY;
    if (!vector) {
        // Whole pixels: no design pixel is lost to a fraction, no card
        // column left unprinted.
        p.width = fit == FitMode::kStretch ? kCardWidth : std::lround(p.width);
        p.height = fit == FitMode::kStretch ? kCardHeight : std::lround(p.height);
        if (fit == FitMode::kContain) {
            p.width = std::clamp(p.width, 1.0, double(kCardWidth));
            p.height = std::clamp(p.height, 1.0, double(kCardHeight));
        } else {
            p.width = std::max(p.width, double(kCardWidth));
            p.height = std::max(p.height, double(kCardHeight));
        }
        p.scaleX = p.width / turned.width;
        p.scaleY = p.height / turned.height;
    }
    p.left = std::floor((kCardWidth - p.width) / 2);
    p.top = std::floor((kCardHeight - p.height) / 2);
    return p;
}

void recordPlacement(const Placement& p, CardInputRecord& record)
{
    record.fit = p.physical ? "physical" : p.fit == FitMode::kContain ? "contain" : p.fit == FitMode::kCover ? "cover"
                 : p.fit == FitMode::kStretch ? "stretch" : "none";
    record.scaleX = p.scaleX;
    record.scaleY = p.scaleY;
    const int left = int(std::lround(p.left)), top = int(std::lround(p.top));
    const int right = kCardWidth - left - int(std::lround(p.width));
    const int bottom = kCardHeight - top - int(std::lround(p.height));
    record.marginLeft = std::max(0, left);
    record.marginTop = std::max(0, top);
    record.marginRight = std::max(0, right);
    record.marginBottom = std::max(0, bottom);
    record.cropLeft = std::max(0, -left);
    record.cropTop = std::max(0, -top);
    record.cropRight = std::max(0, -right);
    record.cropBottom = std::max(0, -bottom);
}

VImage wrap(RgbImage& image)
{
    return VImage::new_from_memory(image.rgb.data(), image.rgb.size(), image.width, image.height, 3,
                                   VIPS_FORMAT_UCHAR);
}

RgbImage fromVips(const VImage& image)
{
    std::size_t size = 0;
    void* memory = image.cast(VIPS_FORMAT_UCHAR).write_to_memory(&size);
    std::unique_ptr<void, decltype(&g_free)> owner(memory, g_free);
    RgbImage out(image.width(), image.height());
    if (size != out.rgb.size()) throw ToolError("internal error: the image came back at another size");
    std::memcpy(out.rgb.data(), memory, size);
    return out;
}

// The file's orientation tag undone, then the turn made.
RgbImage orient(RgbImage image, int orientation, int turns)
{
    if (orientation == 1 && turns == 0) return image;
    setUpImaging();
    VImage v = wrap(image);
    if (orientation != 1) {
        v = v.copy();
        v.set(VIPS_META_ORIENTATION, orientation);
        v = v.autorot();
    }
    static const VipsAngle angles[4] = {VIPS_ANGLE_D0, VIPS_ANGLE_D90, VIPS_ANGLE_D180, VIPS_ANGLE_D270};
    if (turns) v = v.rot(angles[turns]);
    return fromVips(v);
}

RgbImage resampleOntoCard(RgbImage image, const Placement& p)
{
    setUpImaging();
    VImage v = wrap(image);
    const int w = int(p.width), h = int(p.height);
    if (w != image.width || h != image.height) {
        v = v.resize(double(w) / image.width, VImage::option()
                                                  ->set("vscale", double(h) / image.height)
                                                  ->set("kernel", VIPS_KERNEL_LANCZOS3));
        // The library rounds the size its own way; hold it to the one worked out.
        if (v.width() != w || v.height() != h)
            v = v.embed(0, 0, std::max(w, v.width()), std::max(h, v.height()),
                        VImage::option()->set("extend", VIPS_EXTEND_COPY))
                    .extract_area(0, 0, w, h);
    }
    const int left = int(p.left), top = int(p.top);
    if (left < 0 || top < 0) v = v.extract_area(std::max(0, -left), std::max(0, -top), std::min(w, kCardWidth), std::min(h, kCardHeight));
    if (v.width() != kCardWidth || v.height() != kCardHeight)
        v = v.embed(std::max(0, left), std::max(0, top), kCardWidth, kCardHeight,
                    VImage::option()->set("extend", VIPS_EXTEND_WHITE));
    return fromVips(v);
}

void warnAboutResampling(CardInputRecord& record)
{
    if (!record.resampled) return;
    char text[200];
    std::snprintf(text, sizeof text,
                  "the design was resampled (scale %.3g x %.3g); a barcode in it may print soft - give the card at "
                  "1024 x 640 pixels, or as PDF or SVG",
                  record.scaleX, record.scaleY);
    record.warnings.push_back(text);
}

// A document of several pages gives one card; say which, and how to get
// the others.
void notePages(CardInputRecord& record)
{
    if (record.pages > 1)
        record.warnings.push_back("the document has " + std::to_string(record.pages) + " pages; this card is page " +
                                  std::to_string(record.page) + " (--page N picks another; batch prints them all)");
}

LoadedCard loadFromBytes(const std::string& name, input::Format format, const uint8_t* data, std::size_t size,
                         const CardInputOptions& options, bool toCard, input::PngPage* decodedPng)
{
    checkOptions(options);
    LoadedCard loaded;
    CardInputRecord& record = loaded.record;
    record.source = name;
    record.format = input::formatName(format);
    record.page = options.page;
    WarningScope warnings(record.warnings);
    try {
        if (format == input::Format::kPdf || format == input::Format::kSvg) {
            record.vector = true;
            const input::VectorDocument document = input::probeVector(name, format, data, size, options.page, options.limits);
            record.pages = document.pages;
            record.sourceWidth = int(std::lround(document.width));
            record.sourceHeight = int(std::lround(document.height));
            record.profile = "none";
            record.conversion = "none (drawn in sRGB)";
            Box design{document.width, document.height};
            if (!toCard) {
                // At its own size, one pixel a point.
                input::VectorPlacement placement;
                const int w = std::max(1, int(std::lround(design.width))), h = std::max(1, int(std::lround(design.height)));
                input::checkClaimedSize(name, uint64_t(w), uint64_t(h), 0, options.limits);
                loaded.image = input::drawVector(name, format, data, size, options.page, placement, w, h, options.antialias);
                return loaded;
            }
            const int turns = quarterTurns(options, design);
            record.rotation = turns * 90;
            const Box turned = turns % 2 ? Box{design.height, design.width} : design;
            const Placement p = placeDesign(name, turned, options, record, true);
            recordPlacement(p, record);
            input::VectorPlacement placement;
            placement.quarterTurns = turns;
            placement.scaleX = p.scaleX;
            placement.scaleY = p.scaleY;
            placement.offsetX = (kCardWidth - p.width) / 2;
            placement.offsetY = (kCardHeight - p.height) / 2;
            loaded.image = input::drawVector(name, format, data, size, options.page, placement, kCardWidth, kCardHeight,
                                             options.antialias);
            notePages(record);
            return loaded;
        }
        RgbImage decoded = decodeRaster(name, format, data, size, options, record, decodedPng);
        if (!toCard) {
            loaded.image = orient(std::move(decoded), record.orientation, 0);
            return loaded;
        }
        Box design{double(decoded.width), double(decoded.height)};
        if (record.orientation >= 5) std::swap(design.width, design.height);
        const int turns = quarterTurns(options, design);
        record.rotation = turns * 90;
        const Box turned = turns % 2 ? Box{design.height, design.width} : design;
        const Placement p = placeDesign(name, turned, options, record, false);
        recordPlacement(p, record);
        RgbImage oriented = orient(std::move(decoded), record.orientation, turns);
        record.resampled = int(p.width) != oriented.width || int(p.height) != oriented.height;
        if (oriented.width == kCardWidth && oriented.height == kCardHeight) {
            loaded.image = std::move(oriented);
        } else {
            loaded.image = resampleOntoCard(std::move(oriented), p);
        }
        warnAboutResampling(record);
        notePages(record);
        return loaded;
    } catch (const VError& e) {
        throw decodeError(name, input::formatName(format), e);
    }
}


// Pages of a document, from its header where the format allows.
int countDocumentPages(const std::string& name, input::Format format, const uint8_t* data, std::size_t size,
                       const CardInputOptions& options)
{
    std::vector<std::string> ignored;
    WarningScope warnings(ignored);
    switch (format) {
    case input::Format::kPdf:
    case input::Format::kSvg: return input::probeVector(name, format, data, size, 1, options.limits).pages;
    case input::Format::kRaster: return input::readRaster(name, data, size, 1, options.limits, true).pages;
    case input::Format::kTiff:
        setUpImaging();
        try {
            const Blob blob(data, size);
            const VImage image = openRaster(format, blob, data, size, 1);
            const int pages = image.get_typeof("n-pages") ? image.get_int("n-pages") : 1;
            input::checkPages(name, pages, 1, options.limits);
            return pages;
        } catch (const VError& e) {
            throw decodeError(name, "tiff", e);
        }
    default: return 1;
    }
}

}  // namespace

}  // namespace plvtool

// Nothing but messages cross back: the tool and the module each have their
// own copy of the error type.
extern "C" PLVRASTER_INPUT_MODULE_EXPORT void plvInputModuleRun(const plvtool::input::ModuleRequest* request,
                                                                plvtool::input::ModuleResult* result)
{
    using namespace plvtool;
    try {
        const auto format = static_cast<input::Format>(request->format);
        if (request->countPages)
            *result->pages = countDocumentPages(*request->name, format, request->data, request->size, *request->options);
        else
            *result->card = loadFromBytes(*request->name, format, request->data, request->size, *request->options,
                                          request->toCard, request->png);
    } catch (const std::exception& e) {
        *result->error = e.what();
        if (result->error->empty()) *result->error = *request->name + ": the input could not be read";
    } catch (...) {
        *result->error = *request->name + ": the input could not be read";
    }
}
