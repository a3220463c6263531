// The lookup's AVX-512 form: sixty-four pixels a step through the level
// map held in registers. The 256 levels are split into their low and high
// bytes, each a table of four 64-byte registers; a byte permute across two
// registers reads 128 entries, and the index's top bit picks which half.
#include "lookup/lut_kernels.h"

#if PLV_X86_FORMS
#include <immintrin.h>

#include <cstddef>

#include "engine/avx512_intrinsics.h"

namespace plv {

namespace {

constexpr std::size_t kStep = 64;

// Where pixel k of a step sits among the 64 index bytes: the byte
// interleave of low and high level bytes that follows works within each
// 16-byte lane, so lane L holds pixels 8L..8L+7 then 32+8L..32+8L+7, and
// the two interleaves give pixels 0..31 and 32..63 in order.
int pixelAt(int position) {
    const int lane = position / 16, j = position % 16;
    return j < 8 ? 8 * lane + j : 32 + 8 * lane + (j - 8);
}

struct Steps {
    __m512i order;  // one byte a pixel: position -> the pixel's byte
    __m512i pickLow;   // three bytes a pixel: bytes 0..127 of the step
    __m512i pickHigh;  // bytes 64..191 of the step
    __mmask64 fromHigh;
};

PLV_TARGET_AVX512 Steps stepsOf() {
    alignas(64) uint8_t order[kStep], low[kStep], high[kStep];
    uint64_t fromHigh = 0;
    for (int q = 0; q < static_cast<int>(kStep); ++q) {
        const int k = pixelAt(q);
        order[q] = static_cast<uint8_t>(k);
        const int at = 3 * k;
        low[q] = static_cast<uint8_t>(at < 128 ? at : 0);
        high[q] = static_cast<uint8_t>(at >= 128 ? at - 64 : 0);
        if (at >= 128) fromHigh |= uint64_t{1} << q;
    }
    return {_mm512_load_si512(order), _mm512_load_si512(low), _mm512_load_si512(high),
            static_cast<__mmask64>(fromHigh)};
}

struct LevelBytes {
    __m512i low[4];
    __m512i high[4];
};

PLV_TARGET_AVX512 LevelBytes levelBytesOf(const int16_t* levels) {
    alignas(64) uint8_t low[kByteValues], high[kByteValues];
    for (int v = 0; v < kByteValues; ++v) {
        const uint16_t level = static_cast<uint16_t>(levels[v]);
        low[v] = static_cast<uint8_t>(level & 0xFFu);
        high[v] = static_cast<uint8_t>(level >> 8);
    }
    LevelBytes t;
    for (int r = 0; r < 4; ++r) {
        t.low[r] = _mm512_load_si512(low + 64 * r);
        t.high[r] = _mm512_load_si512(high + 64 * r);
    }
    return t;
}

PLV_TARGET_AVX512 PLV_KERNEL_INLINE __m512i tableBytes(const __m512i table[4], __m512i v, __mmask64 upper) {
    return _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(table[0], v, table[1]),
                                  _mm512_permutex2var_epi8(table[2], v, table[3]));
}

// The levels of 64 index bytes (in the step's order) to pixels 0..n-1.
PLV_TARGET_AVX512 PLV_KERNEL_INLINE void storeLevels(int16_t* out, __m512i v, const LevelBytes& t, std::size_t n) {
    const __mmask64 upper = _mm512_movepi8_mask(v);
    const __m512i low = tableBytes(t.low, v, upper);
    const __m512i high = tableBytes(t.high, v, upper);
    const __m512i first = _mm512_unpacklo_epi8(low, high);
    const __m512i second = _mm512_unpackhi_epi8(low, high);
    if (n == kStep) {
        _mm512_storeu_si512(out, first);
        _mm512_storeu_si512(out + 32, second);
    } else {
        const uint64_t mask = firstLanes(static_cast<std::ptrdiff_t>(n));
        _mm512_mask_storeu_epi16(out, static_cast<__mmask32>(mask), first);
        _mm512_mask_storeu_epi16(out + 32, static_cast<__mmask32>(mask >> 32), second);
    }
}

// The bytes of 64 three-byte pixels, read from the step's 192 bytes.
PLV_TARGET_AVX512 PLV_KERNEL_INLINE __m512i threeByteIndices(__m512i a, __m512i b, __m512i c, const Steps& s) {
    return _mm512_mask_blend_epi8(s.fromHigh, _mm512_permutex2var_epi8(a, s.pickLow, b),
                                  _mm512_permutex2var_epi8(b, s.pickHigh, c));
}

}  // namespace

// Every pixel: the byte of pixel i is src[i] or src[3 * i]; nothing past the
// last pixel's byte is read (the last step's loads and stores are masked).
PLV_TARGET_AVX512 std::size_t tableLevelsAvx512(const uint8_t* src, int16_t* plane, std::size_t pixels,
                                                bool onePerPixel, const int16_t* levels) {
    const LevelBytes t = levelBytesOf(levels);
    const Steps s = stepsOf();
    std::size_t i = 0;
    if (onePerPixel) {
        for (; i + kStep <= pixels; i += kStep)
            storeLevels(plane + i, _mm512_permutexvar_epi8(s.order, _mm512_loadu_si512(src + i)), t, kStep);
        if (i < pixels) {
            const std::size_t n = pixels - i;
            const __m512i v = _mm512_maskz_loadu_epi8(static_cast<__mmask64>(firstLanes(static_cast<std::ptrdiff_t>(n))),
                                                      src + i);
            storeLevels(plane + i, _mm512_permutexvar_epi8(s.order, v), t, n);
        }
        return pixels;
    }
    // The bytes of a step are 3k for k < 64, the last at 189; a full step
    // loads 192 bytes, so it runs while those stay within the pixels' bytes
    // (the last pixel's byte is src[3 * (pixels - 1)]): one pixel beyond
    // the step leaves room for them. The last steps load only those bytes.
    for (; i + kStep + 1 <= pixels; i += kStep) {
        const uint8_t* p = src + 3 * i;
        storeLevels(plane + i,
                    threeByteIndices(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64), _mm512_loadu_si512(p + 128), s),
                    t, kStep);
    }
    while (i < pixels) {
        const std::size_t n = pixels - i < kStep ? pixels - i : kStep;
        const uint8_t* p = src + 3 * i;
        const std::ptrdiff_t readable = static_cast<std::ptrdiff_t>(3 * (n - 1) + 1);
        __m512i bytes[3];
        loadPartialStep(p, readable, bytes);
        storeLevels(plane + i, threeByteIndices(bytes[0], bytes[1], bytes[2], s), t, n);
        i += n;
    }
    return pixels;
}

}  // namespace plv

#endif  // PLV_X86_FORMS
