// The fifteen exports. Each checks that the engine exists and hands its
// arguments unchanged to one engine method; nothing thrown inside ever
// reaches the host.
#include "PLVRaster.h"

#include <mutex>

#include "api/instance.h"
#include "engine/CNewRaster.h"
#include "engine/platform.h"

namespace {

// The process has one engine, and its state (settings, lookup tables, the
// wrinkle values one call leaves for the next, the working memory) is not
// made for two calls at once. A host that calls from several threads gets
// its calls one after another, each whole, instead of a corrupted heap or
// wrong panels.
plv::Lock g_callLock;

// The caller names Result, so one template serves integer exports, which fail with 0, and the
// pointer export, which fails with null. The failure value stands for both a missing engine and an
// exception, so the host cannot tell them apart.
template <typename Result, typename Call>
Result forward(Result failure, Call call) noexcept {
    // Taking the lock is inside the try as well: an exception leaving a noexcept function would
    // end the host's process.
    try {
        const std::lock_guard<plv::Lock> hold(g_callLock);
        // Read under the lock, so a call that had to wait uses the pointer as it is when its turn
        // comes.
        CNewRaster* engine = plv::g_raster;
        if (engine == nullptr) return failure;
        return call(*engine);
    } catch (...) {
        return failure;
    }
}

}  // namespace

extern "C" {

int32_t PLVResetAllUserScalesBiases(void) {
    // The engine method returns nothing, so 1 says only that an engine was there and the call came
    // back.
    return forward<int32_t>(0, [](CNewRaster& e) {
        e.ResetAllUserScalesBiases();
        return 1;
    });
}

int32_t PLVSetUserScaleBias(int32_t channel, double scale, double bias) {
    // Channels 0 to 16 are accepted; 17 gives 0 and changes nothing. Capturing by reference works
    // because forward runs the lambda before it returns, while the parameters still exist.
    return forward<int32_t>(0, [&](CNewRaster& e) { return e.SetUserScaleBiases(channel, scale, bias) ? 1 : 0; });
}

int32_t PLVWriteProcessParams(const char* path) {
    return forward<int32_t>(0, [&](CNewRaster& e) { return e.WriteProcessParams(path); });
}

int32_t PLVReadProcessParams(const char* path) {
    return forward<int32_t>(0, [&](CNewRaster& e) { return e.ReadProcessParams(path) ? 1 : 0; });
}

int32_t PLVImageGrayScale(uint8_t* image, int32_t left, int32_t top, int32_t width, int32_t height,
                          int16_t brightness, int16_t contrast, uint32_t unused) {
    return forward<int32_t>(0, [&](CNewRaster& e) {
        return e.ImageGrayScale(image, left, top, width, height, brightness, contrast, unused);
    });
}

// Height comes before width here, the reverse of PLVImageGrayScale and PLVSetCardSize.
uint8_t* PLVHalfToneMono(const uint8_t* image, int32_t height, int32_t width, uint32_t* size) {
    return forward<uint8_t*>(nullptr, [&](CNewRaster& e) { return e.HalfToneMono(image, height, width, size); });
}

int32_t PLVConvert1BPPTo1Byte(const uint8_t* bits, uint32_t byteCount, uint8_t** out, uint32_t* size,
                              uint32_t polarity) {
    return forward<int32_t>(0, [&](CNewRaster& e) { return e.Convert1BPPTo1Byte(bits, byteCount, out, size, polarity); });
}

int32_t PLVRasterize1(uint8_t* image, float* yOffset, uint8_t** yellowPanel, uint8_t** blackPanel,
                      uint32_t* panelSize, uint8_t skipResin, uint8_t* noSeparation, uint8_t whitenSeparated,
                      uint32_t unused1, uint32_t unused2, uint32_t unused3, int32_t spanLimit, uint32_t* spanFirst,
                      uint32_t* spanLast) {
    // The engine's integer goes back as it is, not reduced to 1 or 0 as in the setters.
    return forward<int32_t>(0, [&](CNewRaster& e) {
        return e.Rasterize1(image, yOffset, yellowPanel, blackPanel, panelSize, skipResin, noSeparation,
                            whitenSeparated, unused1, unused2, unused3, spanLimit, spanFirst, spanLast);
    });
}

int32_t PLVRasterize2(const uint8_t* image, const uint8_t* overlayImage, float* yOffset, uint8_t** magentaPanel,
                      uint8_t** cyanPanel, uint8_t** overlayPanel, uint32_t* panelSize, uint32_t overlayChannel) {
    return forward<int32_t>(0, [&](CNewRaster& e) {
        // Spelled with a small r: the class has no capitalised twin for this method, as it has for
        // RasterizeO.
        return e.rasterize2(image, overlayImage, yOffset, magentaPanel, cyanPanel, overlayPanel, panelSize,
                            overlayChannel);
    });
}

int32_t PLVRasterizeKd(const uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize,
                       uint8_t greyInput) {
    return forward<int32_t>(0, [&](CNewRaster& e) { return e.RasterizeKd(image, yOffset, panel, panelSize, greyInput); });
}

int32_t PLVRasterizeKr(uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize, uint8_t* noSeparation,
                       uint8_t greyInput, uint32_t channel, uint8_t whitenSeparated, uint32_t unused1,
                       uint32_t unused2, uint32_t unused3, uint8_t solidBlackOnly, uint8_t keepRest) {
    return forward<int32_t>(0, [&](CNewRaster& e) {
        return e.RasterizeKr(image, yOffset, panel, panelSize, noSeparation, greyInput, channel, whitenSeparated,
                             unused1, unused2, unused3, solidBlackOnly, keepRest);
    });
}

int32_t PLVSetLUTSFilePaths(const char* colorLutPath, const char* blackLutPath) {
    // A 1 means that both paths were copied, not that the files could be read. Even a refused null
    // path marks the loaded tables as stale, while the earlier paths stay.
    return forward<int32_t>(0, [&](CNewRaster& e) { return e.SetLUTSFilePaths(colorLutPath, blackLutPath) ? 1 : 0; });
}

int32_t PLVFreeMemory(void* buffer) {
    // Answered without taking the lock or needing an engine.
    if (buffer == nullptr) return 0;
    return forward<int32_t>(0, [&](CNewRaster& e) {
        // The host's own variable keeps the old address; only this copy is
        // nulled.
        void* copy = buffer;
        e.FreeMemory(&copy);
        // FreeMemory returns nothing and nulls the pointer only when the pool took the buffer
        // back, so the copy carries the verdict: a first release gives 1, repeating it straight
        // away gives 0.
        return copy == nullptr ? 1 : 0;
    });
}

void PLVSetCardSize(int32_t width, int32_t height) {
    // The result is dropped, so the host never learns of a missing engine. The size is stored
    // unchecked and determines later plane buffers: 1024 x 640 needs 1,310,720 bytes, and a zero
    // or negative side yields no plane.
    forward<int32_t>(0, [&](CNewRaster& e) {
        e.SetCardSize(width, height);
        return 1;
    });
}

// The channel is unsigned here but signed in PLVSetUserScaleBias, so a host's -1 arrives as
// 4294967295.
int32_t PLVRasterizeO(const uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize, uint8_t greyInput,
                      uint32_t channel) {
    return forward<int32_t>(0, [&](CNewRaster& e) {
        return e.RasterizeO(image, yOffset, panel, panelSize, greyInput, channel);
    });
}

}  // extern "C"
