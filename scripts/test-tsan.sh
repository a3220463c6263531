#!/usr/bin/env bash
# Overlapping calls under ThreadSanitizer: the test that runs several
# threads through every export at once, built with -fsanitize=thread
# (only what it needs: the engine, the shared library and the api test
# program). Any race report fails the run. About two minutes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="${PLV_BUILD_ROOT:-build}/tsan"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLVRASTER_SANITIZE=thread \
  -DPLVRASTER_BUILD_TOOLS=OFF -DPLVRASTER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target plv_test_api
# Once with the engine's own work on the caller's thread (the default),
# once with four workers of its own beside the host's threads.
for threads in 1 4 8; do
  echo "overlapping calls, PLVRASTER_THREADS=$threads"
  PLVRASTER_THREADS=$threads TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$build/tests/api/plv_test_api" --gtest_filter='OverlappingCalls.*' --gtest_brief=1
done
# The engine's own threads: the band and task primitives, and whole cards
# whose stages are cut into bands and pipelines over 2, 3 and 8 threads.
cmake --build "$build" -j "$jobs" --target plv_test_engine plv_test_panels
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/tests/plv_test_engine" --gtest_filter='WorkerPool.*' --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/tests/plv_test_panels" --gtest_filter='ColourCard.EveryThreadCountLeavesTheSameCard:ColourCard.GoldenPanels' --gtest_brief=1
