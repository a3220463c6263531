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
cmake --build "$build" -j "$jobs" --target PLVRaster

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

echo "test-install: the installed tree works with find_package and pkg-config"
