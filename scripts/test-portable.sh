#!/usr/bin/env bash
# The build that holds only the portable kernels (PLVRASTER_PORTABLE=ON), as
# a compiler or processor without the vector forms gets it: the library,
# its tests and the tool, with every golden panel and worked example.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="${PLV_BUILD_ROOT:-build}/portable"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPLVRASTER_PORTABLE=ON -DPLVRASTER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
