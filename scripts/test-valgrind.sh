#!/usr/bin/env bash
# valgrind memcheck over whole cards: the plain C host of bench/plain_host
# (one identity card with its portrait, as the README's host prints it)
# and the command-line tool printing the sample card. Any memcheck error
# (an invalid read or write, a use of an unwritten value, a definite leak)
# fails the run. The build is an optimised one with debugging information
# and no sanitizers, as hosts run the library.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="${PLV_BUILD_ROOT:-build}/valgrind"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLVRASTER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target plvraster_plain_host plvraster
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

memcheck() {
  local name="$1"; shift
  echo "memcheck: $name"
  if ! valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
      --errors-for-leak-kinds=definite --track-origins=yes --log-file="$out/$name.log" "$@" >/dev/null; then
    echo "memcheck found errors in $name:"; cat "$out/$name.log"; exit 1
  fi
  grep -E "ERROR SUMMARY" "$out/$name.log"
}

memcheck plain-host "$build/bench/plvraster_plain_host" --cards 1 --warmup 0 --card id-photo data
memcheck tool "$build/tools/plvraster/plvraster" print data/sample-card.png --out "$out/sample"
