// Bit sets of the mask analysis: one bit per pixel of a row or column.
#ifndef PLVRASTER_RESIN_MASK_BITS_H
#define PLVRASTER_RESIN_MASK_BITS_H

#include <cstdint>

namespace plv {

// The position of the lowest set bit of a non-zero word.
inline int lowestSetBit(uint64_t v) {
#if defined(__GNUC__)
    return __builtin_ctzll(v);
#else
    int n = 0;
    while ((v & 1) == 0) {
        v >>= 1;
        ++n;
    }
    return n;
#endif
}

}  // namespace plv

#endif  // PLVRASTER_RESIN_MASK_BITS_H
