// A working buffer of the engine that releases itself: taken from the
// engine's working memory (so that the allocation-failure seam sees it)
// and given back on every path out of the scope that holds it, an
// exception included. The one holder for every working buffer of the
// engine's stages.
#ifndef PLVRASTER_ENGINE_ENGINE_BUFFER_H
#define PLVRASTER_ENGINE_ENGINE_BUFFER_H

#include <cstddef>
#include <cstdint>

#include "engine/CNewRaster.h"

namespace plv {

// What an allocation does when the engine has no memory: leave the holder
// empty for the caller to test, or throw false, the engine's internal
// failure signal that the exported calls' catch-alls turn into a failed
// call.
enum class OnNoMemory { Empty, Throw };

template <typename T>
class EngineBuffer {
public:
    explicit EngineBuffer(CNewRaster& engine) : engine_(engine) {}
    ~EngineBuffer() { release(); }
    EngineBuffer(const EngineBuffer&) = delete;
    EngineBuffer& operator=(const EngineBuffer&) = delete;

    T* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

    void release() {
        engine_.releaseWorking(data_);
        data_ = nullptr;
    }

    // Takes over a working buffer of the engine.
    void reset(T* data) {
        release();
        data_ = data;
    }

protected:
    CNewRaster& engine() const { return engine_; }

    // Takes over a fresh allocation (nullptr when there was no memory).
    bool take(T* data, OnNoMemory onNoMemory) {
        reset(data);
        if (data_ == nullptr && onNoMemory == OnNoMemory::Throw) throw false;
        return data_ != nullptr;
    }

private:
    CNewRaster& engine_;
    T* data_ = nullptr;
};

// Asks a holder to wait for its allocate() call.
struct AllocateLater {};
constexpr AllocateLater kAllocateLater{};

// A card-sized plane of signed 16-bit values, allocated at once or later
// with allocate().
class EnginePlane16 : public EngineBuffer<int16_t> {
public:
    explicit EnginePlane16(CNewRaster& engine, OnNoMemory onNoMemory = OnNoMemory::Empty) : EngineBuffer(engine) {
        allocate(onNoMemory);
    }
    EnginePlane16(CNewRaster& engine, AllocateLater) : EngineBuffer(engine) {}
    bool allocate(OnNoMemory onNoMemory = OnNoMemory::Empty) {
        return take(engine().acquireWorkingPlane16(), onNoMemory);
    }
};

// A byte array, allocated at once or later with allocate().
class EngineBytes : public EngineBuffer<uint8_t> {
public:
    explicit EngineBytes(CNewRaster& engine) : EngineBuffer(engine) {}
    EngineBytes(CNewRaster& engine, std::size_t count, OnNoMemory onNoMemory = OnNoMemory::Empty)
        : EngineBuffer(engine) {
        allocate(count, onNoMemory);
    }
    bool allocate(std::size_t count, OnNoMemory onNoMemory = OnNoMemory::Empty) {
        return take(engine().acquireWorking(count), onNoMemory);
    }
};

}  // namespace plv

#endif  // PLVRASTER_ENGINE_ENGINE_BUFFER_H
