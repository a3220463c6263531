#!/usr/bin/env bash
# Builds the library and the plvraster tool (Release, into build/release)
# and prints the sample card: the five panel files, the previews and the
# manifest go to out/sample.
#   bash scripts/demo.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="build/release"
log="$build/demo-build.log"

step() { printf '[%s/4] %s\n' "$1" "$2"; }

# A failed step shows the end of its log instead of dying silently.
run_logged() {
  if ! "$@" >>"$log" 2>&1; then
    echo "demo: this step failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

step 1 "Checking the Debian packages (scripts/install-deps.sh installs the missing ones)"
bash scripts/install-deps.sh

step 2 "Configuring the Release build in $build"
mkdir -p "$build"
: >"$log"
run_logged cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release

step 3 "Building the library and the plvraster tool with $jobs jobs (a minute or two the first time; log: $log)"
run_logged cmake --build "$build" -j "$jobs" --target plvraster

step 4 "Printing the sample card data/sample-card.png into out/sample"
"$build/tools/plvraster/plvraster" print data/sample-card.png --out out/sample
echo
echo "Panels (raw printer data): $root/out/sample/{yellow,magenta,cyan,black,overlay}.bin"
echo "Previews:                  $root/out/sample/*.png"
echo "Contact sheet:             $root/out/sample/contact-sheet.png"
echo "Resin separation:          $root/out/sample/separation.png"
echo "Manifest:                  $root/out/sample/manifest.json"
