// Plain functions behind the one-bit tools.
#ifndef PLVRASTER_MONO_HALFTONE_KERNELS_H
#define PLVRASTER_MONO_HALFTONE_KERNELS_H

#include <cstddef>
#include <cstdint>
#include "engine/kernel_form.h"

namespace plv {
namespace mono {

extern const uint8_t kHalftoneMatrix[8][8];

// Row strides of a 24-bit bitmap and of its one-bit halftone, both padded
// to 4 bytes, and the halftone's size. False when the sizes do not fit.
struct HalftoneGeometry {
    int inStride;
    int outStride;
    int rows;
    uint32_t size;
};
bool halftoneGeometry(int32_t width, int32_t height, HalftoneGeometry* g);

// Ordered dither of `rows` rows of blue-green-red pixels into set (white)
// and clear (black) bits, most significant bit first. The output must be
// zeroed beforehand only for the padding bits after each row. With
// `ceiling` a vector form is used where the processor has one; every
// form gives the same bits.
void ditherRows(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width, int rows,
                KernelForm ceiling = loadedFormCeiling());
// The form of the dither that runs under `ceiling`.
KernelForm halftoneForm(KernelForm ceiling);
// The AVX2 form (x86/halftone_avx2.cpp).
void ditherRowsAvx2(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width, int rows);

// The portable pieces of a row, which the AVX2 form ends each row with
// (inline, so that both forms' loops keep them in line).
// A pixel's darkness is k = (100 x 255 - s) / 100 with s = 59 G + 30 R +
// 11 B, and k < t exactly when s > 25500 - 100 t: the comparison needs no
// division. The limits of row y, by x mod 8.
inline void rowLimits(int y, int limit[8]) {
    for (int b = 0; b < 8; ++b) limit[b] = 25500 - 100 * kHalftoneMatrix[b][y & 7];
}

// Pixels x0 .. width - 1 of one row, eight to a byte; x0 is a multiple of 8.
inline void ditherRowTail(const uint8_t* in, uint8_t* out, int x0, int width, const int limit[8]) {
    for (; x0 < width; x0 += 8) {
        const int n = width - x0 < 8 ? width - x0 : 8;
        unsigned byte = 0;
        for (int b = 0; b < n; ++b) {
            const uint8_t* px = in + 3 * static_cast<std::size_t>(x0 + b);
            // x0 is a multiple of 8, so x mod 8 is b. A set bit is
            // white: pure white always, pure black never.
            const int s = px[1] * 59 + px[2] * 30 + px[0] * 11;
            byte |= static_cast<unsigned>(s > limit[b]) << (7 - b);
        }
        out[x0 / 8] = static_cast<uint8_t>(byte);
    }
}

// The same, step by step as the rule reads (clear for k = 255, set for
// k = 0, else set when k is below the matrix entry).
void ditherRowsReference(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width, int rows);

// One byte per bit: set bits become 255 when setIsWhite, else 0.
void expandBits(const uint8_t* bits, uint32_t byteCount, uint8_t* out, bool setIsWhite);

}  // namespace mono
}  // namespace plv

#endif  // PLVRASTER_MONO_HALFTONE_KERNELS_H
