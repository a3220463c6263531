// The few things the engine needs from the operating system.
#ifndef PLVRASTER_ENGINE_PLATFORM_H
#define PLVRASTER_ENGINE_PLATFORM_H

#if !defined(_WIN32)
#include <mutex>
#endif

namespace plv {

// The system's last error code, passed with every catch-all message.
long lastErrorCode();

// Sends a message to the platform's debugger output channel. On Windows
// that is OutputDebugStringA; elsewhere there is no such channel and the
// engine's message sink is the only place the message goes.
void platformDebugOutput(const char* message);

// A plain exclusive lock (for std::lock_guard). The Windows build's
// toolchain has no std::mutex in its default thread model, and a slim
// reader/writer lock needs no runtime library besides the system's. Both
// start unlocked without a constructor call, so a lock at namespace scope
// is ready before any other static object runs.
class Lock {
public:
    constexpr Lock() noexcept = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
#if defined(_WIN32)
    void lock() noexcept;
    void unlock() noexcept;

private:
    void* srw_ = nullptr;  // an SRWLOCK: one pointer, zero when unlocked
#else
    void lock() { mutex_.lock(); }
    void unlock() noexcept { mutex_.unlock(); }

private:
    std::mutex mutex_;
#endif
};

}  // namespace plv

#endif  // PLVRASTER_ENGINE_PLATFORM_H
