#include "engine/working_pool.h"

#include <new>

namespace plv {

WorkingPool::~WorkingPool() {
    releaseKept();
    // Blocks still out belong to holders that outlive the engine, which
    // no caller does; they are the holders' to release.
}

uint8_t* WorkingPool::acquire(std::size_t count) {
    const std::size_t want = count == 0 ? 1 : count;
    std::size_t best = kept_.size();
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        const std::size_t c = kept_[i].capacity;
        // A block twice the request or more would hold memory that a
        // later, larger request needs.
        if (c >= want && c - want < want && (best == kept_.size() || c < kept_[best].capacity)) best = i;
    }
    // Room to note the block before it is taken, so that a failure here
    // loses nothing; the list grows by doubling, not one entry per call.
    if (out_.size() == out_.capacity()) {
        try {
            out_.reserve(out_.empty() ? 32 : 2 * out_.size());
        } catch (...) {
            return nullptr;
        }
    }
    if (best < kept_.size()) {
        const Block b = kept_[best];
        kept_[best] = kept_.back();
        kept_.pop_back();
        keptBytes_ -= b.capacity;
        out_.push_back(b);
        return b.data;
    }
    uint8_t* data = new (std::nothrow) uint8_t[want];
    if (data == nullptr) {
        // Kept blocks that did not fit may leave room for this one.
        releaseKept();
        data = new (std::nothrow) uint8_t[want];
        if (data == nullptr) return nullptr;
    }
    out_.push_back(Block{data, want});
    return data;
}

bool WorkingPool::release(void* buffer) {
    // The latest blocks are the likeliest to come back first.
    std::size_t i = out_.size();
    while (i > 0 && out_[i - 1].data != buffer) --i;
    if (i == 0) return false;
    const Block b = out_[i - 1];
    out_[i - 1] = out_.back();
    out_.pop_back();
    if (keptBytes_ + b.capacity <= keptLimit_) {
        try {
            kept_.push_back(b);
            keptBytes_ += b.capacity;
            return true;
        } catch (...) {
            // No room to note the block: it goes back to the system.
        }
    }
    delete[] b.data;
    return true;
}

void WorkingPool::releaseKept() {
    for (const Block& b : kept_) delete[] b.data;
    kept_.clear();
    keptBytes_ = 0;
}

}  // namespace plv
