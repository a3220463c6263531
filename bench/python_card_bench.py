#!/usr/bin/python3
"""What a whole card through the Python package costs over the engine alone.

    cmake -S . -B build/release -DPLVRASTER_BUILD_PYTHON=ON
    cmake --build build/release -j6 --target PLVRaster plvraster_python
    /usr/bin/python3 bench/python_card_bench.py [BUILD_DIR] [--cards N] [--threads 4]

Both sides run the same card with the same files and the same engine code
(the extension and libPLVRaster.so are linked from one build of the
engine): Engine.print_card, against the library's own calls made from
here through ctypes (PLVRasterize1 then PLVRasterize2, the panels released
with PLVFreeMemory), whose call cost is microseconds against a card's
milliseconds. The two are timed in alternation so that the machine's load
falls on both; the medians are compared with the target (at most 5 % more).
--threads N also prints the cards per second of N engines in N threads
against one.
"""

import argparse
import ctypes
import statistics
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TARGET = 1.05

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "release"))
parser.add_argument("--cards", type=int, default=200, help="cards timed on each side (default 200)")
parser.add_argument("--threads", type=int, default=0, help="also time N engines in N threads")
args = parser.parse_args()
build = Path(args.build).resolve()
sys.path.insert(0, str(build / "python"))

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import plvraster  # noqa: E402

card = np.ascontiguousarray(np.asarray(Image.open(ROOT / "data" / "sample-card.png").convert("RGB")))
data = ROOT / "data"

lib = ctypes.CDLL(str(build / "libPLVRaster.so.1"))
u8p, u8pp = ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8))
u32 = ctypes.c_uint32
lib.PLVRasterize1.argtypes = [u8p, ctypes.POINTER(ctypes.c_float), u8pp, u8pp, ctypes.POINTER(u32), ctypes.c_uint8,
                              u8p, ctypes.c_uint8, u32, u32, u32, ctypes.c_int32, ctypes.POINTER(u32),
                              ctypes.POINTER(u32)]
lib.PLVRasterize2.argtypes = [u8p, u8p, ctypes.POINTER(ctypes.c_float), u8pp, u8pp, u8pp, ctypes.POINTER(u32), u32]
lib.PLVFreeMemory.argtypes = [ctypes.c_void_p]
assert lib.PLVSetLUTSFilePaths(str(data / "color.lut").encode(), str(data / "black.lut").encode())
assert lib.PLVReadProcessParams(str(data / "default.params").encode())
image = card.copy()
zeros = np.zeros((640, 1024), np.uint8)  # overlay on the whole card, as print_card without one
image_p = image.ctypes.data_as(u8p)
zeros_p = zeros.ctypes.data_as(u8p)


def library_card():
    # print_card's work: its own copy of the card (whitening writes into it).
    np.copyto(image, card)
    panels = [ctypes.POINTER(ctypes.c_uint8)() for _ in range(5)]
    offset, size, first, last = ctypes.c_float(0), u32(0), u32(0), u32(0)
    none = ctypes.c_uint8(0)
    ok = lib.PLVRasterize1(image_p, ctypes.byref(offset), ctypes.byref(panels[0]), ctypes.byref(panels[1]),
                           ctypes.byref(size), 0, ctypes.byref(none), 0, 0, 0, 0, 1024, ctypes.byref(first),
                           ctypes.byref(last))
    ok = ok and lib.PLVRasterize2(image_p, zeros_p, ctypes.byref(offset), ctypes.byref(panels[2]),
                                  ctypes.byref(panels[3]), ctypes.byref(panels[4]), ctypes.byref(size), 9)
    for p in panels:
        lib.PLVFreeMemory(p)
    assert ok


engine = plvraster.Engine()
reference = engine.print_card(card)


def package_card():
    engine.print_card(card)


for _ in range(10):  # both sides warm: working memory, caches, processor clock
    library_card()
    package_card()
lib_times, py_times = [], []
for _ in range(args.cards):
    for run, times in ((library_card, lib_times), (package_card, py_times)):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
lib_ms, py_ms = statistics.median(lib_times) * 1e3, statistics.median(py_times) * 1e3
ratio = py_ms / lib_ms
print(f"cards:          {args.cards} each side, the sample card, resin black")
print(f"engine alone:   {lib_ms:.3f} ms median (C calls through ctypes)")
print(f"print_card:     {py_ms:.3f} ms median")
print(f"cost over the engine: {100 * (ratio - 1):+.2f} % (target at most +{100 * (TARGET - 1):.0f} %)")

if args.threads > 1:
    def rate(workers, per_worker=40):
        engines = [plvraster.Engine() for _ in range(workers)]
        for e in engines:
            e.print_card(card)
        threads = [threading.Thread(target=lambda e=e: [e.print_card(card) for _ in range(per_worker)])
                   for e in engines]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return workers * per_worker / (time.perf_counter() - start)
    one, many = rate(1), rate(args.threads)
    print(f"threads:        1 engine {one:.1f} cards/s, {args.threads} engines in threads {many:.1f} cards/s "
          f"({many / one:.2f} x)")
sys.exit(0 if ratio <= TARGET else 1)
