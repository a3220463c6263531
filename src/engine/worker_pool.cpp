#include "engine/worker_pool.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace plv {

namespace {

// How long a thread without work keeps looking before it sleeps. Waking a
// sleeping thread costs some hundred microseconds here, more than most
// serial steps of a card between two of its banded ones, so a worker
// keeps looking for about a millisecond: through a card's serial steps
// and from one call of a card to the next, while an idle engine still
// sleeps within a millisecond. Past the first stretch a looking thread
// yields its processor now and then, so that on a machine whose cores are
// all taken it does not hold up the threads doing the work (measured with
// the machine loaded: pure spinning for 2 ms made the resin panel at four
// threads twice as slow).
constexpr std::chrono::microseconds kSpinWindow{1000};
constexpr std::chrono::microseconds kPureSpin{50};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Spins until `ready()` holds or the window has passed; returns ready().
template <typename Ready>
bool spinUntil(Ready ready) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        cpuRelax();
        // The clock is read now and then: it costs more than a look.
        if ((i & 63u) == 0) {
            const auto spent = std::chrono::steady_clock::now() - start;
            if (spent > kSpinWindow) return ready();
#if PLV_HAVE_THREADS
            if (spent > kPureSpin) std::this_thread::yield();
#endif
        }
    }
}

#if PLV_HAVE_THREADS
// The group whose task this thread is running (null outside any task): a
// group opened now belongs inside it.
thread_local const TaskGroup* tRunningGroup = nullptr;
#endif

}  // namespace

int processorCount() {
#if PLV_HAVE_THREADS
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
#else
    return 1;
#endif
}

int threadCountFromText(const char* text) {
    if (text == nullptr || *text == '\0') return 1;
    int count = 0;
    if (std::strcmp(text, "all") == 0 || std::strcmp(text, "0") == 0) {
        count = processorCount();
    } else {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || n < 1) return 1;
        count = n > kMaxThreads ? kMaxThreads : static_cast<int>(n);
    }
    return count > kMaxThreads ? kMaxThreads : count;
}

WorkerPool::WorkerPool(int threads) { resize(threads); }

#if PLV_HAVE_THREADS

WorkerPool::~WorkerPool() { resize(1); }

int WorkerPool::resize(int threads) {
    const int wanted = threads < 1 ? 1 : (threads > kMaxThreads ? kMaxThreads : threads);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    stopping_ = false;
    try {
        workers_.reserve(static_cast<std::size_t>(wanted - 1));
        while (static_cast<int>(workers_.size()) < wanted - 1) {
            const int slot = static_cast<int>(workers_.size()) + 1;
            workers_.emplace_back([this, slot] { workerLoop(slot); });
        }
    } catch (...) {
        // A system out of threads runs the card with those that started.
    }
    threads_ = static_cast<int>(workers_.size()) + 1;
    return threads_;
}

namespace {
// The pool whose worker this thread is, and its slot there.
thread_local const WorkerPool* workerOf = nullptr;
thread_local int workerSlot = 0;
}  // namespace

void WorkerPool::workerLoop(int slot) {
    workerOf = this;
    workerSlot = slot;
    for (;;) {
        if (runOneQueued()) continue;
        if (spinUntil([this] { return queued_.load(std::memory_order_acquire) > 0; })) continue;
        std::unique_lock<std::mutex> lock(mutex_);
        workAvailable_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, with nothing left to do
    }
}

bool WorkerPool::runOneQueued(const TaskGroup* group) {
    Task task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto at = queue_.begin();
        if (group != nullptr)
            while (at != queue_.end() && !at->group->within(group)) ++at;
        if (at == queue_.end()) return false;
        task = std::move(*at);
        queue_.erase(at);
        queued_.fetch_sub(1, std::memory_order_relaxed);
        task.group->queued_.fetch_sub(1, std::memory_order_relaxed);
    }
    const TaskGroup* outer = tRunningGroup;
    tRunningGroup = task.group;
    try {
        task.work();
    } catch (...) {
        task.group->record(std::current_exception());
    }
    tRunningGroup = outer;
    taskDone(*task.group);
    return true;
}

void WorkerPool::push(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task.group->queued_.fetch_add(1, std::memory_order_relaxed);
        queue_.push_back(std::move(task));
        queued_.fetch_add(1, std::memory_order_release);
        pushes_.fetch_add(1, std::memory_order_release);
    }
    workAvailable_.notify_one();
}

void WorkerPool::taskDone(TaskGroup& group) {
    if (group.pending_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The group may be gone as soon as its waiter sees the count at zero:
    // only the pool is touched from here on. Taking the lock orders this
    // against a waiter that is about to sleep.
    { std::lock_guard<std::mutex> lock(mutex_); }
    taskFinished_.notify_all();
}

int WorkerPool::pushCopies(const std::function<void()>& work, TaskGroup* group, int n) {
    int pushed = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            for (; pushed < n; ++pushed) queue_.push_back(Task{work, group});
        } catch (...) {
            // What was queued runs; the caller does the rest of the work.
        }
        group->queued_.fetch_add(pushed, std::memory_order_relaxed);
        queued_.fetch_add(pushed, std::memory_order_release);
        pushes_.fetch_add(static_cast<unsigned>(pushed), std::memory_order_release);
    }
    // Each wake of a sleeping thread costs the waker several microseconds:
    // one call wakes them all.
    if (pushed == 1)
        workAvailable_.notify_one();
    else if (pushed > 1)
        workAvailable_.notify_all();
    return pushed;
}

int TaskGroup::runCopies(const std::function<void()>& task, int n) {
    if (pool_.threads_ == 1 || n <= 0) return 0;
    pending_.fetch_add(n, std::memory_order_relaxed);
    const int pushed = pool_.pushCopies(task, this, n);
    if (pushed < n) pending_.fetch_sub(n - pushed, std::memory_order_relaxed);
    return pushed;
}

void TaskGroup::run(std::function<void()> task) {
    if (pool_.threads_ == 1) {
        try {
            task();
        } catch (...) {
            record(std::current_exception());
        }
        return;
    }
    pending_.fetch_add(1, std::memory_order_relaxed);
    try {
        pool_.push(WorkerPool::Task{std::move(task), this});
    } catch (...) {
        pending_.fetch_sub(1, std::memory_order_relaxed);
        throw;
    }
}

void TaskGroup::finish() {
    // The group's tasks are queued by the thread that waits for them, so
    // once it has run those it found it only waits (a task another thread
    // might still queue is left to the workers).
    while (pending_.load(std::memory_order_acquire) > 0) {
        // Read before looking, so that a task of a group opened inside
        // this one and queued after the look is not missed.
        const unsigned seen = pool_.pushes_.load(std::memory_order_acquire);
        if (pool_.runOneQueued(this)) continue;
        if (spinUntil([&] {
                return pending_.load(std::memory_order_acquire) == 0 ||
                       pool_.pushes_.load(std::memory_order_acquire) != seen;
            }))
            continue;
        std::unique_lock<std::mutex> lock(pool_.mutex_);
        pool_.taskFinished_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
    }
}

TaskGroup::TaskGroup(WorkerPool& pool) : pool_(pool), parent_(tRunningGroup) {}

void TaskGroup::record(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(failureMutex_);
    if (!failure_) failure_ = std::move(failure);
}

#else  // no thread library: one thread, every task on the caller

TaskGroup::TaskGroup(WorkerPool& pool) : pool_(pool) {}

int TaskGroup::runCopies(const std::function<void()>&, int) { return 0; }

WorkerPool::~WorkerPool() = default;

int WorkerPool::resize(int) {
    threads_ = 1;
    return threads_;
}

void TaskGroup::run(std::function<void()> task) {
    try {
        task();
    } catch (...) {
        record(std::current_exception());
    }
}

void TaskGroup::finish() {}

void TaskGroup::record(std::exception_ptr failure) {
    if (!failure_) failure_ = std::move(failure);
}

#endif

int slotOfThisThread(const WorkerPool& pool) {
#if PLV_HAVE_THREADS
    return workerOf == &pool ? workerSlot : 0;
#else
    (void)pool;
    return 0;
#endif
}

int bandSlots(const WorkerPool& pool, int bands) { return bands <= 1 ? 1 : pool.threads(); }

void forEachBand(WorkerPool& pool, int bands, const std::function<void(int band)>& work) {
    forEachBandInSlots(pool, bands, [&work](int band, int) { work(band); });
}

void forEachBandInSlots(WorkerPool& pool, int bands, const std::function<void(int band, int slot)>& work) {
    if (bands <= 0) return;
    // A failed band does not keep the others from running: a later band
    // may be waiting for the progress of one that is still at work, and
    // every thread count then leaves the same bands done.
    std::exception_ptr failure;
    Mutex failureMutex;
    auto runBand = [&](int b, int slot) {
        try {
            work(b, slot);
        } catch (...) {
            std::lock_guard<Mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    const int helpers = (pool.threads() < bands ? pool.threads() : bands) - 1;
    if (helpers <= 0) {
        for (int b = 0; b < bands; ++b) runBand(b, 0);
    } else {
        std::atomic<int> next{0};
        // The claiming threads are the caller and the pool's workers, each
        // with a slot of its own (a helper the caller runs itself, once its
        // own claims are done, takes the caller's slot again).
        auto claim = [&] {
            const int slot = slotOfThisThread(pool);
            for (int b = next.fetch_add(1, std::memory_order_relaxed); b < bands;
                 b = next.fetch_add(1, std::memory_order_relaxed))
                runBand(b, slot);
        };
        TaskGroup group(pool);
        // Helpers that could not be queued (no memory) leave their bands to
        // the caller: the stage is done whole either way.
        group.runCopies(claim, helpers);
        // The caller claims too: a helper that no worker takes up in time
        // finds the bands already done and returns at once.
        claim();
        group.wait();
    }
    if (failure) std::rethrow_exception(failure);
}

int waitForProgressSlow(const std::atomic<int>& progress, int wanted) {
    // A block of a band's steps takes a few microseconds.
    constexpr std::chrono::microseconds kSpinBeforeNaps{40};
    constexpr std::chrono::microseconds kNap{10};
    const auto start = std::chrono::steady_clock::now();
    for (unsigned spins = 1;; ++spins) {
        const int seen = progress.load(std::memory_order_acquire);
        if (seen >= wanted) return seen;
        cpuRelax();
#if PLV_HAVE_THREADS
        if ((spins & 255u) == 0) {
            if (std::chrono::steady_clock::now() - start > kSpinBeforeNaps)
                std::this_thread::sleep_for(kNap);
            else
                std::this_thread::yield();
        }
#endif
    }
}

BandRows bandRows(int b, int bands, int rows, int granule) {
    if (granule < 1) granule = 1;
    if (bands < 1) bands = 1;
    const long long units = (static_cast<long long>(rows) + granule - 1) / granule;
    const auto at = [&](int k) -> int {
        if (k >= bands) return rows;
        const long long row = units * k / bands * granule;
        return row < rows ? static_cast<int>(row) : rows;
    };
    if (b < 0 || b >= bands) return {rows, rows};
    return {at(b), at(b + 1)};
}

bool TaskGroup::within(const TaskGroup* group) const {
    for (const TaskGroup* g = this; g != nullptr; g = g->parent_)
        if (g == group) return true;
    return false;
}

TaskGroup::~TaskGroup() { finish(); }

void TaskGroup::wait() {
    finish();
    if (failure_) {
        std::exception_ptr failure = std::move(failure_);
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

}  // namespace plv
