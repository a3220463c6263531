// The monochrome tools with random sizes, amounts and contents, on every
// kernel form this processor offers: the forms must give the same bytes.
#include <vector>

#include "engine/CNewRaster.h"
#include "fuzz_support.h"

namespace {

// The bytes one tool leaves: the image it changed in place or the buffer
// it handed out (released here as a host releases it).
std::vector<uint8_t> runTool(const uint8_t* data, size_t size, plv::KernelForm form) {
    plvfuzz::Input in(data, size);
    CNewRaster engine;
    engine.setFormCeiling(form);
    const uint8_t tool = in.byte() % 3;
    if (tool == 0) {
        const int width = in.byte() % 80;
        const int height = in.byte() % 60;
        const int16_t brightness = static_cast<int16_t>(in.u32());
        const int16_t contrast = static_cast<int16_t>(in.u32() % 2 ? in.u32() : (in.byte() % 201) - 100);
        const int left = in.byte() % 8 == 0;
        std::vector<uint8_t> image(static_cast<size_t>(width) * height * 3 + 1);
        for (size_t i = 0; i < image.size(); ++i) image[i] = in.byte() ^ static_cast<uint8_t>(i * 29);
        image.push_back(static_cast<uint8_t>(
            engine.ImageGrayScale(image.data(), left, 0, width, height, brightness, contrast, 0)));
        return image;
    }
    std::vector<uint8_t> result;
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    if (tool == 1) {
        const int32_t width = static_cast<int32_t>(in.u32() % 4 == 0 ? in.u32() : in.byte() % 70);
        int32_t height = in.byte() % 40;
        if (in.byte() & 1) height = -height;
        const int w = width < 0 || width > 70 ? 0 : width;
        const int rows = height < 0 ? -height : height;
        std::vector<uint8_t> image(static_cast<size_t>((3 * w + 3) & ~3) * rows + 1);
        for (size_t i = 0; i < image.size(); ++i) image[i] = in.byte() ^ static_cast<uint8_t>(i * 13);
        // A width beyond the buffer above is only passed where nothing may be
        // read: negative (refused) or with no rows.
        const int32_t widthArg = width < 0 ? width : (width > 70 ? (rows == 0 ? width : w) : width);
        out = engine.HalfToneMono(image.data(), height, widthArg, &outSize);
    } else {
        const uint32_t count = in.u32() % 8 == 0 ? in.u32() : in.byte();
        const std::vector<uint8_t> bits(in.rest(), in.rest() + in.remaining());
        const uint32_t usable = count <= bits.size() ? count : 0;
        const uint8_t* src = bits.empty() ? nullptr : bits.data();
        engine.Convert1BPPTo1Byte(src, count >= (1u << 29) ? count : usable, &out, &outSize, in.byte() % 3);
    }
    if (out != nullptr) result.assign(out, out + outSize);
    void* p = out;
    engine.FreeMemory(&p);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> first;
    for (plv::KernelForm form : plvfuzz::everyForm()) {
        std::vector<uint8_t> bytes = runTool(data, size, form);
        if (form == plvfuzz::everyForm().front())
            first = std::move(bytes);
        else
            plvfuzz::expectSameOnEveryForm(bytes == first);
    }
    return 0;
}
