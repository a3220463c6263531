// One-bit tools: an ordered-dither halftone of a 24-bit bitmap, and the
// expansion of one-bit bytes into one byte per pixel.
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/platform.h"
#include "mono/halftone_kernels.h"
#include "engine/kernel_form.h"

namespace plv {
namespace mono {

// Threshold of pixel (x, y): row x mod 8, column y mod 8 (the image
// column picks the row of the table). 8k + 7 for k = 0..31, each twice.
const uint8_t kHalftoneMatrix[8][8] = {
    {151, 167, 159, 135, 111, 95, 103, 127}, {223, 231, 239, 183, 39, 31, 23, 79},
    {215, 255, 247, 175, 47, 7, 15, 87},     {191, 207, 199, 143, 71, 55, 63, 119},
    {111, 95, 103, 127, 151, 167, 159, 135}, {39, 31, 23, 79, 223, 231, 239, 183},
    {47, 7, 15, 87, 215, 255, 247, 175},     {71, 55, 63, 119, 191, 207, 199, 143},
};

bool halftoneGeometry(int32_t width, int32_t height, HalftoneGeometry* g) {
    if (width < 0) return false;
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t rows = height < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(height))
                                     : static_cast<uint64_t>(height);
    const uint64_t outStride = ((w + 31) / 8) & ~uint64_t{3};
    const uint64_t inStride = (3 * w + 3) & ~uint64_t{3};
    const uint64_t size = rows * outStride;
    // The result's size travels as 32 bits and the strides as int.
    if (size > 0xFFFFFFFFull || inStride > 0x7FFFFFFFull || outStride > 0x7FFFFFFFull) return false;
    g->inStride = static_cast<int>(inStride);
    g->outStride = static_cast<int>(outStride);
    g->rows = static_cast<int>(rows);
    g->size = static_cast<uint32_t>(size);
    return true;
}

KernelForm halftoneForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

void ditherRows(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width, int rows,
                KernelForm ceiling) {
#if PLV_X86_FORMS
    if (halftoneForm(ceiling) == KernelForm::Avx2) {
        ditherRowsAvx2(image, inStride, output, outStride, width, rows);
        return;
    }
#else
    (void)ceiling;
#endif
    for (int y = 0; y < rows; ++y) {
        int limit[8];
        rowLimits(y, limit);
        ditherRowTail(image + static_cast<std::size_t>(inStride) * y, output + static_cast<std::size_t>(outStride) * y,
                      0, width, limit);
    }
}

void expandBits(const uint8_t* bits, uint32_t byteCount, uint8_t* out, bool setIsWhite) {
    const uint8_t set = setIsWhite ? 255 : 0;
    const uint8_t clear = setIsWhite ? 0 : 255;
    for (uint32_t i = 0; i < byteCount; ++i) {
        const unsigned v = bits[i];
        uint8_t* o = out + 8 * static_cast<std::size_t>(i);
        for (int j = 0; j < 8; ++j) o[j] = (v & (0x80u >> j)) ? set : clear;
    }
}

}  // namespace mono
}  // namespace plv

using namespace plv::mono;

uint8_t* CNewRaster::HalfToneMono(const uint8_t* image, int32_t height, int32_t width, uint32_t* size) {
    if (image == nullptr) return nullptr;
    uint8_t* buffer = nullptr;
    try {
        HalftoneGeometry g;
        // Widths above 2^31 - 1 arrive negative; sizes that do not fit 32
        // bits cannot be described to the host.
        if (!halftoneGeometry(width, height, &g)) return nullptr;
        buffer = allocateBytes(g.size);
        if (buffer == nullptr) return nullptr;
        std::memset(buffer, 0, g.size);
        if (size != nullptr) *size = g.size;
        // A negative height is a top-down bitmap: its rows are dithered in
        // the order they are stored, reading exactly the |height| rows the
        // caller's image holds.
        imageHalfTone(image, g.inStride, buffer, g.outStride, width, g.rows);
    } catch (...) {
        trace("CNewRaster::HalfToneMono - Exception: %ld\n", plv::lastErrorCode());
    }
    return buffer;
}

int CNewRaster::imageHalfTone(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width,
                              int height) {
    try {
        ditherRows(image, inStride, output, outStride, width, height, formCeiling());
    } catch (...) {
        trace("CNewRaster::imageHalfTone - Exception: %ld\n", plv::lastErrorCode());
    }
    return 1;
}

int CNewRaster::Convert1BPPTo1Byte(const uint8_t* bits, uint32_t byteCount, uint8_t** out, uint32_t* size,
                                   uint32_t polarity) {
    if (bits == nullptr || byteCount == 0 || out == nullptr) return 0;
    // 8 x byteCount must fit the 32-bit size.
    if (byteCount >= (1u << 29)) return 0;
    const uint32_t total = 8 * byteCount;
    if (size != nullptr) *size = total;
    try {
        uint8_t* buffer = allocateBytes(total);
        if (buffer == nullptr) throw false;
        expandBits(bits, byteCount, buffer, polarity == 1);
        *out = buffer;
        return 1;
    } catch (...) {
        trace("CNewRaster::Convert1BPPTo1Byte - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}
