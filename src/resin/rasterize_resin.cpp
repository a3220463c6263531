// The resin black panel: the darkness of the card, with codes and text
// separated from the rest and each printed with a row of its own.
#include <cstring>

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/panel_format.h"
#include "resin/engine_buffer.h"
#include "resin/mask_kernels.h"
#include "resin/resin_planes.h"

namespace plv {

void greyFromImage(const uint8_t* image, bool greyInput, uint8_t* grey, std::size_t count) {
    if (greyInput) {
        std::memcpy(grey, image, count);
        return;
    }
    // The same single-precision luma as the resin mask analysis.
    maskGreyPlane(image, count, grey);
}

uint8_t erosionEdgeValue(double erosion) { return static_cast<uint8_t>(truncToInt(erosion) & 0xFF); }

void erodeEdges(uint8_t* grey, int width, int height, const uint8_t* codeMask, EdgeValues edges) {
    const std::size_t W = static_cast<std::size_t>(width);
    auto edgeAt = [&](std::size_t p) { return codeMask != nullptr && codeMask[p] ? edges.codeEdge : edges.otherEdge; };
    for (int y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * W;
        for (int x = 0; x + 1 < width; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            // A black pixel next to white is printed lighter: the resin
            // would otherwise spread over the edge.
            if (grey[i] == 0 && grey[i + 1] == 255)
                grey[i] = edgeAt(i);
            else if (grey[i] == 255 && grey[i + 1] == 0)
                grey[i + 1] = edgeAt(i + 1);
        }
    }
}

namespace {

// Weakening of a full-black pixel by its full-black neighbours, which
// already put heat into the head around it.
constexpr int16_t kSolidInsideColumn = 14383;  // full black above and below
constexpr int16_t kSolidNeighbourStep = 4000;

}  // namespace

void solidBlackPlane(const int16_t* black, int16_t* solid, int width, int height) {
    const std::size_t W = static_cast<std::size_t>(width);
    auto full = [&](int x, int y) {
        return x >= 0 && x < width && y >= 0 && y < height && black[static_cast<std::size_t>(y) * W + x] == kFullBlack;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int value = 0;
            if (full(x, y)) {
                value = full(x, y + 1) && full(x, y - 1) ? kSolidInsideColumn : kResinFullScale;
                if (full(x + 1, y))
                    value -= 2 * kSolidNeighbourStep;
                else if (full(x + 2, y))
                    value -= kSolidNeighbourStep;
            }
            solid[static_cast<std::size_t>(y) * W + x] = static_cast<int16_t>(value);
        }
    }
}

namespace {

// The fringe of a text shape keeps its black only where the ground around
// it still holds black: the smallest black level of the non-text pixels of
// the block around it, or kNoGround when there is none.
constexpr int kFringeRadius = 3;  // a 7 x 7 block
constexpr int32_t kNoGround = 1000000;

int32_t groundMinimum(const int16_t* black, const uint8_t* spreadMask, std::size_t W, int x, int y) {
    int32_t m = kNoGround;
    for (int dy = -kFringeRadius; dy <= kFringeRadius; ++dy) {
        const std::size_t row = static_cast<std::size_t>(y + dy) * W;
        for (int dx = -kFringeRadius; dx <= kFringeRadius; ++dx) {
            const std::size_t p = row + static_cast<std::size_t>(x + dx);
            if (spreadMask[p] == 0 && black[p] < m) m = black[p];
        }
    }
    return m;
}

void whitenPixel(const Whitening& whiten, std::size_t i) {
    if (whiten.image == nullptr) return;
    if (whiten.greyInput) {
        whiten.image[i] = 255;
    } else {
        uint8_t* px = whiten.image + 3 * i;
        px[0] = px[1] = px[2] = 255;
    }
}

}  // namespace

bool separateResin(const SeparationPlanes& planes, int width, int height, bool keepRest, Whitening whiten) {
    const std::size_t W = static_cast<std::size_t>(width);
    bool separated = false;
    int16_t* black = planes.black;
    for (int y = 0; y < height; ++y) {
        const bool innerRow = y > kFringeRadius && y < height - 1 - kFringeRadius;
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
            if (planes.codeMask[i]) {
                planes.code[i] = black[i];
                planes.text[i] = 0;
                black[i] = 0;
                separated = true;
                whitenPixel(whiten, i);
            } else if (planes.spreadMask[i]) {
                planes.text[i] = black[i];
                planes.code[i] = 0;
                if (planes.coreMask[i]) {
                    black[i] = 0;
                } else if (innerRow && x > kFringeRadius && x < width - 1 - kFringeRadius) {
                    const int32_t m = groundMinimum(black, planes.spreadMask, W, x, y);
                    if (m == kNoGround || m == 0) black[i] = 0;
                } else {
                    black[i] = 0;
                }
                separated = true;
                whitenPixel(whiten, i);
            } else {
                planes.code[i] = 0;
                planes.text[i] = 0;
                if (!keepRest) {
                    black[i] = 0;
                    separated = true;
                }
            }
        }
    }
    return separated;
}

void mergeResin(int16_t* resin, const int16_t* enhancedCode, const int16_t* enhancedText, const uint8_t* codeMask,
                const uint8_t* coreMask, const uint8_t* spreadMask, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (codeMask[i]) {
            if (enhancedCode[i] > resin[i]) resin[i] = enhancedCode[i];
        } else if (coreMask[i]) {
            resin[i] = enhancedText[i];
        } else if (spreadMask[i]) {
            // The fringe of text: mostly the text rendering, a little of
            // the dot screen beneath it.
            const float blend = 0.7f * static_cast<float>(enhancedText[i]) + 0.3f * static_cast<float>(resin[i]);
            resin[i] = static_cast<int16_t>(truncToInt(blend));
        }
    }
}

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
    // There is no row beyond 18, and the panel path needs a whole card:
    // such calls are refused before anything is allocated or written.
    if (channel > plv::kResinMode18 || !cardSizeSupported()) return 0;
    if (image == nullptr || yOffset == nullptr || panel == nullptr || panelSize == nullptr) return 0;

    const bool resinMode = channel >= plv::kResinMode17;
    const int W = cardWidth;
    const int H = cardHeight;
    const std::size_t count = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    bool panelHandedOut = false;
    try {
        plv::EngineBytes codeMask(*this), coreMask(*this), spreadMask(*this);
        const ResinRows rows = resinRows(channel);
        const int smearRow = resinMode ? rows.code : static_cast<int>(channel);
        plv::EdgeValues edges{};
        if (resinMode) {
            if (!codeMask.allocate(count)) throw false;
            std::memset(codeMask.get(), 0, count);
            findCodeMask(image, greyInput, codeMask.get());
            if (!coreMask.allocate(count) || !spreadMask.allocate(count)) throw false;
            std::memset(coreMask.get(), 0, count);
            std::memset(spreadMask.get(), 0, count);
            findResinMasks(image, greyInput, coreMask.get(), spreadMask.get());
            edges.codeEdge = plv::erosionEdgeValue(channelParams[rows.code].Erosion);
            edges.otherEdge = plv::erosionEdgeValue(channelParams[rows.text].Erosion);
        } else {
            edges.codeEdge = edges.otherEdge = plv::erosionEdgeValue(channelParams[channel].Erosion);
        }

        if (!readLUTS()) return 0;  // the masks go with their holders
        if (noSeparation != nullptr) *noSeparation = 1;

        plv::EnginePlane16 black(*this), code(*this), text(*this), pattern(*this);
        plv::EnginePlane16 enhancedCode(*this), enhancedText(*this), resin(*this), smeared(*this);
        plv::EngineBytes grey(*this, count);
        *panelSize = plv::kPanelBytes;
        *panel = allocateBytes(plv::kPanelBytes);
        panelHandedOut = true;
        if (!black || !code || !text || !pattern || !enhancedCode || !enhancedText || !resin || !smeared || !grey ||
            *panel == nullptr)
            throw false;

        plv::greyFromImage(image, greyInput != 0, grey.get(), count);
        plv::erodeEdges(grey.get(), W, H, resinMode ? codeMask.get() : nullptr, edges);
        applyDefaultLUT(grey.get(), black.get(), 0, true);

        if (!resinMode) {
            if (solidBlackOnly) {
                plv::solidBlackPlane(black.get(), pattern.get(), W, H);
                enhance(pattern.get(), resin.get(), static_cast<int>(channel));
            } else {
                enhance(black.get(), resin.get(), static_cast<int>(channel));
            }
        } else {
            const plv::SeparationPlanes planes{black.get(),    code.get(),     text.get(),
                                               codeMask.get(), coreMask.get(), spreadMask.get()};
            const plv::Whitening whiten{whitenSeparated ? image : nullptr, greyInput != 0};
            if (plv::separateResin(planes, W, H, keepRest != 0, whiten) && noSeparation != nullptr)
                *noSeparation = 0;
            pixelBlendUnsharp(black.get(), pixelBlendUnsharpRadius, pixelBlendUnsharpAmount);
            enhance(code.get(), enhancedCode.get(), rows.code);
            enhance(text.get(), enhancedText.get(), rows.text);
            std::memset(pattern.get(), 0, count * sizeof(int16_t));
            dotScreen(black.get(), pattern.get());
            enhance(pattern.get(), resin.get(), rows.pattern);
            plv::mergeResin(resin.get(), enhancedCode.get(), enhancedText.get(), codeMask.get(), coreMask.get(),
                            spreadMask.get(), count);
        }

        const ChannelParams& row = channelParams[smearRow];
        thermalSmear(resin.get(), smeared.get(), row.HGF, row.HLF, row.SGF, row.SLF, row.Spread);
        convertK(smeared.get(), *panel, plv::truncToInt(row.Noise), yOffset);
        return 1;
    } catch (...) {
        *panelSize = 0;
        trace("CNewRaster::RasterizeKr - Exception: %ld\n", plv::lastErrorCode());
        if (panelHandedOut) FreeMemory(reinterpret_cast<void**>(panel));
        return 0;
    }
}
