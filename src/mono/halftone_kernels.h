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
// The AVX2 form (x86/halftone_avx2.cpp), and the portable pieces it ends
// each row with: the row's darkness limits by x mod 8, and pixels x0 ..
// width - 1 of a row, eight to a byte (x0 a multiple of 8).
void ditherRowsAvx2(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width, int rows);
void rowLimits(int y, int limit[8]);
void ditherRowTail(const uint8_t* in, uint8_t* out, int x0, int width, const int limit[8]);
// The same, step by step as the rule reads (clear for k = 255, set for
// k = 0, else set when k is below the matrix entry).
void ditherRowsReference(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width, int rows);

// One byte per bit: set bits become 255 when setIsWhite, else 0.
void expandBits(const uint8_t* bits, uint32_t byteCount, uint8_t* out, bool setIsWhite);

}  // namespace mono
}  // namespace plv

#endif  // PLVRASTER_MONO_HALFTONE_KERNELS_H
