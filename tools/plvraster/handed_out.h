// A buffer the engine handed out (a panel, a halftone), given back to that
// engine on every path.
#ifndef PLVRASTER_TOOL_HANDED_OUT_H
#define PLVRASTER_TOOL_HANDED_OUT_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/CNewRaster.h"

namespace plvtool {

// A panel's bytes: the engine's own buffer, given back to that engine when
// the panel is dropped (the engine keeps it for its next card, so a batch
// worker's steady state takes no fresh pages for its panels), or bytes of
// the caller's own.
class PanelBytes {
public:
    PanelBytes() = default;
    PanelBytes(CNewRaster& engine, uint8_t* handed, std::size_t size) : engine_(&engine), handed_(handed), size_(size)
    {
    }
    explicit PanelBytes(std::vector<uint8_t> bytes) : own_(std::move(bytes)), size_(own_.size()) {}
    ~PanelBytes() { release(); }
    PanelBytes(PanelBytes&& other) noexcept { take(other); }
    PanelBytes& operator=(PanelBytes&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    PanelBytes(const PanelBytes&) = delete;
    PanelBytes& operator=(const PanelBytes&) = delete;

    const uint8_t* data() const { return handed_ ? handed_ : own_.data(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    void release()
    {
        if (handed_) engine_->FreeMemory(reinterpret_cast<void**>(&handed_));
        handed_ = nullptr;
        engine_ = nullptr;
        own_.clear();
        size_ = 0;
    }
    void take(PanelBytes& other)
    {
        engine_ = std::exchange(other.engine_, nullptr);
        handed_ = std::exchange(other.handed_, nullptr);
        own_ = std::move(other.own_);
        size_ = std::exchange(other.size_, 0);
    }

    CNewRaster* engine_ = nullptr;
    uint8_t* handed_ = nullptr;
    std::vector<uint8_t> own_;
    std::size_t size_ = 0;
};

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
    // Hands the buffer on without a copy; it goes back to the engine when
    // the panel is dropped.
    PanelBytes release(uint32_t size)
    {
        if (!data_) return PanelBytes();
        return PanelBytes(engine_, std::exchange(data_, nullptr), size);
    }

private:
    CNewRaster& engine_;
    uint8_t* data_ = nullptr;
};

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_HANDED_OUT_H
