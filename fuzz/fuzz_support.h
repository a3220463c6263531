// Helpers shared by the fuzz targets: reading values from the fuzzer's
// bytes and handing text to the engine as a file.
#ifndef PLVRASTER_FUZZ_SUPPORT_H
#define PLVRASTER_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel_form.h"

class CNewRaster;

namespace plvfuzz {

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint8_t byte();
    uint32_t u32();
    // Any double, NaN, infinities and huge values included, with a bias
    // towards the values that tuning files really hold.
    double value();
    std::size_t remaining() const { return size_ - pos_; }
    const uint8_t* rest() const { return data_ + pos_; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A file of the fuzzer process that holds `content` (rewritten each call),
// in a private folder that goes when the process ends.
std::string writeTemp(const char* tag, const uint8_t* data, std::size_t size);

// Fills every channel row and setting from the input.
void randomTuning(CNewRaster& engine, Input& in);

// Lookup files with linear entries, written once per process.
void linearLuts(CNewRaster& engine);

// A card of width x height pixels (bytesPerPixel 1 or 3), its bytes drawn
// from the input and repeated.
std::vector<uint8_t> randomCard(Input& in, int width, int height, int bytesPerPixel);

// Every ceiling of kernel forms that gives this processor another path,
// the portable one first: each input runs on each, and they must agree.
const std::vector<plv::KernelForm>& everyForm();

// Stops the run when two forms disagree: a fault for the fuzzer to keep.
void expectSameOnEveryForm(bool same);

}  // namespace plvfuzz

#endif  // PLVRASTER_FUZZ_SUPPORT_H
