#!/usr/bin/env bash
# Regenerates data/sample-card.png: a Code 128 barcode from zint and the
# black text fields rendered by ImageMagick in DejaVu Sans, pasted by the
# sample card generator into a drawn identity card.
#   bash scripts/make-sample-card.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/release}"
command -v zint >/dev/null || { echo "zint is missing: bash scripts/install-deps.sh" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick is missing: bash scripts/install-deps.sh" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target plvraster-samplegen >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
zint -b CODE128 -d "004277810316" --height=40 --scale=2 -o "$work/barcode.png"
text() {  # text, point size, output
  convert -background white -fill black -font DejaVu-Sans-Bold -pointsize "$2" label:"$1" \
    -alpha remove -type TrueColor "PNG24:$3"
}
text "JANE Q. SAMPLE" 52 "$work/name.png"
text "0042 7781 0316" 36 "$work/number.png"
text "12/2031" 36 "$work/date.png"
"$build/tools/plvraster/plvraster-samplegen" "$work/barcode.png" "$work/sample-card.png" \
  "$work/name.png" "$work/number.png" "$work/date.png"
mv "$work/sample-card.png" "$root/data/sample-card.png"
echo "wrote $root/data/sample-card.png"
