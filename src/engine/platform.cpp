/*
 * Wraps the thread's last system error, debugger output and, on Windows only, the lock's two
 * operations.
 */
#include "engine/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

namespace plv {

long lastErrorCode() {
#if defined(_WIN32)
    return static_cast<long>(GetLastError());
#else
    return static_cast<long>(errno);
#endif
}

void platformDebugOutput(const char* message) {
#if defined(_WIN32)
    OutputDebugStringA(message);
#else
    (void)message;
#endif
}

#if defined(_WIN32)
// The casts below use srw_ itself as the SRWLOCK, so a larger one would overrun the member.
static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer wide");

// Not recursive: a thread that already holds the lock deadlocks here.
void Lock::lock() noexcept { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_)); }
void Lock::unlock() noexcept { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_)); }
#endif

}  // namespace plv
