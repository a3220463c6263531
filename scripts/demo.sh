#!/usr/bin/env bash
# Builds everything (Release, into build/release) and prints the sample card:
# the five panel files, the previews and the manifest go to out/sample.
#   bash scripts/demo.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
jobs="${PLV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" >/dev/null
tool="build/release/tools/plvraster/plvraster"
"$tool" print data/sample-card.png --out out/sample
echo
echo "Panels (raw printer data): $root/out/sample/{yellow,magenta,cyan,black,overlay}.bin"
echo "Previews:                  $root/out/sample/*.png"
echo "Contact sheet:             $root/out/sample/contact-sheet.png"
echo "Resin separation:          $root/out/sample/separation.png"
echo "Manifest:                  $root/out/sample/manifest.json"
