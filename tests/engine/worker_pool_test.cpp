// The engine's worker threads: every task runs once, tasks of one group
// really run side by side, a failure reaches the waiter, groups nest, and
// the workers neither burn a core while idle nor outlive their engine.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/CNewRaster.h"
#include "engine/worker_pool.h"

namespace {

const int kThreadCounts[] = {1, 2, 3, 8};

TEST(WorkerPool, EveryTaskRunsOnceAndNestedGroupsFinish) {
    for (int n : kThreadCounts) {
        SCOPED_TRACE(n);
        plv::WorkerPool pool(n);
        EXPECT_EQ(pool.threads(), n);
        // Outer tasks each open a group of their own, as a panel does for
        // its two analyses; the waiting threads must keep working.
        constexpr int kOuter = 12, kInner = 20;
        std::vector<std::atomic<int>> runs(kOuter * kInner);
        for (int repeat = 0; repeat < 20; ++repeat) {
            plv::TaskGroup outer(pool);
            for (int o = 0; o < kOuter; ++o)
                outer.run([&, o] {
                    plv::TaskGroup inner(pool);
                    for (int i = 0; i < kInner; ++i) inner.run([&, o, i] { runs[o * kInner + i]++; });
                    inner.wait();
                });
            outer.wait();
        }
        for (auto& r : runs) EXPECT_EQ(r.load(), 20);
    }
}

TEST(WorkerPool, OneThreadRunsEachTaskAtOnceOnTheCaller) {
    plv::WorkerPool pool(1);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> order;
    plv::TaskGroup group(pool);
    for (int i = 0; i < 5; ++i) {
        group.run([&, i] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            order.push_back(i);
        });
        EXPECT_EQ(order.size(), static_cast<std::size_t>(i + 1));  // done before run() returns
    }
    group.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(WorkerPool, TheTasksOfAGroupRunSideBySide) {
    // Each task waits until all have started: that ends only when they run
    // at the same time (or after ten seconds, which then fails).
    constexpr int kThreads = 4;
    plv::WorkerPool pool(kThreads);
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    std::atomic<int> metAll{0};
    plv::TaskGroup group(pool);
    for (int i = 0; i < kThreads; ++i)
        group.run([&] {
            std::unique_lock<std::mutex> lock(m);
            ++started;
            cv.notify_all();
            if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == kThreads; })) metAll++;
        });
    group.wait();
    EXPECT_EQ(metAll.load(), kThreads);
}

TEST(WorkerPool, TheFirstFailureReachesTheWaiterAfterEveryTaskRan) {
    for (int n : kThreadCounts) {
        SCOPED_TRACE(n);
        plv::WorkerPool pool(n);
        std::atomic<int> ran{0};
        plv::TaskGroup group(pool);
        for (int i = 0; i < 16; ++i)
            group.run([&, i] {
                ran++;
                if (i % 5 == 3) throw std::runtime_error("task failed");
            });
        EXPECT_THROW(group.wait(), std::runtime_error);
        EXPECT_EQ(ran.load(), 16);
        group.wait();  // the failure is reported once
    }
}

TEST(WorkerPool, BandsRunOnceEachAndMayWaitForEarlierBands) {
    // Every band waits until the band before it is done, as the rows of a
    // pipelined stage wait for the rows above: claimed out of order, two
    // bands would wait for each other for ever.
    for (int n : kThreadCounts) {
        for (int bands : {1, 2, 7, 64}) {
            SCOPED_TRACE(testing::Message() << n << " threads, " << bands << " bands");
            plv::WorkerPool pool(n);
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(bands));
            std::vector<std::atomic<bool>> done(static_cast<std::size_t>(bands));
            for (int repeat = 0; repeat < 20; ++repeat) {
                for (auto& d : done) d = false;
                plv::forEachBand(pool, bands, [&](int b) {
                    if (b > 0)
                        while (!done[static_cast<std::size_t>(b - 1)].load(std::memory_order_acquire))
                            std::this_thread::yield();
                    runs[static_cast<std::size_t>(b)]++;
                    done[static_cast<std::size_t>(b)].store(true, std::memory_order_release);
                });
            }
            for (auto& r : runs) EXPECT_EQ(r.load(), 20);
        }
    }
}

// Scratch kept per slot is safe only if a slot is one thread's for the
// whole call: two bands that run at once (band b and band b + threads
// may) must never hold the same slot. Each band takes its slot's flag for
// a moment and notes which thread it runs on.
TEST(WorkerPool, BandSlotsBelongToOneClaimingThreadEach) {
    for (int n : kThreadCounts) {
        for (int bands : {1, 3, 40}) {
            SCOPED_TRACE(testing::Message() << n << " threads, " << bands << " bands");
            plv::WorkerPool pool(n);
            const int slots = plv::bandSlots(pool, bands);
            EXPECT_EQ(slots, bands <= 1 ? 1 : pool.threads());
            std::vector<std::atomic<bool>> busy(static_cast<std::size_t>(slots));
            std::vector<std::thread::id> owner(static_cast<std::size_t>(slots));
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(bands));
            std::atomic<int> shared{0}, outside{0};
            std::mutex ownerMutex;
            bool sameOwner = true;
            plv::forEachBandInSlots(pool, bands, [&](int b, int slot) {
                if (slot < 0 || slot >= slots) {
                    outside++;
                    return;
                }
                const auto s = static_cast<std::size_t>(slot);
                if (busy[s].exchange(true)) shared++;
                {
                    std::lock_guard<std::mutex> lock(ownerMutex);
                    if (owner[s] == std::thread::id()) owner[s] = std::this_thread::get_id();
                    sameOwner = sameOwner && owner[s] == std::this_thread::get_id();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                busy[s].store(false);
                runs[static_cast<std::size_t>(b)]++;
            });
            EXPECT_EQ(outside.load(), 0);
            EXPECT_EQ(shared.load(), 0);
            EXPECT_TRUE(sameOwner);
            for (auto& r : runs) EXPECT_EQ(r.load(), 1);
        }
    }
}

TEST(WorkerPool, AWaiterTakesUpTheBandsOfTheTaskBesideIt) {
    // Two pieces side by side on two threads: a short one, and one whose
    // bands each wait until two threads have come to them. Whichever
    // thread ran the short piece must come to the other piece's bands;
    // a waiter that took up only its own group's tasks would leave them to
    // one thread, and they would time out.
    plv::WorkerPool pool(2);
    for (int repeat = 0; repeat < 50; ++repeat) {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::thread::id> seen;
        std::atomic<int> metTwo{0};
        plv::runSideBySide(
            pool, [] {},
            [&] {
                plv::forEachBand(pool, 2, [&](int) {
                    std::unique_lock<std::mutex> lock(m);
                    seen.push_back(std::this_thread::get_id());
                    cv.notify_all();
                    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= 2; })) metTwo++;
                });
            });
        ASSERT_EQ(metTwo.load(), 2) << "repeat " << repeat;
        EXPECT_NE(seen[0], seen[1]);
    }
}

TEST(WorkerPool, AFailedBandReachesTheCallerAfterEveryOtherBandRan) {
    for (int n : kThreadCounts) {
        SCOPED_TRACE(n);
        plv::WorkerPool pool(n);
        std::vector<std::atomic<int>> runs(16);
        EXPECT_THROW(plv::forEachBand(pool, 16,
                                      [&](int b) {
                                          runs[static_cast<std::size_t>(b)]++;
                                          if (b == 3) throw std::runtime_error("band 3");
                                      }),
                     std::runtime_error);
        for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    }
}

TEST(WorkerPool, BandRowsCoverTheRowsInWholeGranules) {
    struct Case {
        int bands, rows, granule;
    };
    const Case cases[] = {{1, 640, 1}, {4, 640, 16}, {3, 640, 16}, {8, 640, 6}, {5, 7, 1},
                          {8, 10, 16}, {3, 0, 1},   {2, 1, 4},    {7, 1024, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bands << " bands over " << c.rows << " rows by " << c.granule);
        int expectBegin = 0;
        for (int b = 0; b < c.bands; ++b) {
            const plv::BandRows r = plv::bandRows(b, c.bands, c.rows, c.granule);
            EXPECT_EQ(r.begin, expectBegin);  // contiguous, in order, disjoint
            EXPECT_LE(r.begin, r.end);
            if (r.end != c.rows) {
                EXPECT_EQ(r.end % c.granule, 0);
            }
            // As even as whole granules allow.
            EXPECT_LE(r.end - r.begin, ((c.rows + c.granule - 1) / c.granule + c.bands - 1) / c.bands * c.granule);
            expectBegin = r.end;
        }
        EXPECT_EQ(expectBegin, c.rows);
        EXPECT_EQ(plv::bandRows(c.bands, c.bands, c.rows, c.granule).begin, c.rows);  // past the last: empty
    }
}

TEST(WorkerPool, ThreadCountFromText) {
    struct Case {
        const char* text;
        int expected;
    };
    const int all = plv::processorCount() > plv::kMaxThreads ? plv::kMaxThreads : plv::processorCount();
    const Case cases[] = {{nullptr, 1}, {"", 1},   {"1", 1},    {"4", 4},     {"8", 8},   {"64", 64},
                          {"65", 64},   {"99999999999999999999", 64}, {"-3", 1}, {"four", 1}, {"4x", 1},
                          {" 4", 4},    {"0", all}, {"all", all}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(none)" : c.text);
        EXPECT_EQ(plv::threadCountFromText(c.text), c.expected);
    }
}

// The threads of this process, from the kernel's list.
int processThreads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The thread count once it has settled at `expected` (a joined thread may
// stay listed for a moment after it has ended), or the last count seen
// after five seconds.
int threadsSettlingAt(int expected) {
    int n = processThreads();
    for (int i = 0; i < 5000 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = processThreads();
    }
    return n;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(WorkerPool, IdleWorkersSleepAndGoWithTheirEngine) {
    const int before = processThreads();
    {
        CNewRaster engine;
        EXPECT_EQ(engine.setThreads(4), 4);
        EXPECT_EQ(processThreads(), before);  // none started before there is work
        std::atomic<int> ran{0};
        plv::runSideBySide(engine.workers(), [&] { ran++; }, [&] { ran++; }, [&] { ran++; });
        EXPECT_EQ(ran.load(), 3);
        EXPECT_EQ(processThreads(), before + 3);
        // Three spinning workers would use three cores for this whole
        // half second; sleeping ones use nothing once their short spin is
        // over.
        const double cpuBefore = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LT(cpuSeconds() - cpuBefore, 0.25);
        // More threads start with the next use; eight are eight.
        EXPECT_EQ(engine.setThreads(8), 8);
        plv::runSideBySide(engine.workers(), [&] { ran++; });
        EXPECT_EQ(processThreads(), before + 7);
        // Fewer threads take effect at once.
        EXPECT_EQ(engine.setThreads(2), 2);
        EXPECT_EQ(threadsSettlingAt(before + 1), before + 1);
        EXPECT_EQ(engine.setThreads(0), 1);
        EXPECT_EQ(engine.setThreads(1000), plv::kMaxThreads);
        // The bands of a card keep no more than kCardThreads busy.
        engine.workers();
        EXPECT_EQ(processThreads(), before + CNewRaster::kCardThreads - 1);
    }
    EXPECT_EQ(threadsSettlingAt(before), before);
}

}  // namespace
