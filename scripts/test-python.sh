#!/usr/bin/env bash
# The Python package: installed with pip (no network, no build isolation)
# into a throwaway virtual environment on Debian's interpreter, then its
# pytest suite against the installed module, with the built tool for the
# panels to be held against.
#   PLV_BUILD_DIR  the build tree whose tool is used (default build/release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${PLV_BUILD_DIR:-build/release}"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
python=/usr/bin/python3  # Debian's, with NumPy, Pillow, pytest and pybind11

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$jobs" --target plvraster
tool="$(cd "$build" && pwd)/tools/plvraster/plvraster"

work="$(mktemp -d "${TMPDIR:-/tmp}/plvraster-python.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
PLV_JOBS="$jobs" "$work/venv/bin/pip" install --quiet --no-index --no-build-isolation "$root/python"
rm -rf "$root/python/build" "$root/python/plvraster.egg-info"

# -P: the tests import the installed package, never the source folder.
cd "$work"
PLVRASTER_TOOL="$tool" \
  "$work/venv/bin/python" -P -m pytest -q -p no:cacheprovider "$root/python/tests"
