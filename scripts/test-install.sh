#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds a tiny C host
# against the installed tree twice, once with find_package(PLVRaster) and
# once with pkg-config, then runs both.
#   PLV_BUILD_DIR  the build tree to install from (default build/release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${PLV_BUILD_DIR:-build/release}"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
targets=(PLVRaster)
# The tool, with its manual page and completion, when the tree builds it.
tools="$(sed -n 's/^PLVRASTER_BUILD_TOOLS:BOOL=//p' "$build/CMakeCache.txt")"
[ "$tools" = ON ] && targets+=(plvraster plvraster_docs)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

work="$(mktemp -d "${TMPDIR:-/tmp}/plvraster-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

pc="$(find "$prefix" -name plvraster.pc -print -quit)"
lib="$(find "$prefix" -name 'libPLVRaster.so.1' -print -quit)"
for f in "$prefix/include/PLVRaster.h" "$pc" "$lib"; do
  [ -n "$f" ] && [ -e "$f" ] || { echo "test-install: missing from the install tree: ${f:-library or plvraster.pc}" >&2; exit 1; }
done
libdir="$(dirname "$lib")"

echo "-- host built with find_package(PLVRaster)"
cmake -S tests/install -B "$work/host-cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host-cmake" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/host-cmake/plv_host" "$work"

echo "-- host built with pkg-config --cflags --libs plvraster"
flags="$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs plvraster)"
# shellcheck disable=SC2086 # the flags are words
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/plv_host_pc" tests/install/host.c $flags
LD_LIBRARY_PATH="$libdir" "$work/plv_host_pc" "$work"

if [ "$tools" = ON ]; then
  echo "-- the installed tool, its data, manual page and bash completion"
  for f in "$prefix/bin/plvraster" "$prefix/share/man/man1/plvraster.1" \
           "$prefix/share/bash-completion/completions/plvraster" "$prefix/share/plvraster/default.params"; do
    [ -e "$f" ] || { echo "test-install: missing from the install tree: $f" >&2; exit 1; }
  done
  # The shipped data is found from the installed tool, away from the source tree.
  (cd "$work" && "$prefix/bin/plvraster" lut check "$prefix/share/plvraster/color.lut" -q &&
     "$prefix/bin/plvraster" print "$prefix/share/plvraster/sample-card.png" --out card --no-preview -q)
  [ -f "$work/card/manifest.json" ] || { echo "test-install: the installed tool made no card" >&2; exit 1; }
  MANWIDTH=80 man -l "$prefix/share/man/man1/plvraster.1" | grep -q "EXIT STATUS"
  bash -c "source '$prefix/share/bash-completion/completions/plvraster' && complete -p plvraster" >/dev/null
fi

echo "test-install: the installed tree works with find_package and pkg-config"
