#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time from the
# seed corpora in fuzz/corpus. Any finding fails the run; the input that
# caused it is left in build/fuzz/findings/ (below PLV_BUILD_ROOT) to become a regression test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${PLVRASTER_FUZZ_SECONDS:-25}"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="${PLV_BUILD_ROOT:-build}/fuzz"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLVRASTER_BUILD_FUZZ=ON \
  -DPLVRASTER_SANITIZE=address,undefined -DPLVRASTER_BUILD_TESTS=OFF -DPLVRASTER_BUILD_BENCH=OFF \
  -DPLVRASTER_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target plv_fuzz
mkdir -p "$build/findings"
status=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"
  work="$build/corpus-$name"
  rm -rf "$work" && mkdir -p "$work"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  # A whole card takes seconds with the sanitizers and the coverage hooks,
  # so the rasterizers' seeds alone take about 25 s: that target gets three
  # times the time, so that it also mutates.
  budget="$seconds"
  if [ "$name" = fuzz_rasterizers ]; then budget=$((seconds * 3)); fi
  echo "fuzzing $name for ${budget}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$bin" -max_total_time="$budget" -timeout=60 -rss_limit_mb=4096 -print_final_stats=0 \
      -artifact_prefix="$build/findings/$name-" "$work" >"$build/$name.log" 2>&1; then
    echo "FINDING in $name:"; tail -n 40 "$build/$name.log"; status=1
  fi
done
exit $status
