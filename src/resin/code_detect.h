// Finding machine-readable codes on a bilevel plane (1 = dark, 0 = light;
// the fast forms read any byte other than 0 as 1, the plain texture score
// compares bytes as they are, so the two agree on planes of 0 and 1):
// barcodes with upright or lying bars, and square two-dimensional codes.
// Plain functions over a W x H plane (row stride W); the engine methods of
// the same names call them with the card size.
#ifndef PLVRASTER_RESIN_CODE_DETECT_H
#define PLVRASTER_RESIN_CODE_DETECT_H

#include <cstddef>
#include <cstdint>

#include "engine/CNewRaster.h"
#include "engine/kernel_form.h"

namespace plv {
namespace codes {

// ---- Barcodes
// A bar is dark over more than this many pixels past its first one
// (bottom - top above 30) ...
constexpr int kMinBarSpan = 30;
// ... and at least 3.5 times as long as it is wide.
constexpr double kMinBarAspect = 3.5;
// A bar's ends may stray this far from the ends of the bars before it.
constexpr int kBarEdgeTolerance = 1;
// A light gap this long ends a barcode.
constexpr int kBarGapLimit = 50;
// A barcode has at least this many bars.
constexpr int kMinBarcodeBars = 11;
// Bars followed per barcode at most; a barcode that reaches it ends there.
constexpr int kBarListCapacity = 1000;

// One accepted bar, in the axes of its pass: u runs from bar to bar (the
// column for upright bars, the row for lying ones), v along the bar.
struct BarRecord {
    int32_t first;   // first u of the bar
    int32_t last;    // last u of the bar
    int32_t low;     // smallest v of the bar (top, or left)
    int32_t high;    // largest v of the bar (bottom, or right)
    int32_t gapEnd;  // last u before the next bar
};

// The dark run of column c through row r (r itself not looked at).
void columnRun(const uint8_t* bilevel, int W, int H, int r, int c, int* top, int* bottom);
// The dark run of row r through column c (c itself not looked at).
void rowRun(const uint8_t* bilevel, int W, int H, int r, int c, int* left, int* right);
// The clean upright bar whose first column is xs, probed at row r. top and
// bottom keep their incoming values when no column is accepted.
void measureColumnBar(const uint8_t* bilevel, int W, int H, int r, int xs, int* count, int* height, int* top,
                      int* bottom);
// The clean lying bar whose first row is ys, probed at column c.
void measureRowBar(const uint8_t* bilevel, int W, int H, int c, int ys, int* count, int* length, int* left,
                   int* right);

// The two barcode passes: mark every barcode found in the code mask and
// clear it from the bilevel plane. `bars` holds kBarListCapacity records.
// With `candidates` (startCandidateBytes(W, H) bytes of scratch) the scan
// for start pixels skips the pixels that cannot be one; without it every
// pixel is tested. Both give the same planes.
std::size_t startCandidateBytes(int W, int H);
void findUprightBarcodes(uint8_t* bilevel, uint8_t* codeMask, int W, int H, BarRecord* bars,
                         uint64_t* candidates = nullptr);
void findLyingBarcodes(uint8_t* bilevel, uint8_t* codeMask, int W, int H, BarRecord* bars,
                       uint64_t* candidates = nullptr);
// Both passes, upright then lying, gathering the candidates once: the
// upright pass only clears pixels and adds every pixel that its clearing
// can make a start pixel, so the set it leaves holds every start pixel of
// the plane it leaves. The same planes as the two calls above.
void findBarcodes(uint8_t* bilevel, uint8_t* codeMask, int W, int H, BarRecord* bars, uint64_t* candidates,
                  KernelForm ceiling = loadedFormCeiling());

// ---- Two-dimensional codes
// Run lengths 1 to 30 are counted, index = length - 1.
constexpr int kRunHistogramSize = 30;

// Texture score of the block of n rows from r0 and w columns from c0
// (wholly inside the plane): the count of the most frequent run length of
// 2 to 10 pixels, 0 for noise or slanted texture. Fills `histogram`.
// With ceiling the rows may be read with the processor's vector form
// (the same counts).
int codeTextureScore(const uint8_t* bilevel, int W, int r0, int c0, int n, int w, int32_t* histogram,
                     KernelForm ceiling = loadedFormCeiling());
// The same score, pixel by pixel as the rules read: the reference that the
// fast form above is checked against.
int codeTextureScorePlain(const uint8_t* bilevel, int W, int r0, int c0, int n, int w, int32_t* histogram);
// Edges of the block that step one column per row (the stairs of slanted
// lines), pixel by pixel as the plain score counts them; counting stops at
// `limit`, which is then the result.
int slantedEdgeCountPlain(const uint8_t* bilevel, int W, int r0, int c0, int n, int w, int limit);
// Whether every pixel of the box that lies inside the plane holds `value`.
bool isUniformBox(const uint8_t* bilevel, int W, int H, int c0, int c1, int r0, int r1, uint8_t value);
// Grows a box from the centre of the s x s block at (firstRow, firstColumn)
// until a band of `value` surrounds it on every side.
CodeBox growUniformBox(const uint8_t* bilevel, int W, int H, int firstRow, int firstColumn, int s, uint8_t value);
// The two-dimensional code pass: marks every code found in the code mask
// and clears it from the bilevel plane. ceiling as for the score.
void findTwoDimensionalCodes(uint8_t* bilevel, uint8_t* codeMask, int W, int H, KernelForm ceiling = loadedFormCeiling());
// The same pass with every block scored afresh by the plain score: the
// reference for the fast pass.
void findTwoDimensionalCodesPlain(uint8_t* bilevel, uint8_t* codeMask, int W, int H);

// The form the code detection's kernels (start candidates, texture sweep)
// run under `ceiling`.
KernelForm codeDetectForm(KernelForm ceiling);
// Its AVX2 steps (x86/barcode_avx2.cpp): the start pixels of a row from
// column 1, marked in `band` with `bit` (returns the first column not
// looked at), and the bilevel plane of colour pixels (returns how many it
// made).
PLV_TARGET_AVX2 int markStartsAvx2(const uint8_t* row, const uint8_t* up, int W, uint64_t* band, uint64_t bit);
PLV_TARGET_AVX2 std::size_t colourBilevelAvx2(const uint8_t* image, std::size_t pixels, uint8_t* bilevel);

// The form the bilevel plane of colour pixels runs under `ceiling`, and
// its AVX-512 form (x86/barcode_avx512.cpp; makes every pixel).
KernelForm bilevelForm(KernelForm ceiling);
PLV_TARGET_AVX512 std::size_t colourBilevelAvx512(const uint8_t* image, std::size_t pixels, uint8_t* bilevel);

// ---- Driver
// Dark: the grey byte below 128, or all three bytes below 128. With
// ceiling the colour form may use the processor's vector form (the same
// bytes).
void makeBilevel(const uint8_t* image, bool greyInput, int W, int H, uint8_t* bilevel, KernelForm ceiling = loadedFormCeiling());

}  // namespace codes
}  // namespace plv

#endif  // PLVRASTER_RESIN_CODE_DETECT_H
