// Construction, setters, the trace hook and buffer release.
#include "engine/CNewRaster.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/platform.h"
#include "pipeline/panel_format.h"

namespace plv {

const char kChannelNames[kChannelCount][kChannelNameField] = {
    "Y", "M", "C", "Kd", "K", "Kdiff", "Khalf", "Kp", "Kwt", "O", "O2", "Kt", "Km", "Kdiffm", "Khalfm", "Kpm", "Ktm",
};

}  // namespace plv

CNewRaster::CNewRaster()
    : pixelBlendUnsharpRadius(0.0),
      pixelBlendUnsharpAmount(0.0),
      ParasiticResistance(0.0),
      WrinkleDarkThreshold(0.0),
      WrinkleSizeThreshold(0.0),
      WrinkleAppliedScale(0.0),
      WrinkleXfactor(0.0),
      channelParams(),
      cardWidth(0),
      cardHeight(0),
      colorLut(),
      lutsLoaded(false),
      // A card without a wrinkle risk: the remap is off until the first
      // yellow panel decides otherwise.
      wrinkleCoefA(0.0f),
      wrinkleCoefB(1.0f),
      wrinkleCoefC(0.0f),
      wrinkleKnee(0.0f),
      wrinkleFloor(0.0f),
      wrinkleActive(false) {
    try {
        cardHeight = 640;
        cardWidth = 1024;
        colorLutPath.clear();
        blackLutPath.clear();
        lutsLoaded = false;
        // The file-fed fields of every row start at zero (value-initialised
        // above) until the first process parameter file is read.
        for (auto& row : channelParams)
            for (double& k : row.Kernel) k = 0.0;
        ResetAllUserScalesBiases();
        pixelBlendUnsharpRadius = 4.0;
        pixelBlendUnsharpAmount = 3.0;
        ParasiticResistance = 0.08;
        WrinkleDarkThreshold = 25.0;
        WrinkleSizeThreshold = 250.0;
        WrinkleAppliedScale = 0.85;
        WrinkleXfactor = 1.0;
    } catch (...) {
        trace("CNewRaster::CNewRaster - Exception: %ld\n", plv::lastErrorCode());
    }
}

// The kept working memory goes with the pool.
CNewRaster::~CNewRaster() = default;

void CNewRaster::SetCardSize(int width, int height) {
    try {
        cardWidth = width;
        cardHeight = height;
    } catch (...) {
        trace("CNewRaster::SetCardSize - Exception: %ld\n", plv::lastErrorCode());
    }
}

bool CNewRaster::SetUserScaleBiases(int channel, double scale, double bias) {
    try {
        // The row array has 17 entries; any other channel would write
        // outside it.
        if (channel < 0 || channel >= plv::kChannelCount) return false;
        channelParams[channel].UserScale = scale;
        channelParams[channel].UserBias = bias;
        return true;
    } catch (...) {
        trace("CNewRaster::SetUserScaleBiases - Exception: %ld\n", plv::lastErrorCode());
        return false;
    }
}

void CNewRaster::ResetAllUserScalesBiases() {
    try {
        for (auto& row : channelParams) {
            row.UserScale = 1.0;
            row.UserBias = 0.0;
        }
    } catch (...) {
        trace("CNewRaster::ResetAllUserScalesBiases - Exception: %ld\n", plv::lastErrorCode());
    }
}

bool CNewRaster::SetLUTSFilePaths(const char* colorPath, const char* blackPath) {
    lutsLoaded = false;
    if (colorPath == nullptr || blackPath == nullptr) return false;
    try {
        std::string color(colorPath);
        std::string black(blackPath);
        colorLutPath.swap(color);
        blackLutPath.swap(black);
        return true;
    } catch (...) {
        return false;
    }
}

void CNewRaster::trace(const char* format, ...) {
    if (!messageSink_ || format == nullptr) return;
    try {
        std::lock_guard<plv::Mutex> lock(messageMutex_);
        va_list args;
        va_start(args, format);
        va_list copy;
        va_copy(copy, args);
        char small[512];
        int n = std::vsnprintf(small, sizeof small, format, args);
        va_end(args);
        if (n < 0) {
            va_end(copy);
            return;
        }
        if (static_cast<std::size_t>(n) < sizeof small) {
            va_end(copy);
            messageSink_(small);
            return;
        }
        std::vector<char> big(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, copy);
        va_end(copy);
        messageSink_(big.data());
    } catch (...) {
        // The hook never fails its caller.
    }
}

void CNewRaster::debugOutput(const char* message) {
    std::lock_guard<plv::Mutex> lock(messageMutex_);
    plv::platformDebugOutput(message);
    if (!messageSink_) return;
    try {
        messageSink_(message);
    } catch (...) {
    }
}

void CNewRaster::setMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }

void CNewRaster::setResinMaskSink(ResinMaskSink sink) { resinMaskSink_ = std::move(sink); }

void CNewRaster::FreeMemory(void** buffer) {
    try {
        if (buffer != nullptr && *buffer != nullptr) {
            // Every buffer of the engine, a working one or one handed out,
            // goes back to its working memory. One the engine does not hold
            // out (released twice, or never its own) is left alone and the
            // pointer kept, so that the caller sees the release fail instead
            // of the heap being corrupted.
            if (!releaseWorking(*buffer)) {
                trace("CNewRaster::FreeMemory - not a buffer of this engine: %p\n", *buffer);
                return;
            }
            *buffer = nullptr;
        }
    } catch (...) {
        trace("CNewRaster::FreeMemory - Exception: %ld\n", plv::lastErrorCode());
    }
}

bool CNewRaster::allocationMayProceed() {
    std::lock_guard<plv::Mutex> lock(memoryMutex_);
    if (allocationFailCountdown_ >= 0) {
        if (allocationFailCountdown_ == 0) {
            allocationFailCountdown_ = -1;
            return false;
        }
        --allocationFailCountdown_;
    }
    return true;
}

// Handed-out buffers come from the working memory as well: a host that
// releases its panels after every card then gets the same pages back for
// the next one, where fresh memory would cost it some 960 page faults a
// card (about 2 us each) whenever its allocator hands large blocks back
// to the system.
uint8_t* CNewRaster::allocateBytes(std::size_t count) { return acquireWorking(count); }

std::size_t CNewRaster::planeBytes() const {
    if (cardWidth <= 0 || cardHeight <= 0) return 0;
    const std::size_t pixels = static_cast<std::size_t>(cardWidth) * static_cast<std::size_t>(cardHeight);
    return pixels * sizeof(int16_t);
}

int16_t* CNewRaster::allocatePlane16() {
    const std::size_t bytes = planeBytes();
    if (bytes == 0) return nullptr;
    // Byte arrays throughout, so that FreeMemory releases every buffer the
    // same way; new[] aligns them for any scalar type.
    return reinterpret_cast<int16_t*>(allocateBytes(bytes));
}

uint8_t* CNewRaster::acquireWorking(std::size_t count) {
    if (!allocationMayProceed()) return nullptr;
    std::lock_guard<plv::Mutex> lock(memoryMutex_);
    return workingPool_.acquire(count);
}

uint8_t* CNewRaster::acquireScratch(std::size_t count) {
    std::lock_guard<plv::Mutex> lock(memoryMutex_);
    return workingPool_.acquire(count);
}

int16_t* CNewRaster::acquireWorkingPlane16() {
    const std::size_t bytes = planeBytes();
    if (bytes == 0) return nullptr;
    return reinterpret_cast<int16_t*>(acquireWorking(bytes));
}

bool CNewRaster::releaseWorking(void* buffer) {
    if (buffer == nullptr) return true;
    std::lock_guard<plv::Mutex> lock(memoryMutex_);
    return workingPool_.release(buffer);
}

void CNewRaster::releaseWorkingMemory() {
    std::lock_guard<plv::Mutex> lock(memoryMutex_);
    workingPool_.releaseKept();
}

std::size_t CNewRaster::workingMemoryKept() const {
    std::lock_guard<plv::Mutex> lock(memoryMutex_);
    return workingPool_.keptBytes();
}

void CNewRaster::failAllocationAfter(long n) {
    std::lock_guard<plv::Mutex> lock(memoryMutex_);
    allocationFailCountdown_ = n < 0 ? -1 : n;
}

int CNewRaster::setThreads(int count) {
    threadsWanted_ = count < 1 ? 1 : (count > plv::kMaxThreads ? plv::kMaxThreads : count);
    // Fewer threads take effect at once; more wait for the first card that
    // uses them, so that an engine made while a library loads starts none.
    if (workers_.threads() > threadsWanted_) workers_.resize(threadsWanted_);
    workersAskedFor_ = 0;
    return threadsWanted_;
}

plv::WorkerPool& CNewRaster::workers() {
    // Threads beyond the card's bands would only wait.
    const int useful = threadsWanted_ < kCardThreads ? threadsWanted_ : kCardThreads;
    // Once per setting: a system that could not start them all runs with
    // those it has (and a pool is never restarted under a running task).
    if (workers_.threads() < useful && workersAskedFor_ != useful) {
        workersAskedFor_ = useful;
        workers_.resize(useful);
    }
    return workers_;
}

bool CNewRaster::cardSizeSupported() const {
    if (cardWidth < plv::kPanelColumns || cardHeight < plv::kPanelImageRows) return false;
    // width x height always fits 64 bits; times 3 it may not (2^31 - 1
    // squared is already half the range), so the bound is divided instead.
    const long long pixels = static_cast<long long>(cardWidth) * cardHeight;
    return pixels <= 2147483647LL / 3;
}
