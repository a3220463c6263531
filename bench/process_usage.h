// What the process has used so far, for the benchmarks' counters.
#ifndef PLVRASTER_BENCH_PROCESS_USAGE_H
#define PLVRASTER_BENCH_PROCESS_USAGE_H

#include <sys/resource.h>

namespace plvbench {

// Minor page faults of the process so far: pages the system had to hand
// out (and clear) afresh.
inline long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

}  // namespace plvbench

#endif  // PLVRASTER_BENCH_PROCESS_USAGE_H
