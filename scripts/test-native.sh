#!/usr/bin/env bash
# The panels must not depend on the processor: build the stages with every
# instruction this machine has (-march=native) and run the stage, panel and
# resin tests, whose worked examples and golden panel fingerprints were
# recorded on the portable build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="${PLV_BUILD_ROOT:-build}/native"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-march=native \
  -DPLVRASTER_BUILD_TOOLS=OFF -DPLVRASTER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target plv_test_pipeline plv_test_panels plv_test_resin
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L 'pipeline|panels|resin'
