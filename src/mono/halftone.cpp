// One-bit tools: an ordered-dither halftone of a 24-bit bitmap, and the
// expansion of one-bit bytes into one byte per pixel.
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/platform.h"
#include "mono/halftone_kernels.h"
#include "engine/kernel_form.h"

#if PLV_X86_FORMS
#include <immintrin.h>
#endif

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

namespace {

// A pixel's darkness is k = (100 x 255 - s) / 100 with s = 59 G + 30 R +
// 11 B, and k < t exactly when s > 25500 - 100 t: the comparison needs no
// division. The limits of row y, by x mod 8.
void rowLimits(int y, int limit[8]) {
    for (int b = 0; b < 8; ++b) limit[b] = 25500 - 100 * kHalftoneMatrix[b][y & 7];
}

// Pixels x0 .. width - 1 of one row, eight to a byte; x0 is a multiple of 8.
void ditherRowTail(const uint8_t* in, uint8_t* out, int x0, int width, const int limit[8]) {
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

#if PLV_X86_FORMS

// Vector form: 32 pixels (96 bytes) a step. Each 128-bit lane takes four
// pixels, shuffled to green, red, blue, 0 and weighed by 59, 30, 11, 0 in
// byte products (59 G + 30 R is at most 22695, so the 16-bit pair sums
// never saturate); the pairs' sum is s, at most 25500, exact in 16 bits.
// The integer sums are the plain form's, so the decisions are too.
//
// The eight four-pixel groups are placed so that after the sums and the
// pack, mask byte m holds pixel 8 (m / 8) + 7 - m mod 8: the byte signs
// gathered by movemask are then the output bytes, leftmost pixel in the
// high bit. A lane's group is read by one 16-byte load; the last group of
// the step (pixels 28..31) loads from 4 bytes earlier, so that no load
// reaches past the step's 96 bytes.
struct DitherShuffles {
    __m256i take[4];  // by register: which bytes of its two loads feed it
    __m256i weights;
};

// Pixel offsets of the groups in the low and high lanes of registers 0..3.
constexpr int kGroupLow[4] = {4, 0, 12, 8};
constexpr int kGroupHigh[4] = {20, 16, 28, 24};
constexpr int kLastGroup = 28;

// Where a group's 16-byte load starts, relative to its first pixel's byte.
constexpr int loadShift(int group) { return group == kLastGroup ? -4 : 0; }

PLV_TARGET_AVX2 DitherShuffles ditherShuffles() {
    DitherShuffles d;
    alignas(32) int8_t m[32];
    for (int r = 0; r < 4; ++r) {
        for (int lane = 0; lane < 2; ++lane) {
            const int shift = loadShift(lane ? kGroupHigh[r] : kGroupLow[r]);
            // Pixels of the group right to left, as the pack wants them.
            for (int i = 0; i < 4; ++i) {
                const int pixel = 3 - i;
                int8_t* o = m + 16 * lane + 4 * i;
                o[0] = static_cast<int8_t>(3 * pixel + 1 - shift);  // green
                o[1] = static_cast<int8_t>(3 * pixel + 2 - shift);  // red
                o[2] = static_cast<int8_t>(3 * pixel - shift);      // blue
                o[3] = -128;
            }
        }
        d.take[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
    }
    for (int i = 0; i < 32; i += 4) {
        m[i] = 59;
        m[i + 1] = 30;
        m[i + 2] = 11;
        m[i + 3] = 0;
    }
    d.weights = _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
    return d;
}

PLV_TARGET_AVX2 inline __m256i groupSums(const DitherShuffles& d, int r, const uint8_t* step) {
    const __m128i low = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(step + 3 * kGroupLow[r] + loadShift(kGroupLow[r])));
    const __m128i high = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(step + 3 * kGroupHigh[r] + loadShift(kGroupHigh[r])));
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, d.take[r]), d.weights);
}

PLV_TARGET_AVX2 void ditherRowsAvx2(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width,
                                    int rows) {
    const DitherShuffles d = ditherShuffles();
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = image + static_cast<std::size_t>(inStride) * y;
        uint8_t* out = output + static_cast<std::size_t>(outStride) * y;
        int limit[8];
        rowLimits(y, limit);
        // In the 16-bit sums, lane i is a pixel with x mod 8 = 7 - i mod 8.
        alignas(32) int16_t lanes[16];
        for (int i = 0; i < 16; ++i) lanes[i] = static_cast<int16_t>(limit[7 - i % 8]);
        const __m256i limits = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const uint8_t* step = in + 3 * static_cast<std::size_t>(x);
            const __m256i s01 = _mm256_hadd_epi16(groupSums(d, 0, step), groupSums(d, 1, step));
            const __m256i s23 = _mm256_hadd_epi16(groupSums(d, 2, step), groupSums(d, 3, step));
            const __m256i white =
                _mm256_packs_epi16(_mm256_cmpgt_epi16(s01, limits), _mm256_cmpgt_epi16(s23, limits));
            const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(white));
            // Byte j of the word is pixels 8j .. 8j + 7, stored in memory order.
            const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                      static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
            std::memcpy(out + x / 8, bytes, 4);
        }
        ditherRowTail(in, out, x, width, limit);
    }
}

#endif  // PLV_X86_FORMS

}  // namespace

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
