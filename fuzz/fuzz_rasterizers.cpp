// Every rasterizer with random tuning, settings, offsets, card sizes and
// images, on every kernel form this processor offers: the forms must leave
// the same panels, card and offset. Panels handed out are released the way
// a host releases them.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/CNewRaster.h"
#include "fuzz_support.h"

namespace {

// What one form's run left: the bytes of its panels, its card and its
// offset, in order.
using Outcome = std::vector<uint8_t>;

void keep(Outcome& out, const void* bytes, std::size_t count) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), b, b + count);
}

void release(CNewRaster& e, uint8_t*& panel, Outcome* out = nullptr) {
    if (out != nullptr && panel != nullptr) keep(*out, panel, 786432);
    void* p = panel;
    e.FreeMemory(&p);
    panel = nullptr;
}

Outcome runForm(const uint8_t* data, size_t size, plv::KernelForm form) {
    Outcome outcome;
    plvfuzz::Input in(data, size);
    CNewRaster engine;
    engine.setFormCeiling(form);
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

    // The two colour-card calls run their panels side by side with more
    // than one thread: they run again on one, and must leave the same.
    const int threads = 1 + ((flags >> 5) & 3);
    engine.setThreads(threads);
    const int32_t spanLimit = static_cast<int32_t>(in.u32());
    auto colourCall = [&](std::vector<uint8_t>& image, float* offset, uint8_t** a, uint8_t** b, uint8_t** c,
                          uint8_t* separation, uint32_t* spans) {
        uint32_t size = 0;
        if (which % 5 == 0)
            return engine.Rasterize1(image.data(), offset, a, b, &size, flags & 2, separation, flags & 4, 0, 0, 0,
                                     spanLimit, &spans[0], &spans[1]);
        return engine.rasterize2((flags & 2) ? nullptr : image.data(), (flags & 4) ? nullptr : overlay.data(), offset,
                                 a, b, c, &size, channel);
    };

    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    uint8_t* c = nullptr;
    uint32_t panelSize = 0;
    uint8_t noSeparation = 0;
    switch (which % 5) {
        case 0:
        case 1: {
            std::vector<uint8_t> again = card;
            float offsetAgain = yOffset;
            uint32_t spans[2] = {}, spansAgain[2] = {};
            uint8_t separationAgain = 0;
            const int ok = colourCall(card, &yOffset, &a, &b, &c, &noSeparation, spans);
            if (threads == 1) break;
            engine.setThreads(1);
            uint8_t* panels[3] = {};
            const int okAgain = colourCall(again, &offsetAgain, &panels[0], &panels[1], &panels[2], &separationAgain,
                                           spansAgain);
            const uint8_t* made[3] = {a, b, c};
            bool same = ok == okAgain && again == card && std::memcmp(&offsetAgain, &yOffset, sizeof yOffset) == 0 &&
                        separationAgain == noSeparation && std::memcmp(spans, spansAgain, sizeof spans) == 0;
            for (int k = 0; k < 3; ++k) {
                same = same && (made[k] == nullptr) == (panels[k] == nullptr) &&
                       (made[k] == nullptr || std::memcmp(made[k], panels[k], 786432) == 0);
                release(engine, panels[k]);
            }
            if (!same) __builtin_trap();
            break;
        }
        case 2: engine.RasterizeKd(card.data(), &yOffset, &a, &panelSize, grey); break;
        case 3:
            engine.RasterizeKr(card.data(), &yOffset, &a, &panelSize, &noSeparation, grey, channel, flags & 4, 0, 0,
                               0, flags & 8, flags & 16);
            break;
        default: engine.RasterizeO(card.data(), &yOffset, &a, &panelSize, grey, channel); break;
    }
    release(engine, a, &outcome);
    release(engine, b, &outcome);
    release(engine, c, &outcome);
    keep(outcome, card.data(), card.size());
    if (!std::isnan(yOffset)) keep(outcome, &yOffset, sizeof yOffset);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Outcome first;
    for (plv::KernelForm form : plvfuzz::everyForm()) {
        Outcome outcome = runForm(data, size, form);
        if (form == plvfuzz::everyForm().front())
            first = std::move(outcome);
        else
            plvfuzz::expectSameOnEveryForm(outcome == first);
    }
    return 0;
}
