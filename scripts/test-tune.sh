#!/usr/bin/env bash
# The tuning page in a real headless Chromium (Debian's chromium and
# chromium-driver through python3-selenium) against the built tool:
# pictures, slider, save, refusals, uploads, Ctrl-C. Screenshots go to
# $PLV_BUILD_ROOT/tune-test/<test>/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="${PLV_BUILD_DIR:-${PLV_BUILD_ROOT:-build}/release}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target plvraster
export PLVRASTER_TOOL="$root/$build/tools/plvraster/plvraster"
[[ "$build" = /* ]] && PLVRASTER_TOOL="$build/tools/plvraster/plvraster"
export PLV_TUNE_OUT="$root/${PLV_BUILD_ROOT:-build}/tune-test"
[[ "${PLV_BUILD_ROOT:-build}" = /* ]] && PLV_TUNE_OUT="$PLV_BUILD_ROOT/tune-test"
# Debian's interpreter, where python3-selenium and python3-pytest live.
export PYTHONDONTWRITEBYTECODE=1
cd tests/tune
timeout 600 /usr/bin/python3 -m pytest -q -p no:cacheprovider .
