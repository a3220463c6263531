#!/usr/bin/env bash
# The same dots on another processor: cross-builds the library and its
# stage, panel, resin, mono, lookup and engine tests for 64-bit ARM with
# Debian's cross compiler and runs them under user-mode emulation. The
# golden panel fingerprints and every worked example are the x86-64 ones,
# so a pass shows the panels do not depend on the processor. GoogleTest is
# built from Debian's sources for the target; the tests that read PNG files
# made by real generators skip there (no target PNG library).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="${PLV_BUILD_ROOT:-build}/arm64"
targets=(plv_test_pipeline plv_test_panels plv_test_resin plv_test_mono plv_test_lookup plv_test_engine)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DPLVRASTER_GTEST_SOURCE=/usr/src/googletest -DPLVRASTER_BUILD_TOOLS=OFF -DPLVRASTER_BUILD_BENCH=OFF \
  -DPLVRASTER_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
# The worker pool's thread count is read from the process, which under the
# emulator holds the emulator's own threads too.
filter() { [ "$1" = plv_test_engine ] && echo "--gtest_filter=-WorkerPool.IdleWorkersSleepAndGoWithTheirEngine"; true; }
status=0
for t in "${targets[@]}"; do
  echo "running $t under qemu-aarch64"
  if ! qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/tests/$t" --gtest_brief=1 $(filter "$t") >"$build/$t.log" 2>&1; then
    echo "FAILED: $t"; tail -n 40 "$build/$t.log"; status=1
  else
    tail -n 3 "$build/$t.log"
  fi
done
exit $status
