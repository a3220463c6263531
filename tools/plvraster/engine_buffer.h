// A buffer handed out by an engine, released through that engine on every
// path.
#ifndef PLVRASTER_TOOL_ENGINE_BUFFER_H
#define PLVRASTER_TOOL_ENGINE_BUFFER_H

#include <cstdint>
#include <vector>

#include "engine/CNewRaster.h"

namespace plvtool {

// Owns one buffer at a time. The engine is held by reference and must outlive this object.
class EngineBuffer {
public:
    explicit EngineBuffer(CNewRaster& engine) : engine_(engine) {}
    ~EngineBuffer() { engine_.FreeMemory(reinterpret_cast<void**>(&data_)); }
    EngineBuffer(const EngineBuffer&) = delete;
    EngineBuffer& operator=(const EngineBuffer&) = delete;

    // For engine calls that return a buffer through a pointer argument. Use it while nothing is
    // held, as the old pointer would be overwritten without a release.
    uint8_t** out() { return &data_; }
    uint8_t* get() const { return data_; }
    void reset(uint8_t* data)
    {
        // The held buffer goes first, so data must be a different one.
        engine_.FreeMemory(reinterpret_cast<void**>(&data_));
        data_ = data;
    }
    std::vector<uint8_t> copy(uint32_t size) const
    {
        return data_ ? std::vector<uint8_t>(data_, data_ + size) : std::vector<uint8_t>();
    }

private:
    CNewRaster& engine_;
    uint8_t* data_ = nullptr;
};

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_ENGINE_BUFFER_H
