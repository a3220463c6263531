// The resin mask analysis: which near-black pixels form dark shapes on
// light ground (text, line art, solid marks) and go to the resin panel,
// and how far their edges spread.
#include "engine/CNewRaster.h"
#include "resin/mask_kernels.h"
#include "resin/resin_planes.h"

namespace plv {

namespace {

inline float redProduct(const uint8_t* rgb) { return static_cast<float>(rgb[0]) * 0.299f; }
inline float greenProduct(const uint8_t* rgb) { return static_cast<float>(rgb[1]) * 0.587f; }
inline float blueProduct(const uint8_t* rgb) { return static_cast<float>(rgb[2]) * 0.114f; }

inline uint8_t greyOfProducts(float red, float green, float blue) {
    const float sum = red + green;
    // The sum lies in 0 .. 255.x, where the plain conversion is the
    // truncation toward zero.
    return static_cast<uint8_t>(static_cast<int>(sum + blue));
}

}  // namespace

uint8_t maskGreyOfPixel(const uint8_t* rgb) {
    return greyOfProducts(redProduct(rgb), greenProduct(rgb), blueProduct(rgb));
}

namespace {

// Each product of the luma is a function of its byte alone: tables of the
// very same single-precision products, worked out once.
struct GreyProducts {
    float red[256];
    float green[256];
    float blue[256];
    GreyProducts() {
        for (int v = 0; v < 256; ++v) {
            const uint8_t channel[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
            red[v] = redProduct(channel);
            green[v] = greenProduct(channel);
            blue[v] = blueProduct(channel);
        }
    }
};

}  // namespace

void maskGreyPlane(const uint8_t* rgb, std::size_t pixels, uint8_t* grey) {
    static const GreyProducts products;
    for (std::size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgb + 3 * i;
        grey[i] = greyOfProducts(products.red[p[0]], products.green[p[1]], products.blue[p[2]]);
    }
}

}  // namespace plv

void CNewRaster::findResinMasks(const uint8_t* image, uint8_t greyInput, uint8_t* coreMask, uint8_t* spreadMask) {
    const int W = cardWidth;
    const int H = cardHeight;
    if (W <= 0 || H <= 0) return;
    const std::size_t pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    // A grey image is read where it lies; a colour image gets a grey plane.
    plv::MaskBuffer converted(*this, greyInput ? 0 : pixels);
    const uint8_t* grey = image;
    if (!greyInput) {
        // The resin rasterizer's grey plane: the same bytes, with vectors
        // where the processor has them.
        plv::greyFromImage(image, false, converted.get(), pixels, formCeiling());
        grey = converted.get();
    }
    plv::resinMasksFromGrey(*this, grey, coreMask, spreadMask);
}

void plv::resinMasksFromGrey(CNewRaster& engine, const uint8_t* grey, uint8_t* coreMask, uint8_t* spreadMask) {
    const std::size_t pixels = static_cast<std::size_t>(engine.cardWidth) * static_cast<std::size_t>(engine.cardHeight);
    MaskBuffer thresholds(engine, pixels);
    engine.localBlackThreshold(grey, thresholds.get());
    // Candidates: darker than the local threshold.
    const uint8_t* map = thresholds.get();
    for (std::size_t i = 0; i < pixels; ++i) coreMask[i] = grey[i] < map[i] ? 1 : 0;
    engine.refineResinMask(grey, coreMask, spreadMask);
}
