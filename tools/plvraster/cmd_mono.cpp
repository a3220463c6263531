// plvraster gray|halftone|expand: the monochrome tools, PNG in, PNG out.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "engine/CNewRaster.h"
#include "handed_out.h"
#include "errors.h"
#include "card_input.h"
#include "image_io.h"
#include "print_job.h"
#include "mono_tools.h"
#include "reporting.h"

namespace plvtool {

namespace {

// Image sizes that the engine's 32-bit arithmetic can take.
void checkMonoSize(const RgbImage& image, const std::string& path)
{
    // The first factor is widened to size_t, so on a 64-bit build the product cannot wrap before
    // the comparison. 26000 x 26000 gives 2,028,000,000 bytes and passes; 30000 x 30000 gives
    // 2,700,000,000, above 2,147,483,647, and is refused.
    if (std::size_t(image.width) * image.height * 3 > 0x7fffffffu)
        throw fileError(path, "the image is too large for the monochrome tools");
}

}  // namespace

// Black and white with brightness, contrast and error diffusion.
GreyImage runGray(const RgbImage& input, int brightness, int contrast)
{
    CNewRaster engine;
    // The engine gets a writable pointer and its result is read back from the same buffer, so it
    // works on a copy and the caller's image stays as it was.
    std::vector<uint8_t> pixels = input.rgb;
    if (!engine.ImageGrayScale(pixels.data(), 0, 0, input.width, input.height, int16_t(brightness),
                               int16_t(contrast), 0))
        throw ToolError("the black-and-white conversion refused the image");
    GreyImage out(input.width, input.height);
    // The result still has three bytes per pixel, and the first of each three is kept: grey pixel
    // 5 comes from pixels[15].
    for (std::size_t i = 0; i < out.grey.size(); ++i) out.grey[i] = pixels[i * 3];
    return out;
}

// Ordered-dither halftone: rows of ((width + 31) / 8 & ~3) bytes, a set
// bit white, returned with its stride.
std::vector<uint8_t> runHalftone(const RgbImage& input, int& stride)
{
    // The engine takes bottom-up-style bitmap rows: B, G, R, padded to 4.
    const std::size_t inStride = (std::size_t(input.width) * 3 + 3) & ~std::size_t(3);
    // A width of 5 needs 15 bytes, rounded up to a stride of 16. The zero fill gives the padding
    // byte at each row's end a fixed value.
    std::vector<uint8_t> bitmap(inStride * input.height, 0);
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x) {
            const uint8_t* s = input.pixel(x, y);
            uint8_t* d = &bitmap[y * inStride + std::size_t(x) * 3];
            // Red and blue change places here, from R, G, B in the image to B, G, R in the bitmap.
            // The rows keep their order.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    CNewRaster engine;
    // Declared after the engine it is given, so it is destroyed first, while that engine still
    // exists.
    HandedOut bits(engine);
    uint32_t size = 0;
    // The engine takes the height before the width here, the reverse of ImageGrayScale.
    bits.reset(engine.HalfToneMono(bitmap.data(), input.height, input.width, &size));
    // Rows are rounded up to whole 32-bit groups: width 32 gives 63 / 8 = 7, masked to 4 bytes,
    // and width 33 gives 64 / 8 = 8 bytes.
    stride = ((input.width + 31) / 8) & ~3;
    // The caller walks the buffer by this stride, so a size other than stride times height is an
    // error and not something to cut or pad.
    if (!bits.get() || size != uint32_t(stride) * uint32_t(input.height))
        throw ToolError("the halftone produced no image");
    // The copy outlives the engine and the holder, which both end with this function.
    return bits.copy(size);
}

// Expands packed bits (a set bit from a light pixel) into 0/255 bytes.
GreyImage runExpand(const RgbImage& input, bool invert)
{
    const GreyImage grey = toGrey(input);
    // Rows are packed to whole bytes only, without the 4-byte rounding of the halftone: width 10
    // takes 2 bytes.
    const std::size_t rowBytes = (std::size_t(input.width) + 7) / 8;
    std::vector<uint8_t> bits(rowBytes * input.height, 0);
    // The leftmost pixel goes into the highest bit. Pixel x = 10 lands in byte 1 with mask 0x80 >>
    // 2 = 0x20. Pixels below 128 and the unused bits at a row's end stay 0.
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x)
            if (grey.grey[std::size_t(y) * input.width + x] >= 128)
                bits[y * rowBytes + x / 8] |= uint8_t(0x80u >> (x % 8));
    CNewRaster engine;
    HandedOut bytes(engine);
    uint32_t size = 0;
    // The last argument selects the value of a set bit: 1 for 255, 0 for the inverted form. Each
    // packed byte must come back as eight, otherwise the row offsets below would be wrong.
    if (!engine.Convert1BPPTo1Byte(bits.data(), uint32_t(bits.size()), bytes.out(), &size, invert ? 0 : 1) ||
        !bytes.get() || size != bits.size() * 8)
        throw ToolError("the 1-bpp expansion failed");
    GreyImage out(input.width, input.height);
    // The expanded rows include the unused bits, so they are longer than the image is wide. At
    // width 10 a row is 16 bytes, of which 10 are copied and 6 skipped, whatever value the
    // inversion gave them.
    for (int y = 0; y < input.height; ++y)
        std::memcpy(&out.grey[std::size_t(y) * input.width], bytes.get() + y * rowBytes * 8, std::size_t(input.width));
    return out;
}

namespace {

// "IN -> OUT (W x H, what)", or its JSON object with --json.
void reportMono(const Context& context, const std::string& in, const std::string& out, const RgbImage& image,
                const char* what)
{
    // With --json the object is the whole report, so the function returns before the text line.
    if (context.output.json) {
        printJson({{"in", in}, {"out", out}, {"width", image.width}, {"height", image.height}, {"kind", what}});
        return;
    }
    printSummary(context, in + " -> " + out + " (" + std::to_string(image.width) + " x " +
                              std::to_string(image.height) + ", " + what + ")\n");
}

}  // namespace

// Each command keeps its State in a shared pointer that its callback captures, because the options
// write into those fields during parsing, after this function has returned. The context is
// captured by reference and must outlive the application.
void addMonoCommands(CLI::App& app, Context& context)
{
    // Shared by the three commands, each with its own instance. Only gray binds brightness and
    // contrast, and only expand binds invert.
    struct State {
        std::string in;
        std::string out;
        int brightness = 0;
        int contrast = 0;
        bool invert = false;
        CardInputOptions input;
    };
    auto gray = std::make_shared<State>();
    CLI::App* g = app.add_subcommand("gray", "Black-and-white conversion with brightness, contrast and diffusion");
    g->add_option("IN", gray->in, "Image (PNG, JPEG, TIFF, WebP, PNM, BMP, PDF, SVG, ...; - for standard input)")->required();
    g->add_option("OUT", gray->out, "Black-and-white PNG")->required();
    // The range is enforced while parsing, so the narrowing to int16_t in runGray cannot change
    // the value.
    g->add_option("--brightness", gray->brightness, "-100 .. 100")->check(CLI::Range(-100, 100))->capture_default_str();
    g->add_option("--contrast", gray->contrast, "-100 .. 100")->check(CLI::Range(-100, 100))->capture_default_str();
    setExamples(*g, "plvraster gray photo.png photo-bw.png", "plvraster gray scan.jpg bw.png --brightness 10 --contrast 20");
    addInputOptions(*g, gray->input, false);
    addOutputOptions(*g, context);
    g->callback([gray, &context] {
        const RgbImage input = loadImage(gray->in, gray->input).image;
        // The size is checked before the conversion, which hands the engine these dimensions.
        checkMonoSize(input, gray->in);
        // The conversion runs before the writer is called, so an image the engine refuses leaves
        // the output path untouched.
        writeGreyPng(gray->out, runGray(input, gray->brightness, gray->contrast));
        reportMono(context, gray->in, gray->out, input, "black and white");
    });

    auto half = std::make_shared<State>();
    CLI::App* h = app.add_subcommand("halftone", "Ordered-dither halftone into a 1-bit PNG");
    h->add_option("IN", half->in, "Image (PNG, JPEG, TIFF, WebP, PNM, BMP, PDF, SVG, ...; - for standard input)")->required();
    h->add_option("OUT", half->out, "1-bit PNG")->required();
    setExamples(*h, "plvraster halftone photo.png photo-dots.png", "plvraster halftone logo.jpg logo-1bit.png");
    addInputOptions(*h, half->input, false);
    addOutputOptions(*h, context);
    h->callback([half, &context] {
        const RgbImage input = loadImage(half->in, half->input).image;
        checkMonoSize(input, half->in);
        int stride = 0;
        // The call also fills in stride, which the writer needs to step through the rows, so it
        // has to come first.
        const std::vector<uint8_t> bits = runHalftone(input, stride);
        writeBitPng(half->out, input.width, input.height, bits.data(), stride);
        reportMono(context, half->in, half->out, input, "1 bit per pixel");
    });

    auto expand = std::make_shared<State>();
    CLI::App* e = app.add_subcommand("expand", "Expand a 1-bit image into one byte per pixel (0 or 255)");
    e->add_option("IN", expand->in, "1-bit PNG (other images: light pixels count as set bits)")->required();
    e->add_option("OUT", expand->out, "8-bit grey PNG")->required();
    e->add_flag("--invert", expand->invert, "A set bit becomes 0 instead of 255");
    setExamples(*e, "plvraster expand photo-dots.png photo-bytes.png", "plvraster expand mask.png mask-bytes.png --invert");
    addInputOptions(*e, expand->input, false);
    addOutputOptions(*e, context);
    e->callback([expand, &context] {
        const RgbImage input = loadImage(expand->in, expand->input).image;
        checkMonoSize(input, expand->in);
        writeGreyPng(expand->out, runExpand(input, expand->invert));
        reportMono(context, expand->in, expand->out, input, "one byte per pixel");
    });
}

}  // namespace plvtool
