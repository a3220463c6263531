#include "stop_signals.h"

#include <atomic>
#include <csignal>

namespace plvtool {

namespace {

std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopSignal(int signal)
{
    int none = 0;
    requested.compare_exchange_strong(none, signal);
}

}  // namespace

void catchStopSignals()
{
#ifdef _WIN32
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#else
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes carry on (SA_RESTART); the next signal gets the
    // default action back (SA_RESETHAND).
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller set to be ignored (nohup, a background job
        // of a script) stays ignored.
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
#endif
}

int stopSignal() { return requested.load(); }

int stoppedExitCode() { return 128 + stopSignal(); }

const char* stopSignalName()
{
    switch (stopSignal()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
    }
}

Stopped::Stopped() : ToolError(std::string("stopped by ") + stopSignalName()) {}

void stopPoint()
{
    if (stopSignal() != 0) throw Stopped();
}

}  // namespace plvtool
