// The resin black panel: the darkness of the card, with codes and text
// separated from the rest and each printed with a row of its own.
#include <cstring>
#include <optional>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "engine/pointer_args.h"
#include "pipeline/panel_format.h"
#include "pipeline/stage_kernels.h"
#include "engine/engine_buffer.h"
#include "resin/mask_kernels.h"
#include "resin/resin_bands.h"
#include "resin/resin_planes.h"
#include "resin/resin_step_bodies.h"
#include "resin/resin_wide_kernels.h"

namespace plv {

namespace resinsteps {
PLV_RESIN_PANEL_STEPS(PLV_RESIN_PORTABLE_FORM)
}  // namespace resinsteps

using namespace resinsteps;

void whitenPixel(const Whitening& whiten, std::size_t i) {
    if (whiten.image == nullptr) return;
    if (whiten.greyInput) {
        whiten.image[i] = 255;
    } else {
        uint8_t* px = whiten.image + 3 * i;
        px[0] = px[1] = px[2] = 255;
    }
}

uint8_t erosionEdgeValue(double erosion) { return static_cast<uint8_t>(truncToInt(erosion) & 0xFF); }

namespace {

// Pairs of a row looked at together before the scan steps in.
constexpr int kEdgeBlock = 32;

// True when some pair (p[k], p[k + 1]), k < kEdgeBlock, is black next to
// white or white next to black.
inline bool blockHasEdge(const uint8_t* p) {
    unsigned hit = 0;
    for (int k = 0; k < kEdgeBlock; ++k) {
        const uint8_t a = p[k];
        const uint8_t b = p[k + 1];
        hit |= static_cast<unsigned>((a ^ b) == 0xFF) & static_cast<unsigned>(static_cast<uint8_t>(a + 1) <= 1);
    }
    return hit != 0;
}

}  // namespace

void erodeEdges(uint8_t* grey, int width, int height, const uint8_t* codeMask, EdgeValues edges) {
    const std::size_t W = static_cast<std::size_t>(width);
    auto edgeAt = [&](std::size_t p) { return codeMask != nullptr && codeMask[p] ? edges.codeEdge : edges.otherEdge; };
    for (int y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * W;
        uint8_t* g = grey + row;
        int x = 0;
        while (x + 1 < width) {
            // A block without an edge pair is left as it is. The test reads
            // the plane as the scan has left it, so a pixel changed as the
            // right-hand pixel of the block before counts with its new value.
            if (x + kEdgeBlock < width && !blockHasEdge(g + x)) {
                x += kEdgeBlock;
                continue;
            }
            const int end = x + kEdgeBlock < width - 1 ? x + kEdgeBlock : width - 1;
            for (; x < end; ++x) {
                // A black pixel next to white is printed lighter: the resin
                // would otherwise spread over the edge.
                if (g[x] == 0 && g[x + 1] == 255)
                    g[x] = edgeAt(row + static_cast<std::size_t>(x));
                else if (g[x] == 255 && g[x + 1] == 0)
                    g[x + 1] = edgeAt(row + static_cast<std::size_t>(x) + 1);
            }
        }
    }
}

void solidBlackPlane(const int16_t* black, int16_t* solid, int width, int height, KernelForm ceiling) {
    const std::size_t W = static_cast<std::size_t>(width);
    const auto solidRowOf = PLV_RESIN_PICK(ceiling, solidRow);
    for (int y = 0; y < height; ++y) {
        const int16_t* row = black + static_cast<std::size_t>(y) * W;
        const bool hasAbove = y > 0;
        const bool hasBelow = y + 1 < height;
        int16_t* out = solid + static_cast<std::size_t>(y) * W;
        int x = 0;
        if (hasAbove && hasBelow && width > 2) {
            solidRowOf(row, row - W, row + W, out, width - 2);
            x = width - 2;
        }
        // The first and last rows, and the last two columns, whose
        // neighbours are partly off the card.
        for (; x < width; ++x) {
            int value = 0;
            if (row[x] == kFullBlack) {
                // The row above through its own pointer: x - W in unsigned
                // arithmetic would wrap before the index is added.
                const bool column = hasAbove && (row - W)[x] == kFullBlack && hasBelow && row[x + W] == kFullBlack;
                value = column ? kSolidInsideColumn : kInkFullScale;
                if (x + 1 < width && row[x + 1] == kFullBlack)
                    value -= 2 * kSolidNeighbourStep;
                else if (x + 2 < width && row[x + 2] == kFullBlack)
                    value -= kSolidNeighbourStep;
            }
            out[x] = static_cast<int16_t>(value);
        }
    }
}

namespace {

// Pixels of a row looked at together by the separation.
constexpr int kSeparationBlock = 32;

// Whether any of the n bytes from any of the masks is set.
template <std::size_t N>
inline bool anyMarkedIn(const uint8_t* const (&masks)[N], int n) {
    uint64_t any = 0;
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (const uint8_t* mask : masks) {
            uint64_t word;
            std::memcpy(&word, mask + k, sizeof word);
            any |= word;
        }
    for (; k < n; ++k)
        for (const uint8_t* mask : masks) any |= mask[k];
    return any != 0;
}

// Whether the fringe pixel x of row y keeps its black: the block's ground
// from the column summaries and from row y as the scan has left it.
bool fringeKeepsBlack(const int16_t* rowBlack, const uint8_t* rowSpread, const int16_t* minimum,
                      const uint8_t* present, int x) {
    int32_t m = INT16_MAX;
    bool any = false;
    for (int dx = -kFringeRadius; dx <= kFringeRadius; ++dx) {
        const int c = x + dx;
        if (present[c]) {
            any = true;
            if (minimum[c] < m) m = minimum[c];
        }
        if (rowSpread[c] == 0) {
            any = true;
            if (rowBlack[c] < m) m = rowBlack[c];
        }
    }
    return any && m != 0;
}

}  // namespace

void separationHalo(const SeparationPlanes& planes, int width, int height, int row, bool keepRest, int16_t* halo) {
    const std::size_t W = static_cast<std::size_t>(width);
    for (int k = 0; k < kSeparationHaloRows; ++k) {
        const int y = row - kFringeRadius + k;
        if (y < 0 || y >= height) continue;
        const std::size_t at = static_cast<std::size_t>(y) * W;
        const int16_t* black = planes.black + at;
        int16_t* out = halo + static_cast<std::size_t>(k) * W;
        if (y >= row) {
            std::memcpy(out, black, W * sizeof(int16_t));
            continue;
        }
        // A pixel of the ground keeps its black unless it is a code pixel
        // or the rest is dropped; what text pixels hold is never read.
        const uint8_t* codeMask = planes.codeMask + at;
        for (std::size_t x = 0; x < W; ++x) out[x] = codeMask[x] != 0 || !keepRest ? 0 : black[x];
    }
}

bool separateResin(const SeparationPlanes& planes, int width, int height, bool keepRest, Whitening whiten,
                   int16_t* scratch, KernelForm ceiling) {
    return separateResinRows(planes, width, height, 0, height, nullptr, nullptr, keepRest, whiten, scratch, ceiling);
}

bool separateResinRows(const SeparationPlanes& planes, int width, int height, int firstRow, int endRow,
                       const int16_t* haloAbove, const int16_t* haloBelow, bool keepRest, Whitening whiten,
                       int16_t* scratch, KernelForm ceiling) {
    const std::size_t W = static_cast<std::size_t>(width);
    const auto groundColumns = PLV_RESIN_PICK(ceiling, groundColumns);
    int16_t* groundMinimum = scratch;
    uint8_t* groundPresent = reinterpret_cast<uint8_t*>(scratch + W);
    // The black row r as the scan of the whole plane would find it when it
    // reaches a row of this band.
    auto blackRow = [&](int r) -> const int16_t* {
        if (r < firstRow && haloAbove != nullptr)
            return haloAbove + static_cast<std::size_t>(r - (firstRow - kFringeRadius)) * W;
        if (r >= endRow && haloBelow != nullptr)
            return haloBelow + static_cast<std::size_t>(r - endRow + kFringeRadius) * W;
        return planes.black + static_cast<std::size_t>(r) * W;
    };
    bool separated = false;
    for (int y = firstRow; y < endRow; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * W;
        const bool innerRow = y > kFringeRadius && y < height - 1 - kFringeRadius;
        const int16_t* around[2 * kFringeRadius + 1] = {};
        if (innerRow)
            for (int dy = -kFringeRadius; dy <= kFringeRadius; ++dy) around[kFringeRadius + dy] = blackRow(y + dy);
        int16_t* black = planes.black + row;
        int16_t* code = planes.code + row;
        int16_t* text = planes.text + row;
        const uint8_t* codeMask = planes.codeMask + row;
        const uint8_t* coreMask = planes.coreMask + row;
        const uint8_t* spreadMask = planes.spreadMask + row;
        int groundEnd = 0;  // the column summaries are made up to here
        // Pixels outside every mask lose nothing to the code and text
        // planes and keep or drop their black: done a run at a time.
        int restBegin = 0;
        auto finishRest = [&](int end) {
            const std::size_t n = static_cast<std::size_t>(end - restBegin);
            if (n == 0) return;
            std::memset(code + restBegin, 0, n * sizeof(int16_t));
            std::memset(text + restBegin, 0, n * sizeof(int16_t));
            if (!keepRest) {
                std::memset(black + restBegin, 0, n * sizeof(int16_t));
                separated = true;
            }
        };
        for (int x0 = 0; x0 < width; x0 += kSeparationBlock) {
            const int n = width - x0 < kSeparationBlock ? width - x0 : kSeparationBlock;
            // Most blocks of a card lie outside every mask: looked at a
            // word at a time before any pixel is.
            if (!anyMarkedIn({codeMask + x0, spreadMask + x0}, n)) continue;
            unsigned fringe = 0;
            for (int k = x0; k < x0 + n; ++k)
                fringe |= static_cast<unsigned>(codeMask[k] == 0) & static_cast<unsigned>(spreadMask[k] != 0) &
                          static_cast<unsigned>(coreMask[k] == 0);
            finishRest(x0);
            restBegin = x0 + n;
            separated = true;
            // Fringe pixels that judge their ground: inner rows, columns
            // kFringeRadius + 1 .. W - 2 - kFringeRadius.
            const bool judged = fringe != 0 && innerRow && x0 + n - 1 > kFringeRadius &&
                                x0 < width - 1 - kFringeRadius;
            if (!judged) {
                for (int k = x0; k < x0 + n; ++k) {
                    const bool inCode = codeMask[k] != 0;
                    const bool inSpread = spreadMask[k] != 0;
                    const int16_t b = black[k];
                    code[k] = inCode ? b : 0;
                    text[k] = !inCode && inSpread ? b : 0;
                    black[k] = inCode || inSpread || !keepRest ? 0 : b;
                }
            } else {
                // The columns that this block's fringe pixels look at.
                const int begin = x0 - kFringeRadius > groundEnd ? x0 - kFringeRadius : groundEnd;
                const int end = x0 + n + kFringeRadius < width ? x0 + n + kFringeRadius : width;
                groundColumns(around, planes.spreadMask, W, y, begin, end, groundMinimum, groundPresent);
                groundEnd = end;
                for (int k = x0; k < x0 + n; ++k) {
                    const int16_t b = black[k];
                    if (codeMask[k]) {
                        code[k] = b;
                        text[k] = 0;
                        black[k] = 0;
                    } else if (spreadMask[k]) {
                        text[k] = b;
                        code[k] = 0;
                        const bool judge = !coreMask[k] && k > kFringeRadius && k < width - 1 - kFringeRadius;
                        if (!judge || !fringeKeepsBlack(black, spreadMask, groundMinimum, groundPresent, k))
                            black[k] = 0;
                    } else {
                        code[k] = 0;
                        text[k] = 0;
                        if (!keepRest) black[k] = 0;
                    }
                }
            }
            if (whiten.image != nullptr)
                for (int k = x0; k < x0 + n; ++k)
                    if (codeMask[k] | spreadMask[k]) whitenPixel(whiten, row + static_cast<std::size_t>(k));
        }
        finishRest(width);
    }
    return separated;
}

namespace {

// Pixels merged together; a block outside every mask keeps the screen.
constexpr std::size_t kMergeBlock = 64;

}  // namespace

void mergeResin(int16_t* resin, const int16_t* enhancedCode, const int16_t* enhancedText, const uint8_t* codeMask,
                const uint8_t* coreMask, const uint8_t* spreadMask, std::size_t count, KernelForm ceiling) {
    const auto mergeBlock = PLV_RESIN_PICK(ceiling, mergePixels);
    for (std::size_t i0 = 0; i0 < count; i0 += kMergeBlock) {
        const std::size_t n = count - i0 < kMergeBlock ? count - i0 : kMergeBlock;
        const int m = static_cast<int>(n);
        if (!anyMarkedIn({codeMask + i0, coreMask + i0, spreadMask + i0}, m)) continue;
        mergeBlock(resin + i0, enhancedCode + i0, enhancedText + i0, codeMask + i0, coreMask + i0, spreadMask + i0,
                   n);
    }
}

namespace {

// Whether any byte of a mask is set.
bool anyMarked(const uint8_t* mask, std::size_t count) {
    // Whole words at a time, with a look at the result every few thousand
    // bytes: a marked mask usually ends the scan early.
    constexpr std::size_t kStretch = 4096;
    for (std::size_t begin = 0; begin < count; begin += kStretch) {
        const std::size_t end = count - begin < kStretch ? count : begin + kStretch;
        uint64_t any = 0;
        std::size_t i = begin;
        for (; i + sizeof any <= end; i += sizeof any) {
            uint64_t word;
            std::memcpy(&word, mask + i, sizeof word);
            any |= word;
        }
        for (; i < end; ++i) any |= mask[i];
        if (any != 0) return true;
    }
    return false;
}

// The grey plane in row bands.
void greyInBands(WorkerPool& pool, const uint8_t* image, bool greyInput, uint8_t* grey, int width, int height,
                 KernelForm ceiling) {
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t bytes = greyInput ? 1 : 3;
    forEachRowBand(pool, resinBands(pool, height), height, [&](int, int begin, int end) {
        const std::size_t at = static_cast<std::size_t>(begin) * W;
        greyFromImage(image + bytes * at, greyInput, grey + at, static_cast<std::size_t>(end - begin) * W, ceiling);
    });
}

// The separation in row bands; `scratch` is a W x H plane that nothing
// reads yet (the halos and each band's scratch).
// With more than one band, `ink` tells whether every black value the
// separation leaves is an ink value (each band looks at its rows while they
// are at hand); with one it stays false.
bool separateInBands(WorkerPool& pool, const SeparationPlanes& planes, int width, int height, bool keepRest,
                     Whitening whiten, int16_t* scratch, KernelForm ceiling, bool* ink) {
    *ink = false;
    const int bands = resinBands(pool, height);
    if (bands == 1) return separateResin(planes, width, height, keepRest, whiten, scratch, ceiling);
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t haloValues = kSeparationHaloRows * W;
    int16_t* halos = scratch;  // band b's halo at b x haloValues (none for band 0)
    int16_t* bandScratch = scratch + static_cast<std::size_t>(bands) * haloValues;
    // Every halo is taken before any band changes a row.
    for (int b = 1; b < bands; ++b)
        separationHalo(planes, width, height, bandRows(b, bands, height).begin, keepRest,
                       halos + static_cast<std::size_t>(b) * haloValues);
    bool separated[kMaxThreads] = {};
    bool inkRows[kMaxThreads] = {};
    forEachRowBand(pool, bands, height, [&](int band, int begin, int end) {
        const std::size_t b = static_cast<std::size_t>(band);
        separated[band] = separateResinRows(planes, width, height, begin, end, band > 0 ? halos + b * haloValues : nullptr,
                                            band + 1 < bands ? halos + (b + 1) * haloValues : nullptr, keepRest, whiten,
                                            bandScratch + b * 2 * W, ceiling);
        const std::size_t at = static_cast<std::size_t>(begin) * W;
        inkRows[band] = inkValues(planes.black + at, static_cast<std::size_t>(end - begin) * W, ceiling);
    });
    bool any = false;
    *ink = true;
    for (int b = 0; b < bands; ++b) {
        any = any || separated[b];
        *ink = *ink && inkRows[b];
    }
    return any;
}

}  // namespace

}  // namespace plv

namespace {

// The rows of a resin mode: the code plane's row also drives the smear
// and the packing of the whole panel.
struct ResinRows {
    int code;
    int text;
    int pattern;
};

ResinRows resinRows(uint32_t channel) {
    if (channel == plv::kResinMode17) return {plv::kChK, plv::kChKt, plv::kChKp};
    return {plv::kChKm, plv::kChKtm, plv::kChKpm};
}

}  // namespace

int CNewRaster::RasterizeKr(uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize,
                            uint8_t* noSeparation, uint8_t greyInput, uint32_t channel, uint8_t whitenSeparated,
                            uint32_t, uint32_t, uint32_t, uint8_t solidBlackOnly, uint8_t keepRest) {
    return rasterizeKr(image, yOffset, panel, panelSize, noSeparation, greyInput, channel, whitenSeparated,
                       solidBlackOnly, keepRest, {});
}

int CNewRaster::rasterizeKr(uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize,
                            uint8_t* noSeparation, uint8_t greyInput, uint32_t channel, uint8_t whitenSeparated,
                            uint8_t solidBlackOnly, uint8_t keepRest, const std::function<void()>& afterSeparation) {
    // There is no row beyond 18, and the panel path needs a whole card:
    // such calls are refused before anything is allocated or written.
    if (channel > plv::kResinMode18 || !cardSizeSupported()) return 0;
    if (!plv::allGiven(image, panel)) return 0;
    // A host may leave out the offset (no shift) and the size.
    plv::OptionalOut<float> offset(yOffset);
    plv::OptionalOut<uint32_t> size(panelSize);
    yOffset = offset.get();
    panelSize = size.get();

    const bool resinMode = channel >= plv::kResinMode17;
    const int W = cardWidth;
    const int H = cardHeight;
    const std::size_t count = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    bool panelHandedOut = false;
    plv::WorkerPool& pool = workers();
    // Row bands of the steps that allow them, side by side.
    const int bands = plv::resinBands(pool, H);
    auto inBands = [&](const auto& rows) {
        plv::forEachRowBand(pool, bands, H, [&](int, int begin, int end) {
            rows(static_cast<std::size_t>(begin) * static_cast<std::size_t>(W), static_cast<std::size_t>(end - begin) * static_cast<std::size_t>(W), end - begin);
        });
    };
    try {
        plv::EngineBytes codeMask(*this), coreMask(*this), spreadMask(*this), grey(*this);
        const ResinRows rows = resinRows(channel);
        const int smearRow = resinMode ? rows.code : static_cast<int>(channel);
        plv::EdgeValues edges{};
        // The resin masks' shape filter, whose second half (the shape scan
        // in its order and the spread) runs beside the edge erosion and the
        // lookup: it reads its own copy of the grey plane.
        std::optional<plv::ShapeFilterPlanes> shapes;
        if (resinMode) {
            // Both analyses write every byte of their masks (the card has
            // a size here), so the masks are not cleared first. They read
            // only the card and run side by side.
            if (!codeMask.allocate(count) || !coreMask.allocate(count) || !spreadMask.allocate(count) ||
                !grey.allocate(count))
                throw false;
            shapes.emplace(*this);
            // The code mask goes to a worker and the other analysis stays
            // on this thread: a thread that waits for its group takes up
            // only that group's tasks, so had this thread run the code mask
            // it would then only have waited while the threshold map's
            // bands went one thread short; the worker, once done, takes up
            // bands. (One thread: the code mask first, as before.)
            plv::TaskGroup codeMaskBeside(pool);
            codeMaskBeside.run([&] { findCodeMask(image, greyInput, codeMask.get()); });
            // The mask analysis and the panel below work from the same grey
            // plane of the card (the edge erosion changes it only once the
            // analysis has its copy).
            plv::greyInBands(pool, image, greyInput != 0, grey.get(), W, H, formCeiling());
            plv::resinCandidates(*this, grey.get(), coreMask.get(), *shapes);
            codeMaskBeside.wait();
            edges.codeEdge = plv::erosionEdgeValue(channelParams[rows.code].Erosion);
            edges.otherEdge = plv::erosionEdgeValue(channelParams[rows.text].Erosion);
        } else {
            edges.codeEdge = edges.otherEdge = plv::erosionEdgeValue(channelParams[channel].Erosion);
        }

        if (!readLUTS()) return 0;  // the masks go with their holders
        if (noSeparation != nullptr) *noSeparation = 1;

        // The filter and the smear work in place, so the code and text
        // planes take their own enhanced values and the pattern plane
        // carries the panel from the dot screen to the packing. Without
        // the separation only the solid-black choice needs a second plane.
        const bool secondPlane = resinMode || solidBlackOnly;
        plv::EnginePlane16 black(*this), code(*this, plv::kAllocateLater), text(*this, plv::kAllocateLater),
            pattern(*this, plv::kAllocateLater);
        if (resinMode) {
            code.allocate();
            text.allocate();
        }
        if (secondPlane) pattern.allocate();
        if (!resinMode && grey.allocate(count)) plv::greyInBands(pool, image, greyInput != 0, grey.get(), W, H, formCeiling());
        *panelSize = plv::kPanelBytes;
        *panel = allocateBytes(plv::kPanelBytes);
        panelHandedOut = true;
        if (!black || (resinMode && (!code || !text)) || (secondPlane && !pattern) || !grey || *panel == nullptr)
            throw false;

        auto erodeAndLookUp = [&] {
            // Each row's erosion reads that row alone.
            inBands([&](std::size_t at, std::size_t, int rowCount) {
                plv::erodeEdges(grey.get() + at, W, rowCount, resinMode ? codeMask.get() + at : nullptr, edges);
            });
            applyDefaultLUT(grey.get(), black.get(), 0, true);
        };
        if (resinMode) {
            // The shape scan and the spread beside the erosion and the lookup
            // (one thread: the masks first).
            plv::runSideBySide(
                pool, [&] { plv::filterShapes(*this, *shapes, coreMask.get(), spreadMask.get()); }, erodeAndLookUp);
            shapes.reset();
            if (resinMaskSink_) resinMaskSink_(codeMask.get(), coreMask.get(), spreadMask.get(), count);
        } else {
            erodeAndLookUp();
        }

        int16_t* resin = nullptr;  // the plane that is smeared and packed
        if (!resinMode) {
            if (solidBlackOnly) {
                plv::solidBlackPlane(black.get(), pattern.get(), W, H, formCeiling());
                resin = pattern.get();
            } else {
                resin = black.get();
            }
            enhance(resin, resin, static_cast<int>(channel));
        } else {
            const plv::SeparationPlanes planes{black.get(),    code.get(),     text.get(),
                                               codeMask.get(), coreMask.get(), spreadMask.get()};
            const plv::Whitening whiten{whitenSeparated ? image : nullptr, greyInput != 0};
            // The pattern plane is not used before the dot screen: it lends
            // the separation its two rows of scratch.
            bool ink = false;
            if (plv::separateInBands(pool, planes, W, H, keepRest != 0, whiten, pattern.get(), formCeiling(), &ink) &&
                noSeparation != nullptr)
                *noSeparation = 0;
            if (afterSeparation) afterSeparation();
            // The screened black, the code plane and the text plane are
            // three planes of their own until the merge. The sharpening and
            // the screen run in bands over every thread first; the three
            // enhancements then side by side (one thread: the same order).
            resin = pattern.get();
            plv::sharpenInBands(*this, black.get(), pixelBlendUnsharpRadius, pixelBlendUnsharpAmount, ink);
            // The screen in four bands a thread: a band costs little to start,
            // and the yellow panel and the colour span beside this chain
            // take threads of the pool for a while, so one band a thread
            // left a thread to do two bands while the others waited.
            constexpr int kScreenBandsPerThread = 4;
            plv::forEachRowBand(pool, bands > 1 ? bands * kScreenBandsPerThread : 1, H, [&](int, int begin, int end) {
                plv::dotScreenClearedRows(black.get(), resin, W, H, begin, end);
            });
            plv::runSideBySide(
                pool, [&] { enhance(resin, resin, rows.pattern); },
                // The merge reads the enhanced code plane only under the
                // code mask and the enhanced text plane only under the core
                // and spread masks: a plane whose masks are empty is not
                // enhanced.
                [&] {
                    if (plv::anyMarked(codeMask.get(), count)) enhance(code.get(), code.get(), rows.code);
                },
                [&] {
                    if (plv::anyMarked(coreMask.get(), count) || plv::anyMarked(spreadMask.get(), count))
                        enhance(text.get(), text.get(), rows.text);
                });
            inBands([&](std::size_t at, std::size_t n, int) {
                plv::mergeResin(resin + at, code.get() + at, text.get() + at, codeMask.get() + at, coreMask.get() + at,
                                spreadMask.get() + at, n, formCeiling());
            });
        }

        const ChannelParams& row = channelParams[smearRow];
        thermalSmear(resin, resin, row.HGF, row.HLF, row.SGF, row.SLF, row.Spread);
        // The working planes are scratch once the panel is packed.
        plv::packPanel(*this, resin, *panel, plv::truncToInt(row.Noise), yOffset, plv::PlaneAfter::Scratch);
        return 1;
    } catch (...) {
        *panelSize = 0;
        trace("CNewRaster::RasterizeKr - Exception: %ld\n", plv::lastErrorCode());
        if (panelHandedOut) FreeMemory(reinterpret_cast<void**>(panel));
        return 0;
    }
}
