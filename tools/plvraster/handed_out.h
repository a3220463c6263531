// A buffer the engine handed out (a panel, a halftone), given back to that
// engine on every path.
#ifndef PLVRASTER_TOOL_HANDED_OUT_H
#define PLVRASTER_TOOL_HANDED_OUT_H

#include <cstdint>
#include <vector>

#include "engine/CNewRaster.h"

namespace plvtool {

class HandedOut {
public:
    explicit HandedOut(CNewRaster& engine) : engine_(engine) {}
    ~HandedOut() { engine_.FreeMemory(reinterpret_cast<void**>(&data_)); }
    HandedOut(const HandedOut&) = delete;
    HandedOut& operator=(const HandedOut&) = delete;

    uint8_t** out() { return &data_; }
    uint8_t* get() const { return data_; }
    void reset(uint8_t* data)
    {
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

#endif  // PLVRASTER_TOOL_HANDED_OUT_H
