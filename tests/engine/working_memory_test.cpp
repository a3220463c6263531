// The engine's working memory kept between calls: what is reused, what is
// handed back, and that the allocation-failure seam still sees every
// request.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/CNewRaster.h"
#include "engine/engine_buffer.h"
#include "engine/working_pool.h"

namespace {

TEST(WorkingPool, AReleasedBlockServesTheNextRequestItFits) {
    plv::WorkingPool pool;
    uint8_t* plane = pool.acquire(1000);
    uint8_t* small = pool.acquire(100);
    ASSERT_NE(plane, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(pool.release(plane));
    EXPECT_TRUE(pool.release(small));
    EXPECT_EQ(pool.keptBytes(), 1100u);
    EXPECT_EQ(pool.blocksOut(), 0u);

    struct Case {
        std::size_t request;
        bool fromPlane;  // served by the 1000-byte block
        bool fromSmall;  // served by the 100-byte block
    };
    // Each block serves requests up to its size and above half of it; the
    // smaller fitting block goes first.
    const Case cases[] = {{1000, true, false}, {501, true, false}, {500, false, false}, {100, false, true},
                          {51, false, true},   {50, false, false}, {1001, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        uint8_t* p = pool.acquire(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p == plane, c.fromPlane);
        EXPECT_EQ(p == small, c.fromSmall);
        p[c.request - 1] = 1;  // the whole request is usable
        EXPECT_TRUE(pool.release(p));
    }
}

TEST(WorkingPool, KeepsNoMoreThanItsBoundAndHandsTheRestBack) {
    plv::WorkingPool pool(2500);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(pool.acquire(1000));
    for (uint8_t* b : blocks) EXPECT_TRUE(pool.release(b));
    EXPECT_EQ(pool.keptBytes(), 2000u);
    pool.releaseKept();
    EXPECT_EQ(pool.keptBytes(), 0u);
    // A block the store never handed out is not its to keep.
    uint8_t foreign[8];
    EXPECT_FALSE(pool.release(foreign));
}

// Every request counts for the seam, also one a kept block serves, so a
// failure armed for the n-th allocation of a call hits the same buffer as
// before the memory was kept.
TEST(WorkingMemory, TheFailureSeamCountsEveryRequest) {
    CNewRaster engine;
    {
        plv::EngineBytes warm(engine, 4096);
        ASSERT_TRUE(warm);
    }
    EXPECT_EQ(engine.workingMemoryKept(), 4096u);
    for (long n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        engine.failAllocationAfter(n);
        plv::EngineBytes a(engine, 4096), b(engine, 4096), c(engine, 4096);
        EXPECT_EQ(static_cast<bool>(a), n != 0);
        EXPECT_EQ(static_cast<bool>(b), n != 1);
        EXPECT_EQ(static_cast<bool>(c), n != 2);
    }
    engine.failAllocationAfter(-1);
    // Two buffers at a time were ever out: two are kept.
    EXPECT_EQ(engine.workingMemoryKept(), 2 * 4096u);
    engine.releaseWorkingMemory();
    EXPECT_EQ(engine.workingMemoryKept(), 0u);
}

// FreeMemory takes back a working buffer as well, into the store, so a
// buffer released either way is released once.
TEST(WorkingMemory, FreeMemoryOfAWorkingBufferReturnsItToTheStore) {
    CNewRaster engine;
    void* p = engine.acquireWorking(256);
    ASSERT_NE(p, nullptr);
    engine.FreeMemory(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(engine.workingMemoryKept(), 256u);
    engine.releaseWorking(nullptr);
}

// A panel the host releases is kept for the next card: the next panel is
// the same memory, not fresh pages.
TEST(WorkingMemory, AReleasedPanelServesTheNextOne) {
    CNewRaster engine;
    void* first = engine.allocateBytes(786432);
    ASSERT_NE(first, nullptr);
    const void* address = first;
    engine.FreeMemory(&first);
    EXPECT_EQ(engine.workingMemoryKept(), 786432u);
    void* second = engine.allocateBytes(786432);
    EXPECT_EQ(second, address);
    EXPECT_EQ(engine.workingMemoryKept(), 0u);
    engine.FreeMemory(&second);
    engine.releaseWorkingMemory();
    EXPECT_EQ(engine.workingMemoryKept(), 0u);
}

// A buffer released twice, or one the engine never handed out, is refused
// and left alone: the pointer stays, and the kept memory is unchanged (a
// second release used to hand the block to the system twice).
TEST(WorkingMemory, FreeMemoryRefusesWhatTheEngineDoesNotHoldOut) {
    CNewRaster engine;
    void* panel = engine.allocateBytes(4096);
    ASSERT_NE(panel, nullptr);
    void* copy = panel;
    engine.FreeMemory(&panel);
    ASSERT_EQ(engine.workingMemoryKept(), 4096u);
    uint8_t foreign[16];
    void* pointers[] = {copy, foreign};
    for (void* p : pointers) {
        void* given = p;
        engine.FreeMemory(&given);
        EXPECT_EQ(given, p);
        EXPECT_EQ(engine.workingMemoryKept(), 4096u);
    }
    // The kept block is whole: it serves the next request once.
    void* again = engine.allocateBytes(4096);
    void* other = engine.allocateBytes(4096);
    EXPECT_EQ(again, copy);
    EXPECT_NE(other, copy);
    engine.FreeMemory(&again);
    engine.FreeMemory(&other);
}

}  // namespace
