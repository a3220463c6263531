#!/usr/bin/env bash
# Writes the shipped lookup files and process parameter file into data/
# (or DIR): data/color.lut, data/black.lut, data/default.params. The
# parameter file uses the exact formats of the engine's writer; the roles
# of its values are documented in data/default.params.md.
#   bash tools/samplegen/make-default-data.sh [DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:-$root/data}"
mkdir -p "$out"

# Lookup: image byte v to a level on the 14-bit ink scale (0 none, 16320
# for a black byte, as the fixed mapping), with a slight curve that holds
# the mid-tones back against dot gain. Y, M and C differ a little, as dyes do.
awk 'BEGIN {
  for (v = 0; v < 256; v++) {
    t = (255 - v) / 255
    printf "%d %d %d\n", int(16320 * t ^ 1.10 + 0.5), int(16320 * t ^ 1.15 + 0.5), int(16320 * t ^ 1.12 + 0.5)
  }
}' > "$out/color.lut.tmp" && mv "$out/color.lut.tmp" "$out/color.lut"
awk 'BEGIN {
  for (v = 0; v < 256; v++) { t = (255 - v) / 255; printf "%d\n", int(16320 * t ^ 1.05 + 0.5) }
}' > "$out/black.lut.tmp" && mv "$out/black.lut.tmp" "$out/black.lut"

# One row per channel: Scale Bias Sharp Noise Erosion HGF HLF SGF SLF Spread
# and 13 kernel weights. Groups: dye (Y M C Kd), resin (the K rows), overlay.
awk 'BEGIN {
  split("Y M C Kd K Kdiff Khalf Kp Kwt O O2 Kt Km Kdiffm Khalfm Kpm Ktm", name, " ")
  split("Scale Bias Sharp Noise Erosion HGF HLF SGF SLF Spread", key, " ")
  dye   = "1 0 0.25 60 0 128 8192 256 32768 0.1"
  resin = "1 0 0.5 0 64 64 8192 256 32768 0.05"
  over  = "1 0 0 0 0 0 0 0 0 0"
  sharpen = "1 -0.25 -0.25 -0.25 -0.25 0 0 0 0 0 0 0 0"
  flat    = "0 0 0 0 0 0 0 0 0 0 0 0 0"
  for (c = 1; c <= 17; c++) {
    n = name[c]
    if (n == "O" || n == "O2") { row[c] = over; kern[c] = flat }
    else if (c <= 4 && n != "K") { row[c] = dye; kern[c] = sharpen }
    else { row[c] = resin; kern[c] = sharpen }
    # Only the rows that take an edge value erode; the others keep 0.
    if (n != "K" && n != "Kt" && n != "Km" && n != "Ktm" && row[c] == resin) {
      split(row[c], v, " "); v[5] = 0
      row[c] = v[1]; for (k = 2; k <= 10; k++) row[c] = row[c] " " v[k]
    }
  }
  for (c = 1; c <= 17; c++) {
    split(row[c], v, " ")
    for (k = 1; k <= 10; k++) printf "%s %s %f\n", name[c], key[k], v[k]
  }
  for (c = 1; c <= 17; c++) {
    split(kern[c], w, " ")
    printf "%6s Kernel", name[c]
    for (k = 1; k <= 13; k++) printf "%8.3f%s", w[k], (k < 13 ? " " : "\n")
  }
  printf "ParasiticResistance %f\n", 0.08
  printf "WrinkleDarkThreshold %f\n", 25
  printf "WrinkleSizeThreshold %f\n", 250
  printf "WrinkleAppliedScale %f\n", 0.85
  printf "WrinkleXfactor %f\n", 1
  printf "pixelBlendUnsharpRadius %f\n", 4
  printf "pixelBlendUnsharpAmount %f\n", 3
}' > "$out/default.params.tmp" && mv "$out/default.params.tmp" "$out/default.params"
echo "wrote $out/color.lut $out/black.lut $out/default.params"
