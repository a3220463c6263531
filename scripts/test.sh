#!/usr/bin/env bash
# The whole test suite, from a fresh checkout on Debian 12:
#   1. the release build and every test (ctest)
#   2. the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   3. the install tree and a tiny host built against it
#   4. the Windows DLL cross-built with mingw-w64 and its export table
#   5. the stage, panel and resin tests on a -march=native build
#   6. each fuzz target for a bounded time (clang, libFuzzer)
#   and every other scripts/test-*.sh, in name order
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
# The build trees go below PLV_BUILD_ROOT (default build/).
out="${PLV_BUILD_ROOT:-build}"
export PLV_BUILD_ROOT="$out" PLV_BUILD_DIR="$out/release" PLV_WINDOWS_BUILD_DIR="$out/windows"
bash scripts/install-deps.sh

step() { printf '\n==== %s\n' "$*"; }

step "release build and tests"
cmake -S . -B "$out/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/release" -j "$jobs"
ctest --test-dir "$out/release" --output-on-failure -j "$jobs"

step "sanitizer build and tests"
cmake -S . -B "$out/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLVRASTER_SANITIZE=address,undefined \
  -DPLVRASTER_BUILD_BENCH=OFF >/dev/null
cmake --build "$out/asan" -j "$jobs"
# The leak checker's reading of dynamic thread-local storage misreads
# glibc 2.36's and crashes now and then at exit (the input stage's module,
# loaded at run time, gives its imaging library's threads such storage);
# without that reading every leak is still found.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$out/asan" --output-on-failure -j "$jobs"

# Every further suite is a scripts/test-*.sh of its own, run in name order.
for extra in scripts/test-*.sh; do
  step "$extra"
  bash "$extra"
done
step "all tests passed"
