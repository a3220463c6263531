// Shared pieces of the hostile-input tests: an engine ready to rasterize,
// the outputs of any rasterizer call with values that show whether they
// were written, and a check that a call allocated nothing.
#ifndef PLVRASTER_TESTS_API_HOSTILE_SUPPORT_H
#define PLVRASTER_TESTS_API_HOSTILE_SUPPORT_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PLVRaster.h"
#include "pipeline/panel_format.h"
#include "support/fixtures.h"
#include "support/single_panel_fixture.h"

namespace plvhostile {

using plvtest::kUntouchedSize;
using plvtest::untouchedPanel;

constexpr uint8_t kUntouchedFlag = 0x5A;
constexpr uint32_t kUntouchedSpan = 0xFEEDFACEu;
// An offset the packing would clamp (and write back as 32) if it ran.
constexpr float kUntouchedOffset = 99.0f;

// Every output argument of every rasterizer, each starting at a value no
// call writes, so a test sees which ones a call touched.
struct Outputs {
    explicit Outputs(CNewRaster& e) : engine(e) {}
    ~Outputs() { releaseAll(); }
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // Releases every panel the call handed out, the way a host does after
    // any result: each pointer that is neither null nor untouched.
    void releaseAll() {
        for (uint8_t** p : {&a, &b, &c}) {
            if (*p != untouchedPanel()) engine.FreeMemory(reinterpret_cast<void**>(p));
            *p = untouchedPanel();
        }
    }
    bool untouched() const {
        return a == untouchedPanel() && b == untouchedPanel() && c == untouchedPanel() && size == kUntouchedSize &&
               noSeparation == kUntouchedFlag && first == kUntouchedSpan && last == kUntouchedSpan &&
               yOffset == kUntouchedOffset;
    }

    CNewRaster& engine;
    int result = -1;
    uint8_t* a = untouchedPanel();
    uint8_t* b = untouchedPanel();
    uint8_t* c = untouchedPanel();
    uint32_t size = kUntouchedSize;
    uint8_t noSeparation = kUntouchedFlag;
    uint32_t first = kUntouchedSpan;
    uint32_t last = kUntouchedSpan;
    float yOffset = kUntouchedOffset;
};

// True when an allocation failure armed with failAllocationAfter(0) is
// still pending, that is, nothing was allocated since it was armed. The
// probe disarms it either way.
inline bool nothingAllocatedSinceArmed(CNewRaster& engine) {
    void* probe = engine.allocateBytes(1);
    if (probe == nullptr) return true;
    engine.FreeMemory(&probe);
    engine.failAllocationAfter(-1);
    return false;
}

// A card whose every row and column differ, so that shifts and channel
// mix-ups show in the panels: three bytes per pixel, or one.
inline std::vector<uint8_t> patternCard(int bytesPerPixel, int width = 1024, int height = 640) {
    std::vector<uint8_t> card(static_cast<std::size_t>(width) * height * bytesPerPixel);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < bytesPerPixel; ++k)
                card[(static_cast<std::size_t>(y) * width + x) * bytesPerPixel + k] =
                    static_cast<uint8_t>((x * (3 + k) + y * (5 - k) + ((x / 37 + y / 23) & 1) * 90) & 0xFF);
    return card;
}

// True when some message of `log` holds `text`.
inline bool anyMessageHolds(const plvtest::MessageLog& log, const std::string& text) {
    for (const std::string& m : log.messages())
        if (m.find(text) != std::string::npos) return true;
    return false;
}

inline uint64_t panelFingerprint(const uint8_t* panel) { return plvtest::fingerprint(panel, plv::kPanelBytes); }

inline std::string shippedParams() { return std::string(PLV_SOURCE_DIR) + "/data/default.params"; }

// An engine with linear lookup files and the shipped tuning (noise,
// kernels and smear in every row).
class HostileTest : public ::testing::Test {
protected:
    HostileTest() : log(engine) {
        plvtest::useLinearLuts(engine, dir);
        EXPECT_TRUE(engine.ReadProcessParams(shippedParams().c_str()));
    }

    plvtest::TempDir dir;
    CNewRaster engine;
    plvtest::MessageLog log;
};

// The built library opened by path as a host opens it, with every export
// resolved by name (null where a name is missing).
class HostLibrary {
public:
    HostLibrary() : handle_(dlopen(PLV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) return;
        resolve(PLVSetCardSize, "PLVSetCardSize");
        resolve(PLVSetLUTSFilePaths, "PLVSetLUTSFilePaths");
        resolve(PLVReadProcessParams, "PLVReadProcessParams");
        resolve(PLVWriteProcessParams, "PLVWriteProcessParams");
        resolve(PLVSetUserScaleBias, "PLVSetUserScaleBias");
        resolve(PLVRasterize1, "PLVRasterize1");
        resolve(PLVRasterize2, "PLVRasterize2");
        resolve(PLVRasterizeKd, "PLVRasterizeKd");
        resolve(PLVRasterizeKr, "PLVRasterizeKr");
        resolve(PLVRasterizeO, "PLVRasterizeO");
        resolve(PLVImageGrayScale, "PLVImageGrayScale");
        resolve(PLVHalfToneMono, "PLVHalfToneMono");
        resolve(PLVConvert1BPPTo1Byte, "PLVConvert1BPPTo1Byte");
        resolve(PLVFreeMemory, "PLVFreeMemory");
    }
    ~HostLibrary() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    // True when the library opened and every name above resolved.
    bool complete() const { return handle_ != nullptr && complete_; }

    decltype(&::PLVSetCardSize) PLVSetCardSize = nullptr;
    decltype(&::PLVSetLUTSFilePaths) PLVSetLUTSFilePaths = nullptr;
    decltype(&::PLVReadProcessParams) PLVReadProcessParams = nullptr;
    decltype(&::PLVWriteProcessParams) PLVWriteProcessParams = nullptr;
    decltype(&::PLVSetUserScaleBias) PLVSetUserScaleBias = nullptr;
    decltype(&::PLVRasterize1) PLVRasterize1 = nullptr;
    decltype(&::PLVRasterize2) PLVRasterize2 = nullptr;
    decltype(&::PLVRasterizeKd) PLVRasterizeKd = nullptr;
    decltype(&::PLVRasterizeKr) PLVRasterizeKr = nullptr;
    decltype(&::PLVRasterizeO) PLVRasterizeO = nullptr;
    decltype(&::PLVImageGrayScale) PLVImageGrayScale = nullptr;
    decltype(&::PLVHalfToneMono) PLVHalfToneMono = nullptr;
    decltype(&::PLVConvert1BPPTo1Byte) PLVConvert1BPPTo1Byte = nullptr;
    decltype(&::PLVFreeMemory) PLVFreeMemory = nullptr;

private:
    template <typename F>
    void resolve(F& function, const char* name) {
        function = reinterpret_cast<F>(dlsym(handle_, name));
        complete_ = complete_ && function != nullptr;
    }

    void* handle_;
    bool complete_ = true;
};

// The library as a host meets it, the lookup files named and the shipped
// tuning read.
class HostLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.complete()) << dlerror();
        CNewRaster writer;
        plvtest::useLinearLuts(writer, dir);
        ASSERT_EQ(lib.PLVSetLUTSFilePaths(writer.colorLutPath.c_str(), writer.blackLutPath.c_str()), 1);
        ASSERT_EQ(lib.PLVReadProcessParams(shippedParams().c_str()), 1);
    }

    HostLibrary lib;
    plvtest::TempDir dir;
};

}  // namespace plvhostile

#endif  // PLVRASTER_TESTS_API_HOSTILE_SUPPORT_H
