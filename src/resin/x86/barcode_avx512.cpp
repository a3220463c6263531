// The bilevel plane of a colour card in 512-bit registers: sixty-four
// pixels a step, the pixel dark where all three of its bytes are below 128.
#include <cstddef>
#include <cstdint>

#include "resin/code_detect.h"

#if PLV_X86_FORMS
#include <immintrin.h>

#include "engine/avx512_intrinsics.h"

namespace plv {
namespace codes {

namespace {

constexpr int kStep = 64;

// Byte permutes that take channel c of the step's 64 pixels out of its 192
// bytes: byte 3k + c from bytes 0..127 (`low`) or from bytes 64..191
// (`high`, for the pixels marked in `fromHigh`); the other lanes zeroed.
struct ChannelPicks {
    __m512i low[3];
    __m512i high[3];
    __mmask64 fromHigh[3];
};

PLV_TARGET_AVX512 ChannelPicks picksOf() {
    ChannelPicks picks;
    for (int c = 0; c < 3; ++c) {
        alignas(64) uint8_t low[kStep], high[kStep];
        uint64_t fromHigh = 0;
        for (int k = 0; k < kStep; ++k) {
            const int at = 3 * k + c;
            low[k] = static_cast<uint8_t>(at < 128 ? at : 0);
            high[k] = static_cast<uint8_t>(at >= 128 ? at - 64 : 0);
            if (at >= 128) fromHigh |= uint64_t{1} << k;
        }
        picks.low[c] = _mm512_load_si512(low);
        picks.high[c] = _mm512_load_si512(high);
        picks.fromHigh[c] = static_cast<__mmask64>(fromHigh);
    }
    return picks;
}

// 1 for each pixel whose three bytes have the top bit clear, else 0.
struct DarkOfStep {
    ChannelPicks s;
    PLV_TARGET_AVX512 PLV_KERNEL_INLINE __m512i operator()(__m512i a, __m512i b, __m512i c) const {
        __m512i part[6];
        for (int ch = 0; ch < 3; ++ch) {
            part[ch] = _mm512_maskz_permutex2var_epi8(static_cast<__mmask64>(~s.fromHigh[ch]), a, s.low[ch], b);
            part[3 + ch] = _mm512_maskz_permutex2var_epi8(s.fromHigh[ch], b, s.high[ch], c);
        }
        // 0xFE: the OR of the three operands.
        const __m512i light = _mm512_or_si512(_mm512_ternarylogic_epi32(part[0], part[1], part[2], 0xFE),
                                              _mm512_ternarylogic_epi32(part[3], part[4], part[5], 0xFE));
        return _mm512_maskz_mov_epi8(static_cast<__mmask64>(~_mm512_movepi8_mask(light)), _mm512_set1_epi8(1));
    }
};

}  // namespace

// Every pixel; the last step's loads and store are masked, so nothing past
// the pixels' bytes is read or written. Returns how many pixels it made.
PLV_TARGET_AVX512 std::size_t colourBilevelAvx512(const uint8_t* image, std::size_t pixels, uint8_t* bilevel) {
    threeBytePixelSteps(image, pixels, bilevel, DarkOfStep{picksOf()});
    return pixels;
}

}  // namespace codes
}  // namespace plv

#endif  // PLV_X86_FORMS
