// Wrinkle score and compensation. A large area that takes a heavy load of
// one dye wrinkles the ribbon; such cards get their darkest input bytes
// lifted before the colour lookups.
#include "pipeline/wrinkle.h"

#include <algorithm>
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "engine/kernel_form.h"

#if PLV_X86_FORMS
#include <immintrin.h>
#endif

namespace plv {

namespace {

constexpr int kBlockRowBytes = kWrinkleBlockSize * kWrinkleColourBytes;

}  // namespace

std::size_t wrinkleBlockMapBytes(int width, int height) {
    if (width < kWrinkleBlockSize || height < kWrinkleBlockSize) return 0;
    return static_cast<std::size_t>(width / kWrinkleBlockSize) * static_cast<std::size_t>(height / kWrinkleBlockSize) *
           kWrinkleColourBytes;
}

namespace {

// Dark bytes of one block, per colour byte, counted the plain way: per
// position of a block row, added over its 32 rows (at most 32, so a byte
// holds it), then the positions of each colour byte (period 3) added up.
void countDarkPortable(const uint8_t* block, std::size_t stride, uint8_t lastDark, int count[kWrinkleColourBytes]) {
    uint8_t dark[kBlockRowBytes] = {};
    for (int r = 0; r < kWrinkleBlockSize; ++r) {
        const uint8_t* row = block + static_cast<std::size_t>(r) * stride;
        for (int k = 0; k < kBlockRowBytes; ++k) dark[k] = static_cast<uint8_t>(dark[k] + (row[k] <= lastDark));
    }
    for (int c = 0; c < kWrinkleColourBytes; ++c) count[c] = 0;
    for (int k = 0; k < kBlockRowBytes; k += kWrinkleColourBytes) {
        count[0] += dark[k];
        count[1] += dark[k + 1];
        count[2] += dark[k + 2];
    }
}

#if PLV_X86_FORMS

// Masks of the bytes i of a vector with i mod 3 = r, one per r.
struct ColourSelect {
    alignas(32) uint8_t bytes[kWrinkleColourBytes][32];
};
constexpr ColourSelect makeColourSelect() {
    ColourSelect s{};
    for (int r = 0; r < kWrinkleColourBytes; ++r)
        for (int i = 0; i < 32; ++i) s.bytes[r][i] = i % kWrinkleColourBytes == r ? 0xFF : 0;
    return s;
}
constexpr ColourSelect kColourSelect = makeColourSelect();

// How far ahead of a block row the vector form asks for the image: two
// blocks (the 96 bytes of a block row span two cache lines at most).
constexpr std::uintptr_t kDarkPrefetchAhead = 2 * kBlockRowBytes;

// The same counts, a block row (96 bytes) in three vectors a step. The
// per-position counts stay at most 32; the three vectors' bytes of one
// colour byte add to at most 96 before the byte sums, still in a byte.
PLV_TARGET_AVX2 void countDarkAvx2(const uint8_t* block, std::size_t stride, uint8_t lastDark,
                                   int count[kWrinkleColourBytes]) {
    const __m256i last = _mm256_set1_epi8(static_cast<char>(lastDark));
    __m256i dark[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int r = 0; r < kWrinkleBlockSize; ++r) {
        const uint8_t* row = block + static_cast<std::size_t>(r) * stride;
        // The block two to the right, row by row: the 32 rows of a block are
        // 32 streams at once, more than the processor follows on its own.
        // A prefetch never faults, so the last blocks may ask past the card
        // (the address is formed as an integer).
        const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(row) + kDarkPrefetchAhead;
        _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
        for (int k = 0; k < 3; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32 * k));
            // v <= lastDark exactly where min(v, lastDark) is v: all ones,
            // that is -1, added by subtracting.
            dark[k] = _mm256_sub_epi8(dark[k], _mm256_cmpeq_epi8(_mm256_min_epu8(v, last), v));
        }
    }
    for (int c = 0; c < kWrinkleColourBytes; ++c) {
        // Byte i of vector k is colour byte (32k + i) mod 3, that is, since
        // 32 is 2 mod 3, byte c of the pixel where i mod 3 is (c + k) mod 3.
        __m256i sum = _mm256_setzero_si256();
        for (int k = 0; k < 3; ++k) {
            const uint8_t* select = kColourSelect.bytes[(c + k) % kWrinkleColourBytes];
            sum = _mm256_add_epi8(sum, _mm256_and_si256(dark[k], _mm256_load_si256(reinterpret_cast<const __m256i*>(select))));
        }
        const __m256i sums = _mm256_sad_epu8(sum, _mm256_setzero_si256());
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        count[c] = _mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half)));
    }
}

#endif

}  // namespace

KernelForm darkBlockMapsForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }

void darkBlockMaps(const uint8_t* image, int width, int height, int threshold, uint8_t* maps, KernelForm ceiling) {
    const std::size_t total = wrinkleBlockMapBytes(width, height);
    if (total == 0) return;
    if (threshold <= 0) {  // no byte lies below it
        std::memset(maps, 0, total);
        return;
    }
    const int blockColumns = width / kWrinkleBlockSize;
    const int blockRows = height / kWrinkleBlockSize;
    const std::size_t blocks = static_cast<std::size_t>(blockColumns) * blockRows;
    const std::size_t stride = static_cast<std::size_t>(width) * kWrinkleColourBytes;
    // A byte is dark when it is below the threshold, that is, at most this.
    const uint8_t lastDark = static_cast<uint8_t>(threshold > 255 ? 255 : threshold - 1);
    void (*countDark)(const uint8_t*, std::size_t, uint8_t, int*) = countDarkPortable;
#if PLV_X86_FORMS
    if (darkBlockMapsForm(ceiling) == KernelForm::Avx2) countDark = countDarkAvx2;
#else
    (void)ceiling;
#endif

    for (int by = 0; by < blockRows; ++by) {
        const uint8_t* blockTop = image + static_cast<std::size_t>(by) * kWrinkleBlockSize * stride;
        for (int bx = 0; bx < blockColumns; ++bx) {
            int count[kWrinkleColourBytes];
            countDark(blockTop + static_cast<std::size_t>(bx) * kBlockRowBytes, stride, lastDark, count);
            const std::size_t at = static_cast<std::size_t>(by) * blockColumns + bx;
            for (int c = 0; c < kWrinkleColourBytes; ++c)
                maps[c * blocks + at] = count[c] >= kWrinkleDarkPixels ? 1 : 0;
        }
    }
}

int largestDarkSquare(const uint8_t* map, int blockColumns, int blockRows) {
    const auto dark = [&](int bx, int by) { return map[static_cast<std::size_t>(by) * blockColumns + bx] != 0; };
    int best = 0;
    for (int by = 0; by + 1 < blockRows; ++by) {
        for (int bx = 0; bx + 1 < blockColumns; ++bx) {
            if (!dark(bx, by)) continue;
            // Grow the square by its new right column and bottom row while
            // they are dark; a square that reaches the last block row or
            // column stops there, counting the edge it has just checked.
            int s = 1;
            int side;
            for (;;) {
                bool all = true;
                for (int d = 0; d <= s && all; ++d) all = dark(bx + s, by + d) && dark(bx + d, by + s);
                if (!all) {
                    side = s;
                    break;
                }
                if (bx + s < blockColumns - 1 && by + s < blockRows - 1) {
                    ++s;
                    continue;
                }
                side = s + 1;
                break;
            }
            best = std::max(best, side);
        }
    }
    return best;
}

int wrinkleSquareSide(const uint8_t* image, int width, int height, int threshold, uint8_t* maps, int& bestBlocks,
                      KernelForm ceiling) {
    if (wrinkleBlockMapBytes(width, height) == 0) return bestBlocks * kWrinkleBlockSize;
    darkBlockMaps(image, width, height, threshold, maps, ceiling);
    const int blockColumns = width / kWrinkleBlockSize;
    const int blockRows = height / kWrinkleBlockSize;
    const std::size_t blocks = static_cast<std::size_t>(blockColumns) * blockRows;
    for (int c = 0; c < kWrinkleColourBytes; ++c)
        bestBlocks = std::max(bestBlocks, largestDarkSquare(maps + c * blocks, blockColumns, blockRows));
    return bestBlocks * kWrinkleBlockSize;
}

WrinkleValues wrinkleValuesFor(double score, double sizeThreshold, double appliedScale, double xFactor) {
    if (!(score > sizeThreshold)) return WrinkleValues{0.0f, 1.0f, 0.0f, 0.0f, 0.0f, false};
    // The floor and knee are worked out in double precision and kept as
    // floats; the coefficients are single-precision throughout, so that the
    // curve meets the identity at the knee exactly as the printer's does.
    const float floorLevel = static_cast<float>((1.0 - appliedScale) * 255.0 + 0.5);
    const float knee = static_cast<float>(xFactor * 2.0 * static_cast<double>(floorLevel));
    WrinkleValues v;
    v.coefA = floorLevel / (knee * knee);
    v.coefB = 1.0f - (floorLevel / knee) * 2.0f;
    v.coefC = floorLevel;
    v.knee = knee;
    v.floor = floorLevel;
    v.active = true;
    return v;
}

}  // namespace plv

double CNewRaster::wrinkleScore(const uint8_t* image) {
    // A missing block map is the caller's failure: it reaches the caller's
    // own catch-all.
    const std::size_t bytes = plv::wrinkleBlockMapBytes(cardWidth, cardHeight);
    plv::EngineBytes maps(*this, bytes, plv::OnNoMemory::Throw);
    int bestBlocks = 0;
    try {
        plv::wrinkleSquareSide(image, cardWidth, cardHeight, plv::truncToInt(WrinkleDarkThreshold), maps.get(),
                               bestBlocks, formCeiling());
    } catch (...) {
        trace("CNewRaster::wrinkleScore - Exception: %ld\n", plv::lastErrorCode());
    }
    return static_cast<double>(bestBlocks) * plv::kWrinkleBlockSize;
}

void CNewRaster::setWrinkleValues(double score) {
    const plv::WrinkleValues v =
        plv::wrinkleValuesFor(score, WrinkleSizeThreshold, WrinkleAppliedScale, WrinkleXfactor);
    wrinkleCoefA = v.coefA;
    wrinkleCoefB = v.coefB;
    wrinkleCoefC = v.coefC;
    wrinkleKnee = v.knee;
    wrinkleFloor = v.floor;
    wrinkleActive = v.active;
}
