// The per-pixel work of the resin black panel, as plain functions over
// planes: W x H row-major planes, row stride W, pixel i = y * W + x.
// The engine methods allocate, call these in order and release.
#ifndef PLVRASTER_RESIN_RESIN_PLANES_H
#define PLVRASTER_RESIN_RESIN_PLANES_H

#include <cstddef>
#include <cstdint>

namespace plv {

// ---- Black levels of the resin panel
constexpr int16_t kFullBlack = 16320;      // a black byte through (255 - v) x 64
constexpr int16_t kResinFullScale = 16383; // the top of the 14-bit ink scale

// ---- Sharpening

// One pass of the 3 x 3 binomial filter (1 2 1 / 2 4 2 / 1 2 1, over 16,
// truncating toward zero); the outermost rows and columns are copied.
// `source` and `destination` must be different buffers.
void blurBinomial3x3(const int16_t* source, int16_t* destination, int width, int height);

// The unsharp mask: black += trunc((black - blurred) x amount), held to the
// ink scale 0..16383.
void unsharpBlend(int16_t* black, const int16_t* blurred, std::size_t count, double amount);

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

// Writes the cells into `pattern`, which the caller has cleared; returns
// the number of cells written.
long dotScreenPlane(const int16_t* black, int16_t* pattern, int width, int height);

// ---- Resin planes

// The grey plane: a copy of a one-byte image, or the single-precision luma
// of each three-byte pixel.
void greyFromImage(const uint8_t* image, bool greyInput, uint8_t* grey, std::size_t count);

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
void erodeEdges(uint8_t* grey, int width, int height, const uint8_t* codeMask, EdgeValues edges);

// Full-black pixels only, weakened where their neighbours are full black
// too; every other pixel 0.
void solidBlackPlane(const int16_t* black, int16_t* solid, int width, int height);

// The separation of code pixels, text pixels and the rest of the black.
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
// Returns true when any pixel was separated (or, without keepRest, when
// any pixel's rest was dropped): the caller's "no separation" goes to 0.
bool separateResin(const SeparationPlanes& planes, int width, int height, bool keepRest, Whitening whiten);

// Merges the enhanced code and text planes into the resin plane, which
// holds the enhanced dot screen.
void mergeResin(int16_t* resin, const int16_t* enhancedCode, const int16_t* enhancedText, const uint8_t* codeMask,
                const uint8_t* coreMask, const uint8_t* spreadMask, std::size_t count);

}  // namespace plv

#endif  // PLVRASTER_RESIN_RESIN_PLANES_H
