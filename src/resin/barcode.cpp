// Barcode areas: bars of one height side by side (upright bars along a
// row, or lying bars down a column), followed bar by bar across light gaps.
// What is found is marked in the code mask and cleared from the bilevel
// plane, so that a later pass does not find it again.
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/kernel_form.h"
#include "resin/code_detect.h"
#include "resin/mask_bits.h"
#include "resin/resin_bands.h"

namespace plv {
namespace codes {

namespace {

// The plane seen in the axes of one pass: u runs from bar to bar, v along
// a bar. Upright bars: u = column, v = row. Lying bars: u = row, v = column.
template <bool kLying>
struct BarAxes {
    const uint8_t* plane;
    int W;
    int H;

    int uSize() const { return kLying ? H : W; }
    int vSize() const { return kLying ? W : H; }
    std::size_t index(int u, int v) const {
        return kLying ? static_cast<std::size_t>(u) * W + v : static_cast<std::size_t>(v) * W + u;
    }
    bool dark(int u, int v) const { return plane[index(u, v)] != 0; }
};

// The dark run along v through (u, v), the pixel itself not looked at.
template <bool kLying>
void barRun(const BarAxes<kLying>& a, int u, int v, int* low, int* high) {
    int lo = v;
    int hi = v;
    while (lo >= 1 && a.dark(u, lo - 1)) --lo;
    while (hi <= a.vSize() - 2 && a.dark(u, hi + 1)) ++hi;
    *low = lo;
    *high = hi;
}

// A bar is a run of adjacent lines (from u = first) whose dark runs through
// the probe all share one start and one end, longer than kMinBarSpan. A
// following line with a different dark run of its own spoils the bar.
template <bool kLying>
void measureBar(const BarAxes<kLying>& a, int probe, int first, int* count, int* span, int* low, int* high) {
    *count = 0;
    *span = 0;
    if (first >= a.uSize()) return;
    for (;;) {
        const int k = *count;
        int lo = 0;
        int hi = 0;
        barRun(a, first + k, probe, &lo, &hi);
        const int h = hi - lo;
        if (k >= 1 && h >= 1 && (lo != *low || hi != *high)) {
            *count = 0;
            *span = 0;
            return;
        }
        if (h > kMinBarSpan) {
            *count = k + 1;
            *span = h;
            *low = lo;
            *high = hi;
        }
        if (first + *count >= a.uSize() || h <= kMinBarSpan) return;
    }
}

inline int absDiff(int a, int b) { return a > b ? a - b : b - a; }

// A rectangle of the plane in columns and rows, inclusive; empty when
// left > right.
struct PlaneRect {
    int left = 0;
    int right = -1;
    int top = 0;
    int bottom = -1;
};

// Follows the barcode whose first bar starts at (u0, v0); marks and clears
// it when it has enough bars. Returns what it cleared.
template <bool kLying>
PlaneRect followBarcode(uint8_t* bilevel, uint8_t* codeMask, const BarAxes<kLying>& a, int u0, int v0,
                        BarRecord* bars) {
    int n = 0;
    int first = u0;
    int probe = v0;
    int low = v0;
    int high = v0;
    int minLow = 0;
    int maxHigh = 0;
    for (;;) {
        int count = 0;
        int span = 0;
        measureBar(a, probe, first, &count, &span, &low, &high);
        if (count < 1) break;
        if (static_cast<double>(span) / static_cast<double>(count) < kMinBarAspect) break;
        if (n > 0 && absDiff(low, minLow) > kBarEdgeTolerance && absDiff(high, maxHigh) > kBarEdgeTolerance) break;

        BarRecord& bar = bars[n++];
        bar.first = first;
        bar.last = first + count - 1;
        bar.low = low;
        bar.high = high;
        if (n == 1 || low < minLow) minLow = low;
        if (n == 1 || high > maxHigh) maxHigh = high;

        // The light gap after the bar, along the middle of the bar; the
        // line right after the bar (which ended it) is not looked at.
        probe = (low + high) / 2;
        const int from = first + count + 1;
        int g = 0;
        while (g < kBarGapLimit && from + g < a.uSize() && !a.dark(from + g, probe)) ++g;
        bar.gapEnd = first + count + g;
        first = first + count + g + 1;
        if (g == kBarGapLimit || n == kBarListCapacity) break;
    }
    if (n < kMinBarcodeBars) return PlaneRect{};

    // Every bar is marked with the gap that follows it, at its own extent.
    // Both planes only take fixed values here, so they are written a
    // plane row at a time whatever the axes: upright bars run down the
    // rows, and a column at a time would touch a cache line per pixel.
    const int uLimit = a.uSize() - 1;
    auto fill = [&](uint8_t* plane, int uFrom, int uTo, int vFrom, int vTo, uint8_t value) {
        if (uFrom > uTo || vFrom > vTo) return;
        const std::size_t W = static_cast<std::size_t>(a.W);
        if (kLying) {
            for (int u = uFrom; u <= uTo; ++u)
                std::memset(plane + a.index(u, vFrom), value, static_cast<std::size_t>(vTo - vFrom + 1));
        } else {
            for (int v = vFrom; v <= vTo; ++v)
                std::memset(plane + static_cast<std::size_t>(v) * W + static_cast<std::size_t>(uFrom), value,
                            static_cast<std::size_t>(uTo - uFrom + 1));
        }
    };
    for (int k = 0; k < n; ++k) {
        const int uEnd = k == n - 1 ? bars[k].last : bars[k].gapEnd;
        fill(codeMask, bars[k].first, uEnd < uLimit ? uEnd : uLimit, bars[k].low, bars[k].high, 1);
    }
    const int uFrom = bars[0].first < 0 ? 0 : bars[0].first;
    const int uTo = bars[n - 1].last > uLimit ? uLimit : bars[n - 1].last;
    const int vFrom = minLow < 0 ? 0 : minLow;
    const int vTo = maxHigh > a.vSize() - 1 ? a.vSize() - 1 : maxHigh;
    fill(bilevel, uFrom, uTo, vFrom, vTo, 0);
    return kLying ? PlaneRect{vFrom, vTo, uFrom, uTo} : PlaneRect{uFrom, uTo, vFrom, vTo};
}

inline bool isStartPixel(const uint8_t* p, int W) { return p[0] != 0 && p[-1] == 0 && p[-W] == 0 && p[-W - 1] == 0; }

// Start pixels: a dark pixel whose left, upper and upper-left neighbours
// are light, as the plane holds them when the scan reaches it (column by
// column, each column from the top). This form tests every pixel.
template <bool kLying>
void findBarcodesPlain(uint8_t* bilevel, uint8_t* codeMask, int W, int H, BarRecord* bars) {
    const BarAxes<kLying> a{bilevel, W, H};
    for (int x = 1; x <= W - 2; ++x) {
        for (int y = 1; y <= H - 2; ++y) {
            if (!isStartPixel(bilevel + static_cast<std::size_t>(y) * W + x, W)) continue;
            if (kLying)
                followBarcode(bilevel, codeMask, a, y, x, bars);
            else
                followBarcode(bilevel, codeMask, a, x, y, bars);
        }
    }
}

// The pixels that may be start pixels, one bit each: bit y % 64 of word
// (y / 64) x W + x stands for pixel (y, x), so that a band of 64 rows is
// gathered in one pass along its rows. It holds every start pixel of the
// plane as it was and every pixel just right of or below what has been
// cleared since (a cleared neighbour can make a start pixel, nothing else
// can); each is tested on the plane when the scan reaches it.
class StartCandidates {
public:
    StartCandidates(uint64_t* bits, const uint8_t* plane, int W, int H, KernelForm ceiling)
        : bits_(bits), bands_((H + 63) / 64), W_(W), H_(H) {
        std::memset(bits_, 0, startCandidateBytes(W, H));
#if PLV_X86_FORMS
        const bool wide = codeDetectForm(ceiling) == KernelForm::Avx2;
#else
        (void)ceiling;
#endif
        for (int y = 1; y <= H - 2; ++y) {
            const uint8_t* row = plane + static_cast<std::size_t>(y) * W;
            const uint8_t* up = row - W;
            uint64_t* band = bits_ + static_cast<std::size_t>(y / 64) * W;
            const uint64_t bit = uint64_t{1} << (y % 64);
            int x = 1;
#if PLV_X86_FORMS
            if (wide) x = markStartsAvx2(row, up, W, band, bit);
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // Eight pixels at a time: the top bit of each byte tells whether
            // that pixel is a start pixel; most words have none.
            for (; x + 8 <= W - 1; x += 8) {
                uint64_t start = nonZeroBytes(loadWord(row + x)) &
                                 ~(nonZeroBytes(loadWord(row + x - 1)) | nonZeroBytes(loadWord(up + x)) |
                                   nonZeroBytes(loadWord(up + x - 1)));
                for (; start != 0; start &= start - 1) band[x + lowestSetBit(start) / 8] |= bit;
            }
#endif
            for (; x <= W - 2; ++x)
                if (isStartPixel(row + x, W)) band[x] |= bit;
        }
    }

    // The first candidate of column x at row `from` or below, or H.
    int next(int x, int from) const {
        if (from >= H_) return H_;
        int band = from / 64;
        uint64_t v = bits_[static_cast<std::size_t>(band) * W_ + x] & (~uint64_t{0} << (from % 64));
        while (v == 0) {
            if (++band >= bands_) return H_;
            v = bits_[static_cast<std::size_t>(band) * W_ + x];
        }
        return band * 64 + lowestSetBit(v);
    }

    // The pixels that a cleared rectangle can make start pixels: those whose
    // left, upper or upper-left neighbour it cleared and which it did not
    // clear itself (a cleared pixel is light and stays light), that is the
    // column right of it and the row below it.
    void addAround(const PlaneRect& r) {
        const int bottom = r.bottom + 1 > H_ - 2 ? H_ - 2 : r.bottom + 1;
        const int right = r.right + 1 > W_ - 2 ? W_ - 2 : r.right + 1;
        if (r.right + 1 <= W_ - 2)
            for (int y = r.top < 1 ? 1 : r.top; y <= bottom; ++y)
                bits_[static_cast<std::size_t>(y / 64) * W_ + r.right + 1] |= uint64_t{1} << (y % 64);
        if (r.bottom + 1 <= H_ - 2) {
            uint64_t* band = bits_ + static_cast<std::size_t>((r.bottom + 1) / 64) * W_;
            for (int x = r.left < 1 ? 1 : r.left; x <= right; ++x) band[x] |= uint64_t{1} << ((r.bottom + 1) % 64);
        }
    }

private:
    uint64_t* bits_;
    int bands_;
    int W_;
    int H_;
};

// The same scan, visiting only the candidates.
template <bool kLying>
void findBarcodesFast(uint8_t* bilevel, uint8_t* codeMask, int W, int H, BarRecord* bars, StartCandidates& candidates) {
    const BarAxes<kLying> a{bilevel, W, H};
    for (int x = 1; x <= W - 2; ++x) {
        for (int y = candidates.next(x, 1); y <= H - 2; y = candidates.next(x, y + 1)) {
            if (!isStartPixel(bilevel + static_cast<std::size_t>(y) * W + x, W)) continue;
            const PlaneRect cleared =
                kLying ? followBarcode(bilevel, codeMask, a, y, x, bars) : followBarcode(bilevel, codeMask, a, x, y, bars);
            if (cleared.left <= cleared.right) candidates.addAround(cleared);
        }
    }
}

}  // namespace

void columnRun(const uint8_t* bilevel, int W, int H, int r, int c, int* top, int* bottom) {
    barRun(BarAxes<false>{bilevel, W, H}, c, r, top, bottom);
}

void rowRun(const uint8_t* bilevel, int W, int H, int r, int c, int* left, int* right) {
    barRun(BarAxes<true>{bilevel, W, H}, r, c, left, right);
}

void measureColumnBar(const uint8_t* bilevel, int W, int H, int r, int xs, int* count, int* height, int* top,
                      int* bottom) {
    measureBar(BarAxes<false>{bilevel, W, H}, r, xs, count, height, top, bottom);
}

void measureRowBar(const uint8_t* bilevel, int W, int H, int c, int ys, int* count, int* length, int* left,
                   int* right) {
    measureBar(BarAxes<true>{bilevel, W, H}, c, ys, count, length, left, right);
}

std::size_t startCandidateBytes(int W, int H) {
    return static_cast<std::size_t>(W) * static_cast<std::size_t>((H + 63) / 64) * sizeof(uint64_t);
}

namespace {

// One pass: by the candidates when given scratch for them, else testing
// every pixel.
template <bool kLying>
void findBarcodesOneWay(uint8_t* bilevel, uint8_t* codeMask, int W, int H, BarRecord* bars, uint64_t* candidates) {
    if (candidates) {
        StartCandidates set(candidates, bilevel, W, H, loadedFormCeiling());
        findBarcodesFast<kLying>(bilevel, codeMask, W, H, bars, set);
    } else {
        findBarcodesPlain<kLying>(bilevel, codeMask, W, H, bars);
    }
}

}  // namespace

void findUprightBarcodes(uint8_t* bilevel, uint8_t* codeMask, int W, int H, BarRecord* bars, uint64_t* candidates) {
    findBarcodesOneWay<false>(bilevel, codeMask, W, H, bars, candidates);
}

void findLyingBarcodes(uint8_t* bilevel, uint8_t* codeMask, int W, int H, BarRecord* bars, uint64_t* candidates) {
    findBarcodesOneWay<true>(bilevel, codeMask, W, H, bars, candidates);
}

void findBarcodes(uint8_t* bilevel, uint8_t* codeMask, int W, int H, BarRecord* bars, uint64_t* candidates,
                  KernelForm ceiling) {
    StartCandidates set(candidates, bilevel, W, H, ceiling);
    findBarcodesFast<false>(bilevel, codeMask, W, H, bars, set);
    findBarcodesFast<true>(bilevel, codeMask, W, H, bars, set);
}

KernelForm codeDetectForm(KernelForm ceiling) { return avx2OrPortable(ceiling); }
KernelForm bilevelForm(KernelForm ceiling) { return avx512OrAvx2OrPortable(ceiling); }

void makeBilevel(const uint8_t* image, bool greyInput, int W, int H, uint8_t* bilevel, KernelForm ceiling) {
    const std::size_t pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    // A byte is below 128 exactly when its top bit is clear.
    if (greyInput) {
        for (std::size_t i = 0; i < pixels; ++i) bilevel[i] = static_cast<uint8_t>((image[i] >> 7) ^ 1);
        return;
    }
    std::size_t i = 0;
#if PLV_X86_FORMS
    const KernelForm form = bilevelForm(ceiling);
    if (form == KernelForm::Avx512) {
        colourBilevelAvx512(image, pixels, bilevel);
        return;
    }
    if (form == KernelForm::Avx2) i = colourBilevelAvx2(image, pixels, bilevel);
#else
    (void)ceiling;
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight pixels at a time: the top bits of their 24 bytes gathered into
    // one word (bit b from byte b), then each pixel light when any of its
    // three bits is set.
    for (; i + 8 <= pixels; i += 8) {
        uint64_t light = 0;
        for (int k = 0; k < 3; ++k) {
            uint64_t word;
            std::memcpy(&word, image + 3 * i + 8 * k, 8);
            light |= (((word & 0x8080808080808080ULL) * 0x0002040810204081ULL) >> 56) << (8 * k);
        }
        light |= (light >> 1) | (light >> 2);
        uint64_t out = 0;
        for (int j = 0; j < 8; ++j) out |= (((light >> (3 * j)) & 1) ^ 1) << (8 * j);
        std::memcpy(bilevel + i, &out, 8);
    }
#endif
    for (; i < pixels; ++i) {
        const uint8_t* p = image + 3 * i;
        bilevel[i] = static_cast<uint8_t>(((p[0] | p[1] | p[2]) >> 7) ^ 1);
    }
}

}  // namespace codes
}  // namespace plv

// An allocation failure is thrown (false) to the caller's catch-all.
void CNewRaster::findCodeMask(const uint8_t* image, uint8_t greyInput, uint8_t* codeMask) {
    const int W = cardWidth;
    const int H = cardHeight;
    if (W <= 0 || H <= 0) return;
    const std::size_t pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    plv::EngineBytes bilevel(*this, pixels, plv::OnNoMemory::Throw);
    // The cleared mask and the bilevel plane in row bands side by side.
    plv::WorkerPool& pool = workers();
    const std::size_t row = static_cast<std::size_t>(W);
    const std::size_t bytes = greyInput ? 1 : 3;
    plv::forEachRowBand(pool, plv::resinBands(pool, H), H, [&](int, int begin, int end) {
        const std::size_t at = static_cast<std::size_t>(begin) * row;
        std::memset(codeMask + at, 0, static_cast<std::size_t>(end - begin) * row);
        plv::codes::makeBilevel(image + bytes * at, greyInput != 0, W, end - begin, bilevel.get() + at, formCeiling());
    });
    plv::EngineBytes bars(*this, sizeof(plv::codes::BarRecord) * plv::codes::kBarListCapacity,
                          plv::OnNoMemory::Throw);
    auto* list = reinterpret_cast<plv::codes::BarRecord*>(bars.get());

    plv::EngineBytes candidateBits(*this, plv::codes::startCandidateBytes(W, H), plv::OnNoMemory::Throw);
    auto* candidates = reinterpret_cast<uint64_t*>(candidateBits.get());

    plv::codes::findBarcodes(bilevel.get(), codeMask, W, H, list, candidates, formCeiling());
    plv::codes::findTwoDimensionalCodes(bilevel.get(), codeMask, W, H, formCeiling());
}

void CNewRaster::columnRun(const uint8_t* bilevel, int r, int c, int* top, int* bottom) {
    plv::codes::columnRun(bilevel, cardWidth, cardHeight, r, c, top, bottom);
}

void CNewRaster::rowRun(const uint8_t* bilevel, int r, int c, int* left, int* right) {
    plv::codes::rowRun(bilevel, cardWidth, cardHeight, r, c, left, right);
}

void CNewRaster::measureColumnBar(const uint8_t* bilevel, int r, int xs, int* count, int* height, int* top,
                                  int* bottom) {
    plv::codes::measureColumnBar(bilevel, cardWidth, cardHeight, r, xs, count, height, top, bottom);
}

void CNewRaster::measureRowBar(const uint8_t* bilevel, int c, int ys, int* count, int* length, int* left,
                               int* right) {
    plv::codes::measureRowBar(bilevel, cardWidth, cardHeight, c, ys, count, length, left, right);
}
