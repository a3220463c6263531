// The engine's store of working memory between calls. A card takes some
// twenty buffers of a megabyte or so; fresh ones come from the system as
// pages it must clear and map one by one, which costs as much as a stage.
// Released buffers are kept here instead and handed to the next request
// they fit, up to a bound. One store per engine: nothing is shared, so
// engines stay independent and may run one per thread. The store takes
// no lock of its own: its engine holds one around every use.
#ifndef PLVRASTER_ENGINE_WORKING_POOL_H
#define PLVRASTER_ENGINE_WORKING_POOL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plv {

class WorkingPool {
public:
    // Released memory beyond this is handed back to the system.
    static constexpr std::size_t kDefaultKeptBytes = std::size_t{40} << 20;

    explicit WorkingPool(std::size_t keptLimit = kDefaultKeptBytes) : keptLimit_(keptLimit) {}
    ~WorkingPool();
    WorkingPool(const WorkingPool&) = delete;
    WorkingPool& operator=(const WorkingPool&) = delete;

    // A buffer of at least `count` bytes with unspecified contents, or null
    // when there is no memory. A kept block serves when it is large enough
    // and less than twice the request, the smallest such block first.
    uint8_t* acquire(std::size_t count);

    // Takes back a buffer of acquire() and keeps it while the bound allows.
    // Returns false, and leaves the buffer alone, when the buffer is not
    // one this store handed out.
    bool release(void* buffer);

    // Hands every kept block back to the system (blocks still out stay out).
    void releaseKept();

    std::size_t keptBytes() const { return keptBytes_; }
    std::size_t blocksOut() const { return out_.size(); }

private:
    struct Block {
        uint8_t* data;
        std::size_t capacity;
    };

    std::vector<Block> kept_;
    std::vector<Block> out_;
    std::size_t keptBytes_ = 0;
    std::size_t keptLimit_;
};

}  // namespace plv

#endif  // PLVRASTER_ENGINE_WORKING_POOL_H
