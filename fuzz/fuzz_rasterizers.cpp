// Every rasterizer with random tuning, settings, offsets, card sizes and
// images. Panels handed out are released the way a host releases them.
#include <cmath>
#include <cstring>

#include "engine/CNewRaster.h"
#include "fuzz_support.h"

namespace {

void release(CNewRaster& e, uint8_t*& panel) {
    void* p = panel;
    e.FreeMemory(&p);
    panel = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plvfuzz::Input in(data, size);
    CNewRaster engine;
    plvfuzz::linearLuts(engine);
    const uint8_t which = in.byte();
    const uint8_t flags = in.byte();
    plvfuzz::randomTuning(engine, in);
    float yOffset = static_cast<float>(in.value());
    const uint32_t channel = in.byte() % 21;
    // Mostly the default card; now and then a size the panel path refuses.
    int width = 1024, height = 640;
    switch (in.byte() % 16) {
        case 0: width = 100; height = 64; break;
        case 1: width = -1024; break;
        case 2: width = 100000; height = 100000; break;
        case 3: width = 1027; height = 641; break;
        default: break;
    }
    engine.SetCardSize(width, height);
    const bool supported = engine.cardSizeSupported();
    const int cw = supported ? width : 1024, ch = supported ? height : 640;
    // The colour-card calls always take three bytes per pixel; the others
    // are told which layout they get.
    const bool grey = (flags & 1) && which % 5 >= 2;
    std::vector<uint8_t> card = plvfuzz::randomCard(in, cw, ch, grey ? 1 : 3);
    std::vector<uint8_t> overlay = plvfuzz::randomCard(in, cw, ch, 1);

    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    uint8_t* c = nullptr;
    uint32_t panelSize = 0;
    uint8_t noSeparation = 0;
    uint32_t first = 0, last = 0;
    switch (which % 5) {
        case 0:
            engine.Rasterize1(card.data(), &yOffset, &a, &b, &panelSize, flags & 2, &noSeparation, flags & 4, 0, 0,
                              0, static_cast<int32_t>(in.u32()), &first, &last);
            break;
        case 1:
            engine.rasterize2((flags & 2) ? nullptr : card.data(), (flags & 4) ? nullptr : overlay.data(), &yOffset,
                              &a, &b, &c, &panelSize, channel);
            break;
        case 2: engine.RasterizeKd(card.data(), &yOffset, &a, &panelSize, grey); break;
        case 3:
            engine.RasterizeKr(card.data(), &yOffset, &a, &panelSize, &noSeparation, grey, channel, flags & 4, 0, 0,
                               0, flags & 8, flags & 16);
            break;
        default: engine.RasterizeO(card.data(), &yOffset, &a, &panelSize, grey, channel); break;
    }
    release(engine, a);
    release(engine, b);
    release(engine, c);
    return 0;
}
