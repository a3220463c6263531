// The per-pixel steps of the black-and-white conversion, as plain
// functions. A pixel is three bytes: grey, error towards white, error
// towards black.
#ifndef PLVRASTER_MONO_GRAYSCALE_KERNELS_H
#define PLVRASTER_MONO_GRAYSCALE_KERNELS_H

#include <cstddef>
#include <cstdint>
#include "engine/kernel_form.h"

namespace plv {
namespace mono {

uint8_t greyOf(const uint8_t* pixel);                 // double-precision luma, truncated
uint8_t brightnessOf(uint8_t value, int amount);       // amount -100..100
uint8_t contrastOf(uint8_t value, int32_t amount);     // amount as a 16-bit value
void linearize(uint8_t* pixel, uint8_t lowest, uint8_t highest);
uint8_t idealOf(const uint8_t* pixel);
uint8_t blackOrWhite(const uint8_t* pixel, uint8_t ideal, bool notLast);
void spreadThisRow(int error, uint8_t* accumulator, int right);
void spreadNextRow(int error, uint8_t* accumulator, int left, int right);
void diffuseThisRow(uint8_t output, uint8_t ideal, uint8_t* pixel, int right);
void diffuseNextRow(uint8_t output, uint8_t ideal, uint8_t* pixelBelow, int left, int right);

// The whole conversion of a width x height image in place (arguments
// already checked). With `ceiling` a vector form of the diffusion is used
// where the processor has one; every form gives the same bytes.
void convertToBlackAndWhite(uint8_t* image, int width, int height, int16_t brightnessAmount,
                            int16_t contrastAmount, KernelForm ceiling = loadedFormCeiling());
// The form of the conversion that runs under `ceiling`.
KernelForm blackAndWhiteForm(KernelForm ceiling);
// Its AVX2 forms (x86/grayscale_avx2.cpp): the first pass over the first
// pixels (returns how many it did, with their lowest and highest grey),
// and the diffusion with `work` of bandWorkBytes(width) bytes.
PLV_TARGET_AVX2 std::size_t adjustGreysAvx2(uint8_t* image, std::size_t pixels, const uint8_t* adjust,
                                            uint8_t& lowest, uint8_t& highest);
std::size_t bandWorkBytes(int width);
PLV_TARGET_AVX2 void diffuseBandsAvx2(uint8_t* image, int width, int height, const uint8_t* stretch, uint8_t* work);

}  // namespace mono
}  // namespace plv

#endif  // PLVRASTER_MONO_GRAYSCALE_KERNELS_H
