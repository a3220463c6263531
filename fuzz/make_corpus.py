#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/.

Seeds are small starting points in each target's input format, so that
the fuzzer begins from files that reach deep into the code instead of
having to guess their structure: the shipped settings and lookup files
with the slips people make in them, a few cards for every rasterizer,
and one image of each kind the tool reads. The hand-made seeds that
were there before are kept; rerun this after a format changes.

    python3 fuzz/make_corpus.py         (needs vips for the image seeds)
"""
import os
import re
import shutil
import struct
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def data(name):
    with open(os.path.join(ROOT, "data", name), "rb") as f:
        return f.read()


def write(target, name, content):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


# ---- process parameter files: the shipped file and its usual slips
def params_seeds():
    shipped = data("default.params")
    text = shipped.decode()
    lines = text.splitlines(keepends=True)
    write("fuzz_process_params", "shipped.params", shipped)
    write("fuzz_process_params", "crlf.params", text.replace("\n", "\r\n").encode())
    write("fuzz_process_params", "decimal-comma.params", text.replace("Y Scale 1.000000", "Y Scale 1,5", 1).encode())
    write("fuzz_process_params", "special-values.params",
          text.replace("M Bias 0.000000", "M Bias nan", 1).replace("C Sharp 0.250000", "C Sharp inf", 1)
          .replace("Kd Noise", "Kd Noise -infinity #", 1).replace("ParasiticResistance 0.080000",
                                                                    "ParasiticResistance 1e400", 1).encode())
    write("fuzz_process_params", "dropped-line.params", "".join(lines[:1] + lines[2:]).encode())
    write("fuzz_process_params", "no-settings.params", "".join(lines[:187]).encode())
    write("fuzz_process_params", "long-name.params", ("Y" * 120 + text[1:]).encode())
    write("fuzz_process_params", "trailing-text.params", (text + "extra 1 2 3\n").encode())


# ---- lookup files: the first byte splits the rest into the colour and
# the black file; an odd first byte also renders a panel through them
def lut_input(color, black):
    for pad in range(0, 600):
        rest = color + black + b"\n" * pad
        size = 1 + len(rest)
        for first in range(1, 256, 2):
            if first * size // 256 == len(color):
                return bytes([first]) + rest
    raise ValueError("no split byte found")


def lut_seeds():
    color, black = data("color.lut"), data("black.lut")
    write("fuzz_lut_files", "shipped.bin", lut_input(color, black))
    rows = color.decode().splitlines()
    write("fuzz_lut_files", "short-color.bin", lut_input(("\n".join(rows[:100]) + "\n").encode(), black))
    write("fuzz_lut_files", "swapped.bin", lut_input(black, color))
    out_of_range = "".join(f"{-5 if v % 7 == 0 else 99999} 16383 0\n" for v in range(256))
    write("fuzz_lut_files", "out-of-range.bin", lut_input(out_of_range.encode(), black))
    write("fuzz_lut_files", "crlf-decimals.bin",
          lut_input(color.replace(b"\n", b"\r\n"), re.sub(rb"(\d+)\n", rb"\1.5\n", black)))


# ---- rasterizers: the shipped tuning, encoded exactly, then a card
def shipped_tuning():
    """The values in the order the harness fills them: per channel row
    Scale, Bias, UserScale, UserBias, Sharp, Noise, Erosion, HGF, HLF, SGF,
    SLF, Spread and the 13 kernel taps; then the seven settings."""
    lines = data("default.params").decode().splitlines()
    rows = [dict() for _ in range(17)]
    for i, line in enumerate(lines[:170]):
        _, key, value = line.split()
        rows[i // 10][key] = float(value)
    kernels = [[float(v) for v in line.split()[2:]] for line in lines[170:187]]
    settings = {line.split()[0]: float(line.split()[1]) for line in lines[187:194]}
    values = []
    for row, kernel in zip(rows, kernels):
        values += [row["Scale"], row["Bias"], 1.0, 0.0, row["Sharp"], row["Noise"], row["Erosion"], row["HGF"],
                   row["HLF"], row["SGF"], row["SLF"], row["Spread"]] + kernel
    for key in ("pixelBlendUnsharpRadius", "pixelBlendUnsharpAmount", "ParasiticResistance",
                "WrinkleDarkThreshold", "WrinkleSizeThreshold", "WrinkleAppliedScale", "WrinkleXfactor"):
        values.append(settings[key])
    return values


def exact(value):
    # Kind 2 of the harness's value(): the double's bits, high word first.
    return b"\x02" + struct.pack(">d", value)


def card_bytes(kind):
    """The harness tiles these bytes over the card, 131 cells a block row;
    the first byte also sets the block size (1 + byte % 16)."""
    if kind == "bars":  # black bars on white: a code
        cells = [0 if (i // 2) % 3 == 0 else 255 for i in range(131 * 3)]
        return bytes([1] + cells)
    if kind == "text":  # small dark marks on a pale ground
        cells = [20 if i % 29 in (0, 1, 2) else 235 for i in range(400)]
        return bytes([5] + cells)
    if kind == "dark":  # dark and smooth, with a little grain
        return bytes([15] + [(i * 7) % 40 for i in range(300)])
    raise ValueError(kind)


def rasterizer_seeds():
    tuning = b"".join(exact(v) for v in shipped_tuning())
    # which % 5: 0 first colour call, 1 second colour call, 2 black dye,
    # 3 resin black, 4 overlay. Flags: 1 grey input, 2 skip (resin or
    # image), 4 whiten (or no overlay), 8 solid black only, 16 keep rest.
    cases = [
        ("colour-first-bars", 0, 4, 18, "bars"),
        ("colour-first-text", 0, 4, 18, "text"),
        ("colour-first-dark", 0, 0, 18, "dark"),
        ("colour-second", 1, 0, 9, "text"),
        ("black-dye", 2, 0, 3, "text"),
        ("resin-17-keep-rest", 3, 16 | 4, 17, "bars"),
        ("resin-18-text", 3, 4, 18, "text"),
        ("resin-row-solid", 3, 8, 4, "dark"),
        ("overlay-grey", 4, 1, 9, "text"),
    ]
    for name, which, flags, channel, card in cases:
        seed = bytes([which, flags]) + tuning + b"\x04\x80" + bytes([channel, 4]) + card_bytes(card)
        write("fuzz_rasterizers", name + ".bin", seed)


# ---- images: one small file of each kind the tool reads
def image_seeds():
    if shutil.which("vips") is None:
        print("vips is not installed: the image seeds are left as they are")
        return
    width, height = 12, 8
    pixels = bytes(v for y in range(height) for x in range(width)
                   for v in (x * 20, y * 30, 255 - x * 10 if (x + y) % 3 else 0))
    with tempfile.TemporaryDirectory() as work:
        def path(name):
            return os.path.join(work, name)

        def vips(*args):
            subprocess.run(["vips", *args], check=True, stdout=subprocess.DEVNULL)

        with open(path("card.ppm"), "wb") as f:
            f.write(b"P6 %d %d 255\n" % (width, height) + pixels)
        vips("extract_band", path("card.ppm"), path("grey.v"), "0")
        vips("cast", path("card.ppm"), path("wide.v"), "ushort")
        vips("linear", path("wide.v"), path("rgb16.v"), "257", "0")
        vips("copy", path("rgb16.v"), path("rgb16b.v"), "--interpretation", "rgb16")
        vips("bandjoin_const", path("card.ppm"), path("four.v"), "64")
        vips("copy", path("four.v"), path("cmyk.v"), "--interpretation", "cmyk")
        vips("bandjoin_const", path("card.ppm"), path("alpha.v"), "128")
        kinds = [
            ("rgb16.png", "rgb16b.v", "[bitdepth=16]"),
            ("palette.png", "card.ppm", "[palette]"),
            ("interlaced-alpha.png", "alpha.v", "[interlace]"),
            ("progressive.jpg", "card.ppm", "[interlace,Q=50]"),
            ("baseline.jpg", "card.ppm", "[Q=20,strip]"),
            ("grey.jpg", "grey.v", "[Q=50]"),
            ("cmyk.jpg", "cmyk.v", "[Q=50]"),
        ]
        for name, source, options in kinds:
            vips("copy", path(source), path(name) + options)
            with open(path(name), "rb") as f:
                write("fuzz_image_load", name, f.read())


if __name__ == "__main__":
    params_seeds()
    lut_seeds()
    rasterizer_seeds()
    image_seeds()
