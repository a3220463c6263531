// A working buffer of the engine that releases itself: allocated through
// the engine (so that the allocation-failure seam sees it) and handed back
// with FreeMemory on every path out of the scope that holds it.
#ifndef PLVRASTER_RESIN_ENGINE_BUFFER_H
#define PLVRASTER_RESIN_ENGINE_BUFFER_H

#include <cstddef>
#include <cstdint>

#include "engine/CNewRaster.h"

namespace plv {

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
        void* p = data_;
        engine_.FreeMemory(&p);
        data_ = nullptr;
    }

    // Takes over a buffer allocated through the engine.
    void reset(T* data) {
        release();
        data_ = data;
    }

protected:
    CNewRaster& engine() const { return engine_; }

private:
    CNewRaster& engine_;
    T* data_ = nullptr;
};

// A card-sized plane of signed 16-bit values.
class EnginePlane16 : public EngineBuffer<int16_t> {
public:
    explicit EnginePlane16(CNewRaster& engine) : EngineBuffer(engine) { reset(engine.allocatePlane16()); }
};

// A byte array, allocated at once or later with allocate().
class EngineBytes : public EngineBuffer<uint8_t> {
public:
    explicit EngineBytes(CNewRaster& engine) : EngineBuffer(engine) {}
    EngineBytes(CNewRaster& engine, std::size_t count) : EngineBuffer(engine) { allocate(count); }
    bool allocate(std::size_t count) {
        reset(engine().allocateBytes(count));
        return get() != nullptr;
    }
};

}  // namespace plv

#endif  // PLVRASTER_RESIN_ENGINE_BUFFER_H
