// Bit sets of the mask analysis: one bit per pixel of a row or column.
#ifndef PLVRASTER_RESIN_MASK_BITS_H
#define PLVRASTER_RESIN_MASK_BITS_H

#include <cstdint>
#include <cstring>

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

#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kMaskLittleEndian = false;  // eight bytes in a word would run the other way
#else
constexpr bool kMaskLittleEndian = true;
#endif

// Bit 7 of every byte of the word that is not zero, the others clear
// (no byte's sum carries into the next).
inline uint64_t nonZeroBytes(uint64_t word) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return (((word & kLow7) + kLow7) | word) & ~kLow7;
}

// Calls visit(x) for every x in from .. to - 1 where the bytes of the
// words that `word(x)` forms (eight bytes from x) are not zero, or, past
// the last whole word, where `byte(x)` is not zero; in increasing order.
template <typename Word, typename Byte, typename Visit>
void forEachNonZeroByte(int from, int to, Word word, Byte byte, Visit visit) {
    int x = from;
    if (kMaskLittleEndian) {
        for (; x + 8 <= to; x += 8) {
            // Runs of zeros, as on most rows of a mask, 32 bytes a step.
            while (x + 32 <= to && (word(x) | word(x + 8) | word(x + 16) | word(x + 24)) == 0) x += 32;
            if (x + 8 > to) break;
            for (uint64_t marks = nonZeroBytes(word(x)); marks != 0; marks &= marks - 1)
                visit(x + lowestSetBit(marks) / 8);
        }
    }
    for (; x < to; ++x)
        if (byte(x) != 0) visit(x);
}

// The eight bytes at p as a word, in memory order.
inline uint64_t loadWord(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

}  // namespace plv

#endif  // PLVRASTER_RESIN_MASK_BITS_H
