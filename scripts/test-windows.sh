#!/usr/bin/env bash
# Cross-builds PLVRaster.dll with Debian's mingw-w64 toolchain and checks
# its export table: exactly the names of src/api/exports.txt, each with
# its ordinal, and nothing else. Also checks that the DLL needs no runtime
# DLL beyond what every Windows machine has.
#   PLV_WINDOWS_BUILD_DIR  the build tree (default build/windows)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${PLV_WINDOWS_BUILD_DIR:-build/windows}"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
objdump=x86_64-w64-mingw32-objdump

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DPLVRASTER_BUILD_TESTS=OFF -DPLVRASTER_BUILD_TOOLS=OFF -DPLVRASTER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target PLVRaster
dll="$build/PLVRaster.dll"
[ -f "$dll" ] || { echo "test-windows: $dll was not built" >&2; exit 1; }

dump="$("$objdump" -p "$dll")"

# What the export table must hold: "ordinal name", sorted.
expected="$(grep -v '^\s*#' src/api/exports.txt | sed '/^\s*$/d' | awk '{ print $2, $1 }' | sort)"

# The table as the DLL has it. The [Ordinal/Name Pointer] table gives each
# name's index into the export address table; its ordinal is that index
# plus the ordinal base.
actual="$(printf '%s\n' "$dump" | awk '
  /^Ordinal Base/ { base = $3 }
  /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && /^[ \t]*$/ { names = 0 }
  names && /^\t\[/ { gsub(/[\[\]]/, " "); print $1 + base, $2 }
' | sort)"
addresses="$(printf '%s\n' "$dump" | awk '/^Export Address Table -- Ordinal Base/ { on = 1; next }
  on && /^[ \t]*$/ { on = 0 } on && /\+base\[/ { n++ } END { print n + 0 }')"

if [ "$actual" != "$expected" ]; then
  echo "test-windows: the export table of $dll differs from src/api/exports.txt" >&2
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
  exit 1
fi
if [ "$addresses" != "$(printf '%s\n' "$expected" | wc -l)" ]; then
  echo "test-windows: the export address table holds $addresses entries" >&2
  exit 1
fi

# The DLL runs on a bare Windows: the C++ runtime is linked in.
imports="$(printf '%s\n' "$dump" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)"
for dep in $imports; do
  case "$dep" in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | api-ms-win-*) ;;
    *) echo "test-windows: $dll needs $dep" >&2; exit 1 ;;
  esac
done

echo "test-windows: $dll exports the $(printf '%s\n' "$expected" | wc -l) names with ordinals 1 to 15 and nothing else"
