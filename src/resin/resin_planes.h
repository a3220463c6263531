// The per-pixel work of the resin black panel, as plain functions over
// planes: W x H row-major planes, row stride W, pixel i = y * W + x.
// The engine methods allocate, call these in order and release.
//
// Every step comes in two forms: the plain one (...Reference), written one
// pixel at a time in scan order, and the fast one that the engine runs.
// The two give the same bytes for any input; the tests hold them to it.
// A fast form with `ceiling` may run a copy of its code compiled for
// 256-bit vectors where the processor has them (the same integer and IEEE
// operations, no fused multiply-add); `ceiling = false` or a
// PLVRASTER_PORTABLE build keeps to the portable code.
#ifndef PLVRASTER_RESIN_RESIN_PLANES_H
#define PLVRASTER_RESIN_RESIN_PLANES_H

#include <cstddef>
#include <cstdint>
#include "engine/kernel_form.h"
#include "engine/numeric.h"

namespace plv {

// ---- Black levels of the resin panel
constexpr int16_t kFullBlack = 16320;      // a black byte through (255 - v) x 64

// The form of the resin planes' fast steps under `ceiling`: their
// 256-bit copies where AVX2 is offered.
KernelForm resinPlaneForm(KernelForm ceiling);
// The sharpening's steps have 512-bit copies as well, for the AVX-512 level.
KernelForm sharpenForm(KernelForm ceiling);

// ---- Sharpening

// One pass of the 3 x 3 binomial filter (1 2 1 / 2 4 2 / 1 2 1, over 16,
// truncating toward zero); the outermost rows and columns are copied.
// `source` and `destination` must be different buffers. The fast form
// returns true when any pixel of the destination differs from the source.
void blurBinomial3x3Reference(const int16_t* source, int16_t* destination, int width, int height);
bool blurBinomial3x3(const int16_t* source, int16_t* destination, int width, int height, KernelForm ceiling = loadedFormCeiling());

// The unsharp mask: black += trunc((black - blurred) x amount), held to the
// ink scale 0..16383.
void unsharpBlendReference(int16_t* black, const int16_t* blurred, std::size_t count, double amount);
void unsharpBlend(int16_t* black, const int16_t* blurred, std::size_t count, double amount, KernelForm ceiling = loadedFormCeiling());

// The whole sharpening: the blur passes (the radius rounded up, ending
// early once a pass changes nothing) and the blend, with two scratch
// planes of W x H.
void sharpenBlackPlaneReference(int16_t* black, int16_t* scratchA, int16_t* scratchB, int width, int height,
                                double radius, double amount);
void sharpenBlackPlane(int16_t* black, int16_t* scratchA, int16_t* scratchB, int width, int height, double radius,
                       double amount, KernelForm ceiling = loadedFormCeiling());

// The sharpening in row bands. When its passes run in one sweep (a
// radius of at most 4 on an ink plane that is not too narrow or short:
// sweptSharpenPasses gives their number, 0 otherwise) and every value is
// an ink value (inkValues, 0..16383), the rows [firstRow, endRow) can be
// sharpened alone: sharpenBlackRows reads the rows outside them within
// `passes` of the band from `halo`, a plane of the same layout that holds
// them as they were, and needs sharpenRingValues(width) values of scratch
// (`rings`) of its own. Bands in any order give the whole plane's bytes.
int sweptSharpenPasses(int width, int height, double radius);
bool inkValues(const int16_t* plane, std::size_t count, KernelForm ceiling = loadedFormCeiling());
std::size_t sharpenRingValues(int width);
void sharpenBlackRows(int16_t* black, const int16_t* halo, int16_t* rings, int width, int height, int firstRow,
                      int endRow, int passes, double amount, KernelForm ceiling = loadedFormCeiling());

// ---- Dot screen
//
// The card is covered by cells of 4 x 3 pixels on a slanted lattice. Each
// cell's mean darkness sets its dot: a fixed centre and up to seven more
// pixels that fill up one after the other.
constexpr int kScreenRowStep = 3;        // lattice rows, before the slant
constexpr int kScreenColumnStep = 4;     // lattice columns, before the slant
constexpr int kScreenSlantPeriod = 12;   // every 12th step falls back by one
constexpr int kScreenSpanNumerator = 12; // the lattice spans 12/11 of the card
constexpr int kScreenSpanDenominator = 11;
constexpr double kScreenThreshold = 256.0;  // a mean at or below it prints nothing
constexpr int16_t kScreenCentre = 16000;    // the dot centre once the cell prints
constexpr int kScreenPixelFull = 12500;     // a dot pixel's full energy
constexpr int kScreenPixelStep = 6250;      // v between two successive dot pixels

// The lattice point (X, Y) of loop position (i, j).
struct LatticePoint {
    int x;
    int y;
};
LatticePoint screenLatticePoint(int i, int j);

// Writes one cell whose top-left pixel is `top` (row stride W) for the
// cell's mean darkness.
void writeScreenCell(int16_t* top, std::size_t W, double mean);

// Writes the cells into `pattern` (a plane other than `black`), which the
// caller has cleared; returns the number of cells written.
long dotScreenPlaneReference(const int16_t* black, int16_t* pattern, int width, int height);
long dotScreenPlane(const int16_t* black, int16_t* pattern, int width, int height);
// Sets the pattern to 0 and writes the cells: the same as clearing it and
// dotScreenPlane, with the rows cleared just before the cells reach them.
long dotScreenClearedPlane(const int16_t* black, int16_t* pattern, int width, int height);
// The same for the pattern rows [firstRow, endRow) alone (the cells that
// reach over their edges written within them): bands in any order give
// the whole plane. Returns the cells whose top row lies in the band.
long dotScreenClearedRows(const int16_t* black, int16_t* pattern, int width, int height, int firstRow, int endRow);

// ---- Resin planes

// The grey plane: a copy of a one-byte image, or the single-precision luma
// of each three-byte pixel.
void greyFromImageReference(const uint8_t* image, bool greyInput, uint8_t* grey, std::size_t count);
void greyFromImage(const uint8_t* image, bool greyInput, uint8_t* grey, std::size_t count, KernelForm ceiling = loadedFormCeiling());
// The form greyFromImage runs under `ceiling`, and the AVX2 and AVX-512
// forms of the colour case (x86/grey_plane_avx2.cpp, _avx512.cpp).
KernelForm greyPlaneForm(KernelForm ceiling);
PLV_TARGET_AVX2 void greyPlaneAvx2(const uint8_t* rgb, uint8_t* grey, std::size_t count);
PLV_TARGET_AVX512 void greyPlaneAvx512(const uint8_t* rgb, uint8_t* grey, std::size_t count);

// The edge value of a pixel: `codeEdge` inside the code mask, `otherEdge`
// elsewhere (a null mask: everywhere `otherEdge`).
struct EdgeValues {
    uint8_t codeEdge;
    uint8_t otherEdge;
};
// The grey byte that an Erosion setting stands for: its low 8 bits.
uint8_t erosionEdgeValue(double erosion);

// Black pixels at black/white edges take the edge value, scanning each row
// left to right in place.
void erodeEdgesReference(uint8_t* grey, int width, int height, const uint8_t* codeMask, EdgeValues edges);
void erodeEdges(uint8_t* grey, int width, int height, const uint8_t* codeMask, EdgeValues edges);

// Full-black pixels only, weakened where their neighbours are full black
// too, which already put heat into the head around them; every other
// pixel 0.
constexpr int16_t kSolidInsideColumn = 14383;  // full black above and below
constexpr int16_t kSolidNeighbourStep = 4000;
void solidBlackPlaneReference(const int16_t* black, int16_t* solid, int width, int height);
void solidBlackPlane(const int16_t* black, int16_t* solid, int width, int height, KernelForm ceiling = loadedFormCeiling());

// The separation of code pixels, text pixels and the rest of the black.
//
// The fringe of a text shape (spread mask, not core) keeps its black only
// where the ground around it still holds black: the smallest black level
// of the non-text pixels of the 7 x 7 block around it, or kNoGround when
// there is none, must be neither kNoGround nor 0. Pixels within
// kFringeRadius of the card edge have no such block and lose their black.
constexpr int kFringeRadius = 3;
constexpr int32_t kNoGround = 1000000;
struct SeparationPlanes {
    int16_t* black;  // in-out
    int16_t* code;   // out
    int16_t* text;   // out
    const uint8_t* codeMask;
    const uint8_t* coreMask;
    const uint8_t* spreadMask;
};
struct Whitening {
    uint8_t* image;  // null: the image is left alone
    bool greyInput;
};
void whitenPixel(const Whitening& whiten, std::size_t i);
// Returns true when any pixel was separated (or, without keepRest, when
// any pixel's rest was dropped): the caller's "no separation" goes to 0.
// The fast form needs 2 x W values of scratch.
bool separateResinReference(const SeparationPlanes& planes, int width, int height, bool keepRest,
                            Whitening whiten);
bool separateResin(const SeparationPlanes& planes, int width, int height, bool keepRest, Whitening whiten,
                   int16_t* scratch, KernelForm ceiling = loadedFormCeiling());
// The separation in row bands side by side. A fringe pixel of row y reads
// the black of rows y - 3 .. y + 3: those above as the scan of the whole
// plane has left them, those below as they were. For a band that starts
// at `row`, separationHalo keeps (before any band runs) the rows
// row - 3 .. row + 2 as the band above and this band then need them, in
// kSeparationHaloRows x W values: the three above as the separation leaves
// their ground pixels (the only ones read), the three from `row` as they
// were. separateResinRows separates the rows [firstRow, endRow), reading
// the rows beyond them from the halo of its first row (haloAbove) and of
// the band below (haloBelow); null halos read the planes. Bands of at
// least kFringeRadius rows, each with its own 2 x W scratch, in any order,
// give the planes and the result of the whole plane (the results joined
// by "or").
constexpr int kSeparationHaloRows = 2 * kFringeRadius;
void separationHalo(const SeparationPlanes& planes, int width, int height, int row, bool keepRest, int16_t* halo);
bool separateResinRows(const SeparationPlanes& planes, int width, int height, int firstRow, int endRow,
                       const int16_t* haloAbove, const int16_t* haloBelow, bool keepRest, Whitening whiten,
                       int16_t* scratch, KernelForm ceiling = loadedFormCeiling());

// Merges the enhanced code and text planes into the resin plane, which
// holds the enhanced dot screen. The fringe of text takes mostly the text
// rendering, a little of the dot screen beneath it.
constexpr float kFringeTextWeight = 0.7f;
constexpr float kFringeScreenWeight = 0.3f;
void mergeResinReference(int16_t* resin, const int16_t* enhancedCode, const int16_t* enhancedText,
                         const uint8_t* codeMask, const uint8_t* coreMask, const uint8_t* spreadMask,
                         std::size_t count);
void mergeResin(int16_t* resin, const int16_t* enhancedCode, const int16_t* enhancedText, const uint8_t* codeMask,
                const uint8_t* coreMask, const uint8_t* spreadMask, std::size_t count, KernelForm ceiling = loadedFormCeiling());

}  // namespace plv

#endif  // PLVRASTER_RESIN_RESIN_PLANES_H
