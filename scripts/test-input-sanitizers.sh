#!/usr/bin/env bash
# The input stage's tests (every format as the real tools write it, the
# hostile files: bombs, cut files, devices, FIFOs, link loops) on a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, the tool and its
# input module included. Any finding fails the run. Leaks are left to the
# image-loading fuzz target, which knows the libraries' own process-long
# allocations.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="${PLV_BUILD_ROOT:-build}/input-sanitizers"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLVRASTER_SANITIZE=address,undefined \
  -DPLVRASTER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target plv_test_tool plvraster
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -R '^ToolInput\.'
