// The grey plane of a card, the one darkness that the resin panel and its
// mask analysis read: the single-precision luma of each pixel, its products
// and sums in one order. The portable form takes the products from tables
// of those very products; the AVX2 and AVX-512 forms
// (x86/grey_plane_avx2.cpp, _avx512.cpp) form them in vectors.
#include <cstring>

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

KernelForm greyPlaneForm(KernelForm ceiling) { return avx512OrAvx2OrPortable(ceiling); }

void greyFromImage(const uint8_t* image, bool greyInput, uint8_t* grey, std::size_t count, KernelForm ceiling) {
    if (greyInput) {
        std::memcpy(grey, image, count);
        return;
    }
#if PLV_X86_FORMS
    const KernelForm form = greyPlaneForm(ceiling);
    if (form == KernelForm::Avx512) {
        greyPlaneAvx512(image, grey, count);
        return;
    }
    if (form == KernelForm::Avx2) {
        greyPlaneAvx2(image, grey, count);
        return;
    }
#else
    (void)ceiling;
#endif
    maskGreyPlane(image, count, grey);
}

}  // namespace plv
