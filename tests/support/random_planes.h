// Random planes for holding a fast plane step to its plain form: several
// kinds of content, the extremes of the 16-bit range included, from a
// seeded generator so that a failure repeats.
#ifndef PLVRASTER_TESTS_SUPPORT_RANDOM_PLANES_H
#define PLVRASTER_TESTS_SUPPORT_RANDOM_PLANES_H

#include <cstdint>
#include <random>
#include <vector>

#include "resin/resin_planes.h"
#include "support/kernel_forms.h"

namespace plvtest {

// The forms of the fast resin steps this machine runs: the portable one
// and, where the processor has them, the 256-bit copies.
inline std::vector<plv::KernelForm> resinKernelForms() { return kernelForms(plv::resinPlaneForm); }

enum class PlaneKind {
    kAnyValue,   // the whole signed 16-bit range
    kInk,        // 0 .. 16383
    kSparse,     // mostly 0, some full black and some random ink
    kPlateaus,   // blocks of one value, as flat card areas give
    kExtremes,   // only -32768, -1, 0, 1, 16320, 16383 and 32767
};
constexpr PlaneKind kAllPlaneKinds[] = {PlaneKind::kAnyValue, PlaneKind::kInk, PlaneKind::kSparse,
                                        PlaneKind::kPlateaus, PlaneKind::kExtremes};

inline std::vector<int16_t> randomPlane(std::mt19937& rng, int width, int height, PlaneKind kind) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<int16_t> plane(count);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::uniform_int_distribution<int> ink(0, 16383);
    std::uniform_int_distribution<int> percent(0, 99);
    static const int16_t extremes[] = {-32768, -1, 0, 1, 16320, 16383, 32767};
    const int block = 1 + static_cast<int>(rng() % 9);
    std::vector<int16_t> blockValues(count / static_cast<std::size_t>(block) + 2);
    for (int16_t& v : blockValues) v = static_cast<int16_t>(percent(rng) < 40 ? 0 : ink(rng));
    for (std::size_t i = 0; i < count; ++i) {
        switch (kind) {
            case PlaneKind::kAnyValue: plane[i] = static_cast<int16_t>(any(rng)); break;
            case PlaneKind::kInk: plane[i] = static_cast<int16_t>(ink(rng)); break;
            case PlaneKind::kSparse: {
                const int p = percent(rng);
                plane[i] = static_cast<int16_t>(p < 80 ? 0 : (p < 92 ? 16320 : ink(rng)));
                break;
            }
            case PlaneKind::kPlateaus: {
                const std::size_t x = i % static_cast<std::size_t>(width);
                const std::size_t y = i / static_cast<std::size_t>(width);
                plane[i] = blockValues[((y / block) * 7 + x / block) % blockValues.size()];
                break;
            }
            case PlaneKind::kExtremes: plane[i] = extremes[rng() % 7]; break;
        }
    }
    return plane;
}

// Bytes that are `hot` (non-zero, mostly 1, sometimes another non-zero
// value) with the given chance in percent, in runs as shapes give them.
inline std::vector<uint8_t> randomMask(std::mt19937& rng, std::size_t count, int percentSet) {
    std::vector<uint8_t> mask(count, 0);
    std::uniform_int_distribution<int> percent(0, 99);
    std::size_t i = 0;
    while (i < count) {
        const std::size_t run = 1 + rng() % 12;
        const bool set = percent(rng) < percentSet;
        for (std::size_t k = 0; k < run && i < count; ++k, ++i)
            mask[i] = set ? static_cast<uint8_t>(percent(rng) < 90 ? 1 : 1 + rng() % 255) : 0;
    }
    return mask;
}

}  // namespace plvtest

#endif  // PLVRASTER_TESTS_SUPPORT_RANDOM_PLANES_H
