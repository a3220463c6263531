// The black-and-white conversion's AVX2 forms: the first pass (grey,
// brightness and contrast) 32 pixels a step, and the error diffusion in
// bands of 32 rows, one row to a byte lane, each a few pixels behind the
// one above, with the portable form's sums and saturations.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/numeric.h"
#include "mono/grayscale_kernels.h"

#if PLV_X86_FORMS
#include <immintrin.h>

namespace plv {
namespace mono {

namespace {
// A table of 256 bytes as sixteen rows of sixteen, each row in both halves
// of a vector.
struct ByteTableAvx2 {
    __m256i row[16];
};

PLV_TARGET_AVX2 inline void loadByteTable(const uint8_t* table, ByteTableAvx2& t) {
    for (int h = 0; h < 16; ++h)
        t.row[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
}

// table[x] for 32 bytes: the low four bits pick the entry in every row, the
// high four bits the row, one bit at a time (each moved to the sign, which
// the blend reads).
PLV_TARGET_AVX2 inline __m256i lookupBytes(const ByteTableAvx2& t, __m256i x) {
    const __m256i entry = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
    __m256i pick[8];
    const __m256i bit4 = _mm256_slli_epi16(x, 3);
    for (int k = 0; k < 8; ++k)
        pick[k] = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.row[2 * k], entry),
                                     _mm256_shuffle_epi8(t.row[2 * k + 1], entry), bit4);
    const __m256i bit5 = _mm256_slli_epi16(x, 2);
    for (int k = 0; k < 4; ++k) pick[k] = _mm256_blendv_epi8(pick[2 * k], pick[2 * k + 1], bit5);
    const __m256i bit6 = _mm256_slli_epi16(x, 1);
    for (int k = 0; k < 2; ++k) pick[k] = _mm256_blendv_epi8(pick[2 * k], pick[2 * k + 1], bit6);
    return _mm256_blendv_epi8(pick[0], pick[1], x);
}

// Shuffles that take byte `channel` of sixteen pixels out of their 48
// bytes (three loads of 16), and that spread sixteen bytes to the first
// byte of sixteen pixels with zeros between.
struct PixelShuffles {
    __m128i take[3][3];  // [channel][load]
    __m128i spread[3];   // [store]
};

inline PixelShuffles pixelShuffles() {
    PixelShuffles s;
    alignas(16) int8_t m[16];
    for (int channel = 0; channel < 3; ++channel)
        for (int load = 0; load < 3; ++load) {
            for (int i = 0; i < 16; ++i) {
                const int at = 3 * i + channel - 16 * load;
                m[i] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -128);
            }
            s.take[channel][load] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
        }
    for (int store = 0; store < 3; ++store) {
        for (int i = 0; i < 16; ++i) {
            const int at = 16 * store + i;
            m[i] = static_cast<int8_t>(at % 3 == 0 ? at / 3 : -128);
        }
        s.spread[store] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    }
    return s;
}

PLV_TARGET_AVX2 inline __m128i channelBytes(const PixelShuffles& s, int channel, __m128i a, __m128i b, __m128i c) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, s.take[channel][0]), _mm_shuffle_epi8(b, s.take[channel][1])),
                        _mm_shuffle_epi8(c, s.take[channel][2]));
}

// The luma of four pixels, with the plain form's double-precision products
// and sums in the same order (IEEE operations, lane by lane), truncated.
PLV_TARGET_AVX2 inline __m128i lumaOfFour(__m128i r, __m128i g, __m128i b) {
    const __m256d red = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(r));
    const __m256d green = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(g));
    const __m256d blue = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(b));
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(green, _mm256_set1_pd(0.587)),
                                                    _mm256_mul_pd(red, _mm256_set1_pd(0.299))),
                                      _mm256_mul_pd(blue, _mm256_set1_pd(0.114)));
    return _mm256_cvttpd_epi32(sum);
}

// The luma of sixteen pixels (48 bytes at p) as sixteen bytes.
PLV_TARGET_AVX2 inline __m128i lumaOfSixteen(const PixelShuffles& s, const uint8_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i r = channelBytes(s, 0, a, b, c), g = channelBytes(s, 1, a, b, c), bl = channelBytes(s, 2, a, b, c);
    const __m128i l0 = lumaOfFour(r, g, bl);
    const __m128i l1 = lumaOfFour(_mm_srli_si128(r, 4), _mm_srli_si128(g, 4), _mm_srli_si128(bl, 4));
    const __m128i l2 = lumaOfFour(_mm_srli_si128(r, 8), _mm_srli_si128(g, 8), _mm_srli_si128(bl, 8));
    const __m128i l3 = lumaOfFour(_mm_srli_si128(r, 12), _mm_srli_si128(g, 12), _mm_srli_si128(bl, 12));
    // Every luma is 0 .. 255: the packs keep it.
    return _mm_packus_epi16(_mm_packs_epi32(l0, l1), _mm_packs_epi32(l2, l3));
}

PLV_TARGET_AVX2 inline void storeGreyPixels(const PixelShuffles& s, uint8_t* p, __m128i grey) {
    for (int k = 0; k < 3; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * k), _mm_shuffle_epi8(grey, s.spread[k]));
}

}  // namespace

// The first pass over the first pixels, 32 at a time; returns how many it
// did, with their lowest and highest grey.
PLV_TARGET_AVX2 std::size_t adjustGreysAvx2(uint8_t* image, std::size_t pixels, const uint8_t* adjust, uint8_t& lowest,
                                            uint8_t& highest) {
    const PixelShuffles s = pixelShuffles();
    ByteTableAvx2 table;
    loadByteTable(adjust, table);
    __m256i low = _mm256_set1_epi8(-1), high = _mm256_setzero_si256();
    const std::size_t end = pixels - pixels % 32;
    for (std::size_t i = 0; i < end; i += 32) {
        uint8_t* p = image + 3 * i;
        const __m256i luma = _mm256_set_m128i(lumaOfSixteen(s, p + 48), lumaOfSixteen(s, p));
        const __m256i g = lookupBytes(table, luma);
        low = _mm256_min_epu8(low, g);
        high = _mm256_max_epu8(high, g);
        storeGreyPixels(s, p, _mm256_castsi256_si128(g));
        storeGreyPixels(s, p + 48, _mm256_extracti128_si256(g, 1));
    }
    alignas(32) uint8_t lows[32], highs[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
    for (int k = 0; k < 32; ++k) {
        if (lows[k] < lowest) lowest = lows[k];
        if (highs[k] > highest) highest = highs[k];
    }
    return end;
}

namespace {

// Vector form: a band of 32 rows diffuses together, one row in each byte
// lane, each row kBandLag pixels behind the one above, so that one step
// decides 32 pixels. The sums of what arrives at a pixel saturate at 255
// in their bytes, which is the clamp of the plain steps (the sums only
// grow). A row hands the row below the sum for a pixel once it has decided
// the pixel two to the right of it; with a lag of 4 that sum is needed two
// steps later, which keeps the move of the sums one lane down off the
// chain from one step to the next.
constexpr int kBandRows = 32;
constexpr int kBandLag = 4;
constexpr int kBelowLead = 2;    // the row below's sum is complete this far behind
constexpr int kChunkSteps = 32;  // steps gathered at a time: a square of 32 x 32 bytes
constexpr int kSumPad = 16;      // bytes before and after a row of sums that lane loads may touch
constexpr int kSumTail = 64;
// A band's rows are gathered from row buffers with room before the first
// column for the lag of the last row, and after the last for the steps that
// finish the band.
constexpr int kRowFront = 128;
constexpr int kRowBack = 192;

// Steps of a band, a whole number of gathered squares.
int bandSteps(int width) {
    const int steps = width + kBandLag * (kBandRows - 1) + kBelowLead;
    return (steps + kChunkSteps - 1) / kChunkSteps * kChunkSteps;
}
std::size_t bandSumBytes(int width) { return static_cast<std::size_t>(bandSteps(width)) + kSumPad + kSumTail; }
std::size_t bandRowBytes(int width) { return static_cast<std::size_t>(width) + kRowFront + kRowBack; }

}  // namespace

// Working bytes of the vector form: four rows of sums and three planes of
// a band's rows (greys, flags, decisions).
std::size_t bandWorkBytes(int width) { return 4 * bandSumBytes(width) + 3 * kBandRows * bandRowBytes(width); }

// The sums a band's rows hand down, one lane further (row j's go to row
// j + 1); the first row takes the sum at `top` that the band above left.
PLV_TARGET_AVX2 inline __m256i moveDown(__m256i sums, const uint8_t* top) {
    const __m256i carry =
        _mm256_permute2x128_si256(sums, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top - 15)), 0x02);
    return _mm256_alignr_epi8(sums, carry, 15);
}

namespace {

// One round of a square's turning over: rows 2k and 2k + 1 interleaved by
// elements of `Bytes`, the low halves to row k and the high to k + 8.
template <int Bytes>
PLV_TARGET_AVX2 inline void interleavePairs(const __m256i* x, __m256i* y) {
    for (int k = 0; k < 8; ++k) {
        const __m256i a = x[2 * k], b = x[2 * k + 1];
        if constexpr (Bytes == 1) {
            y[k] = _mm256_unpacklo_epi8(a, b), y[k + 8] = _mm256_unpackhi_epi8(a, b);
        } else if constexpr (Bytes == 2) {
            y[k] = _mm256_unpacklo_epi16(a, b), y[k + 8] = _mm256_unpackhi_epi16(a, b);
        } else if constexpr (Bytes == 4) {
            y[k] = _mm256_unpacklo_epi32(a, b), y[k + 8] = _mm256_unpackhi_epi32(a, b);
        } else {
            y[k] = _mm256_unpacklo_epi64(a, b), y[k + 8] = _mm256_unpackhi_epi64(a, b);
        }
    }
}

// A square of 32 x 32 bytes turned over: byte k of row m (32 bytes at
// from + m x fromStride) becomes byte m of row k (at to + k x toStride).
// Four rounds of interleaving take each half of sixteen rows to its columns
// (in bit-reversed order); the halves are then paired.
PLV_TARGET_AVX2 inline void transposeSquare(const uint8_t* from, std::ptrdiff_t fromStride, uint8_t* to,
                                            std::ptrdiff_t toStride) {
    __m256i half[2][16];
    for (int h = 0; h < 2; ++h) {
        __m256i* x = half[h];
        for (int m = 0; m < 16; ++m)
            x[m] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + (16 * h + m) * fromStride));
        __m256i y[16];
        interleavePairs<1>(x, y);
        interleavePairs<2>(y, x);
        interleavePairs<4>(x, y);
        interleavePairs<8>(y, x);
    }
    // half[h][m] holds column r(m) of its sixteen rows in the low lane and
    // column 16 + r(m) in the high lane, r reversing four bits.
    for (int m = 0; m < 16; ++m) {
        const int k = ((m & 1) << 3) | ((m & 2) << 1) | ((m & 4) >> 1) | ((m & 8) >> 3);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k * toStride),
                            _mm256_permute2x128_si256(half[0][m], half[1][m], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + (16 + k) * toStride),
                            _mm256_permute2x128_si256(half[0][m], half[1][m], 0x31));
    }
}

constexpr uint8_t kNoPixel = 1;
constexpr uint8_t kLighterNext = 0xFF;

// Byte 0 of 16 pixels (48 bytes at p), and of 32 pixels.
PLV_TARGET_AVX2 inline __m128i firstBytes16(const PixelShuffles& s, const uint8_t* p) {
    return channelBytes(s, 0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
}

PLV_TARGET_AVX2 inline __m256i firstBytes(const PixelShuffles& s, const uint8_t* p) {
    return _mm256_set_m128i(firstBytes16(s, p + 48), firstBytes16(s, p));
}

// One image row into a band's row buffers: the stretched grey of each pixel
// and its flag (kLighterNext before a pixel lighter by more than 64 in the
// first pass, else 0). The room around the row holds grey 255 and kNoPixel.
PLV_TARGET_AVX2 void gatherRow(const uint8_t* row, int width, const ByteTableAvx2& stretchRows, const uint8_t* stretch,
                               const PixelShuffles& s, uint8_t* grey, uint8_t* flag) {
    const __m256i beyond = _mm256_set1_epi8(65);
    int c = 0;
    // The next pixel's bytes are read too: whole steps while it is inside.
    for (; c + 33 <= width; c += 32) {
        const uint8_t* p = row + 3 * static_cast<std::size_t>(c);
        const __m256i v = lookupBytes(stretchRows, firstBytes(s, p));
        const __m256i d = _mm256_subs_epu8(firstBytes(s, p + 3), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey + c), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(flag + c), _mm256_cmpeq_epi8(_mm256_max_epu8(d, beyond), d));
    }
    for (; c < width; ++c) {
        const int v = stretch[row[3 * static_cast<std::size_t>(c)]];
        grey[c] = static_cast<uint8_t>(v);
        flag[c] = c + 1 < width && row[3 * static_cast<std::size_t>(c) + 3] > v + 64 ? kLighterNext : 0;
    }
}

}  // namespace

// `work` holds bandWorkBytes(width) bytes.
PLV_TARGET_AVX2 void diffuseBandsAvx2(uint8_t* image, int width, int height, const uint8_t* stretch, uint8_t* work) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const int steps = bandSteps(width);
    const std::size_t sumBytes = bandSumBytes(width);
    std::memset(work, 0, 4 * sumBytes);
    uint8_t* fromAbove[2] = {work + kSumPad, work + sumBytes + kSumPad};
    uint8_t* forBelow[2] = {work + 2 * sumBytes + kSumPad, work + 3 * sumBytes + kSumPad};
    // The band's rows, row j at j x stride from the start of a plane, its
    // column c at kRowFront + c. Gathered with a stride 4 short, the rows of
    // a square lie each 4 pixels behind the one above.
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(bandRowBytes(width));
    uint8_t* const greyRows = work + 4 * sumBytes;
    uint8_t* const flagRows = greyRows + kBandRows * stride;
    uint8_t* const decidedRows = flagRows + kBandRows * stride;
    const std::ptrdiff_t skewed = stride - kBandLag;

    const PixelShuffles shuffles = pixelShuffles();
    ByteTableAvx2 stretchRows;
    loadByteTable(stretch, stretchRows);

    // Per step and lane: the stretched grey and the flag (kNoPixel where a
    // lane has no pixel: before its row starts, after it ends, below the
    // image); what each lane decided; the sums each lane hands down.
    alignas(32) uint8_t grey[kChunkSteps * kBandRows];
    alignas(32) uint8_t flag[kChunkSteps * kBandRows];
    alignas(32) uint8_t decided[kChunkSteps * kBandRows];
    alignas(32) uint8_t handed[2][kChunkSteps * kBandRows];

    const __m256i zero = _mm256_setzero_si256();
    const __m256i allOnes = _mm256_set1_epi8(-1);
    const __m256i noPixel = _mm256_set1_epi8(kNoPixel);
    const __m256i firstWhite = _mm256_set1_epi8(static_cast<char>(249));
    const __m256i lastBlack = _mm256_set1_epi8(6);
    // (w x e) / 32 for w = 8, 4, 2 is e shifted right by 2, 3, 4; the same
    // masks are the shares of 255 that a black dot adds.
    const __m256i low6 = _mm256_set1_epi8(0x3F), low5 = _mm256_set1_epi8(0x1F), low4 = _mm256_set1_epi8(0x0F);

    for (int y0 = 0; y0 < height; y0 += kBandRows) {
        const int rows = height - y0 < kBandRows ? height - y0 : kBandRows;
        const bool bandBelow = y0 + kBandRows < height;
        std::memset(greyRows, 255, static_cast<std::size_t>(kBandRows * stride));
        std::memset(flagRows, kNoPixel, static_cast<std::size_t>(kBandRows * stride));
        for (int j = 0; j < rows; ++j)
            gatherRow(image + rowBytes * static_cast<std::size_t>(y0 + j), width, stretchRows, stretch, shuffles,
                      greyRows + j * stride + kRowFront, flagRows + j * stride + kRowFront);
        // Sums of this row for its next pixel (r) and the one after (q);
        // sums for the row below, pending for the pixels from two to the
        // left to one to the right of the current one (a[0] .. a[3]); sums
        // from the row above for this step and the next (b, bNext). The
        // first of each pair is towards white, the second towards black.
        __m256i r1 = zero, r2 = zero, q1 = zero, q2 = zero;
        __m256i a1[4] = {zero, zero, zero, zero}, a2[4] = {zero, zero, zero, zero};
        __m256i b1 = moveDown(zero, fromAbove[0]), b2 = moveDown(zero, fromAbove[1]);
        __m256i b1Next = moveDown(zero, fromAbove[0] + 1), b2Next = moveDown(zero, fromAbove[1] + 1);
        for (int t0 = 0; t0 < steps; t0 += kChunkSteps) {
            transposeSquare(greyRows + kRowFront + t0, skewed, grey, kBandRows);
            transposeSquare(flagRows + kRowFront + t0, skewed, flag, kBandRows);
            for (int i = 0; i < kChunkSteps; ++i) {
                const std::size_t at = static_cast<std::size_t>(i) * kBandRows;
                const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(grey + at));
                const __m256i f = _mm256_load_si256(reinterpret_cast<const __m256i*>(flag + at));
                // Greys above 248 print white and below 7 black whatever the
                // error, and so does a pixel before a much lighter one; a
                // missing pixel has grey 255 and prints white.
                const __m256i forcedWhite = _mm256_cmpeq_epi8(_mm256_max_epu8(v, firstWhite), v);
                const __m256i forced =
                    _mm256_or_si256(_mm256_or_si256(forcedWhite, _mm256_cmpeq_epi8(_mm256_min_epu8(v, lastBlack), v)), f);
                const __m256i missing = _mm256_cmpeq_epi8(f, noPixel);

                const __m256i s1 = _mm256_adds_epu8(r1, b1), s2 = _mm256_adds_epu8(r2, b2);
                // clamp(v + s1 - s2): one of the two differences is zero.
                const __m256i ideal =
                    _mm256_subs_epu8(_mm256_adds_epu8(v, _mm256_subs_epu8(s1, s2)), _mm256_subs_epu8(s2, s1));
                // The sign of `how` is the decision: the ideal value's top bit
                // (above 127) or the forced one.
                const __m256i how = _mm256_blendv_epi8(ideal, forcedWhite, forced);
                const __m256i white = _mm256_cmpgt_epi8(zero, how);
                const __m256i black = _mm256_cmpgt_epi8(how, allOnes);
                // The error spread: 255 - ideal after white, ideal after black
                // (and 255 more), nothing from a missing pixel.
                const __m256i e = _mm256_andnot_si256(missing, _mm256_xor_si256(ideal, white));
                const __m256i e8 = _mm256_and_si256(_mm256_srli_epi16(e, 2), low6);
                const __m256i e4 = _mm256_and_si256(_mm256_srli_epi16(e, 3), low5);
                const __m256i e2 = _mm256_and_si256(_mm256_srli_epi16(e, 4), low4);
                const __m256i k8 = _mm256_and_si256(_mm256_add_epi8(e8, low6), black);
                const __m256i k4 = _mm256_and_si256(_mm256_add_epi8(e4, low5), black);
                const __m256i k2 = _mm256_and_si256(_mm256_add_epi8(e2, low4), black);
                const __m256i w8 = _mm256_and_si256(e8, white);
                const __m256i w4 = _mm256_and_si256(e4, white);
                const __m256i w2 = _mm256_and_si256(e2, white);
                _mm256_store_si256(reinterpret_cast<__m256i*>(decided + at), white);

                // This row's next pixel: after a black dot its error towards
                // white reads 255 whatever else arrives.
                r1 = _mm256_or_si256(black, q1);
                q1 = k4;
                r2 = _mm256_adds_epu8(w8, q2);
                q2 = w4;
                // The row below: 2, 4, 8, 4, 2 from two to the left to two to
                // the right; the sum two to the left is complete.
                const __m256i done1 = _mm256_adds_epu8(a1[0], k2);
                a1[0] = _mm256_adds_epu8(a1[1], k4);
                a1[1] = _mm256_adds_epu8(a1[2], k8);
                a1[2] = _mm256_adds_epu8(a1[3], k4);
                a1[3] = k2;
                const __m256i done2 = _mm256_adds_epu8(a2[0], w2);
                a2[0] = _mm256_adds_epu8(a2[1], w4);
                a2[1] = _mm256_adds_epu8(a2[2], w8);
                a2[2] = _mm256_adds_epu8(a2[3], w4);
                a2[3] = w2;
                _mm256_store_si256(reinterpret_cast<__m256i*>(handed[0] + at), done1);
                _mm256_store_si256(reinterpret_cast<__m256i*>(handed[1] + at), done2);
                const int t = t0 + i;
                b1 = b1Next;
                b2 = b2Next;
                b1Next = moveDown(done1, fromAbove[0] + t + kBelowLead);
                b2Next = moveDown(done2, fromAbove[1] + t + kBelowLead);
            }
            transposeSquare(decided, kBandRows, decidedRows + kRowFront + t0, skewed);
            if (bandBelow) {
                // The last row's sums for the first row of the next band.
                constexpr int lastLane = kBandRows - 1;
                for (int i = 0; i < kChunkSteps; ++i) {
                    const int c = t0 + i - (kBandLag * lastLane + kBelowLead);
                    if (c < 0 || c >= width) continue;
                    const std::size_t at = static_cast<std::size_t>(i) * kBandRows + lastLane;
                    forBelow[0][c] = handed[0][at];
                    forBelow[1][c] = handed[1][at];
                }
            }
        }
        // The decisions into the band's pixels, with zeros in bytes 1 and 2.
        for (int j = 0; j < rows; ++j) {
            uint8_t* row = image + rowBytes * static_cast<std::size_t>(y0 + j);
            const uint8_t* out = decidedRows + j * stride + kRowFront;
            int c = 0;
            for (; c + 16 <= width; c += 16)
                storeGreyPixels(shuffles, row + 3 * static_cast<std::size_t>(c),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + c)));
            for (; c < width; ++c) row[3 * static_cast<std::size_t>(c)] = out[c];
        }
        std::swap(fromAbove[0], forBelow[0]);
        std::swap(fromAbove[1], forBelow[1]);
    }
}


}  // namespace mono
}  // namespace plv

#endif  // PLV_X86_FORMS
