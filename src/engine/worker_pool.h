// The engine's own worker threads, for the parts of one card that do not
// depend on each other (panels side by side, the two analyses of the
// resin panel). One pool per engine, nothing shared between engines:
// a host that runs one engine per core keeps the default of one thread
// and gets no thread at all.
//
// The caller of a task group takes part in the work, so a pool of N
// threads starts N - 1 workers. Between tasks a worker spins for a short
// while (tasks handed out one after another find it awake, where waking a
// sleeping thread costs some hundred microseconds), then sleeps on a
// condition variable until the next card: an idle engine burns no core.
// The workers are joined when the pool goes, with its engine.
#ifndef PLVRASTER_ENGINE_WORKER_POOL_H
#define PLVRASTER_ENGINE_WORKER_POOL_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

// Toolchains without the standard thread library (a Windows compiler with
// the win32 thread model) build the pool without workers: every task then
// runs on the caller, in order, and the thread count is always 1.
#if defined(_GLIBCXX_HAS_GTHREADS) || !defined(__GLIBCXX__)
#define PLV_HAVE_THREADS 1
#include <condition_variable>
#include <mutex>
#include <thread>
#else
#define PLV_HAVE_THREADS 0
#endif

namespace plv {

#if PLV_HAVE_THREADS
using Mutex = std::mutex;
#else
// Nothing runs beside the caller: there is nothing to exclude.
struct Mutex {
    void lock() {}
    void unlock() {}
};
#endif

// The most threads an engine runs; more would only contend for the few
// independent pieces of a card.
constexpr int kMaxThreads = 64;

// A thread count from text (the PLVRASTER_THREADS variable): a whole
// number from 1 up, held to kMaxThreads; "0" or "all" for every processor
// of the machine. Anything else, and no text, is 1.
int threadCountFromText(const char* text);
// The processors the machine offers (at least 1).
int processorCount();

class TaskGroup;

class WorkerPool {
public:
    explicit WorkerPool(int threads = 1);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Joins the current workers and starts threads - 1 new ones (held to
    // 1 .. kMaxThreads). Not while a task group of this pool is open.
    // Returns the count now in use: 1 when no thread could be started.
    int resize(int threads);
    int threads() const { return threads_; }

private:
    friend class TaskGroup;
    struct Task {
        std::function<void()> work;
        TaskGroup* group;
    };

    // Worker `slot` (1 .. threads - 1; the caller of a group is 0).
    void workerLoop(int slot);
    friend int slotOfThisThread(const WorkerPool& pool);
    // Runs one queued task (the first of `group`'s, or the first of all
    // without a group), if there is one; false when there is none.
    bool runOneQueued(const TaskGroup* group = nullptr);
    void push(Task task);
    // Queues up to n tasks of one work under one lock and wakes the
    // workers once; returns how many were queued (fewer when memory ran
    // out).
    int pushCopies(const std::function<void()>& work, TaskGroup* group, int n);
    void taskDone(TaskGroup& group);

    int threads_ = 1;
#if PLV_HAVE_THREADS
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable taskFinished_;
    std::deque<Task> queue_;
    std::atomic<int> queued_{0};
    std::atomic<unsigned> pushes_{0};  // tasks ever queued: a waiter looks again when it moves
    std::vector<std::thread> workers_;
    bool stopping_ = false;
#endif
};

// Tasks that the caller waits for together. run() hands a task to the
// pool (with one thread it runs at once, on the caller); wait() runs the
// group's own tasks that no worker has taken up yet and returns when every
// task of the group is done, rethrowing the first exception a task threw.
// Groups may be opened inside a task. A waiting thread takes up the
// queued tasks of its group and of the groups opened inside them (work its
// group waits for anyway: the bands of a panel beside the short piece the
// waiter ran), and no other group's: one that waits for the bands of a
// short stage would otherwise run a whole panel queued before them and
// hold up its own caller, on the card's longest chain as often as not.
class TaskGroup {
public:
    explicit TaskGroup(WorkerPool& pool);
    // Waits for the group's tasks (an exception of theirs is dropped here;
    // call wait() to see it).
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> task);
    // Hands n tasks of the same work to the pool at once (none with one
    // thread: the caller does the work itself). Returns how many were
    // queued: fewer, without an exception, when memory runs out, so that a
    // caller that also does the work loses only the helpers.
    int runCopies(const std::function<void()>& task, int n);
    void wait();

private:
    friend class WorkerPool;
    void finish();
    void record(std::exception_ptr failure);
    // Whether this group is `group` or was opened inside one of its tasks
    // (or inside a task of such a group).
    bool within(const TaskGroup* group) const;

    WorkerPool& pool_;
    const TaskGroup* parent_ = nullptr;  // the group whose task opened this one
    std::atomic<int> pending_{0};
    std::atomic<int> queued_{0};  // of the pending tasks, those still queued
    std::exception_ptr failure_;
#if PLV_HAVE_THREADS
    std::mutex failureMutex_;
#endif
};

// Runs work(band) for band = 0 .. bands - 1, each exactly once, on the
// caller and on up to threads() - 1 of the pool's workers. The bands are
// claimed in increasing order from one counter, so a band that is running
// was claimed after every band before it: a band may wait for progress
// that an earlier band publishes (the pipelined stages do), never for a
// later one. A band that waits on another must not open a task group of
// its own: a thread waiting in a nested group may take up a helper that
// claims a later band. Returns when every band has run, rethrowing the
// first exception a band threw (a failed band does not keep the others
// from running). With one thread, or one band, it is a plain loop on the
// caller.
void forEachBand(WorkerPool& pool, int bands, const std::function<void(int band)>& work);

// forEachBand where each band also learns the slot of the thread that
// claimed it, 0 .. bandSlots(pool, bands) - 1: the pool's worker i has slot
// i, the caller 0 unless it is a worker itself. Two bands that run at the
// same time never share a slot (band b and band b + threads may), and a
// worker keeps its slot from call to call, so scratch kept per slot stays
// in that worker's caches: as many buffers as threads, not as bands, and
// none on a stack.
int bandSlots(const WorkerPool& pool, int bands);
void forEachBandInSlots(WorkerPool& pool, int bands, const std::function<void(int band, int slot)>& work);

// Waits until `progress` reaches `wanted` and returns the count it saw: a
// band waiting for the rows (or columns) an earlier band publishes with
// release. The earlier band is a few steps ahead at most, so the wait
// looks often at first, giving its processor up now and then; a wait much
// longer than that means the band it waits for is not running (more
// threads at work on the machine than cores), and it then sleeps in short
// naps and leaves its core to it.
int waitForProgressSlow(const std::atomic<int>& progress, int wanted);
inline int waitForProgress(const std::atomic<int>& progress, int wanted) {
    const int seen = progress.load(std::memory_order_acquire);
    return seen >= wanted ? seen : waitForProgressSlow(progress, wanted);
}

// The rows [begin, end) of band b of `bands` over `rows` rows: whole
// multiples of `granule` rows, as even as that allows; the last band takes
// what is left, and bands past the rows are empty.
struct BandRows {
    int begin;
    int end;
};
BandRows bandRows(int b, int bands, int rows, int granule = 1);

// The tasks a(), b(), ... side by side; returns when all are done.
template <typename... Work>
void runSideBySide(WorkerPool& pool, Work&&... work) {
    TaskGroup group(pool);
    (group.run(std::forward<Work>(work)), ...);
    group.wait();
}

}  // namespace plv

#endif  // PLVRASTER_ENGINE_WORKER_POOL_H
