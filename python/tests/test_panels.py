"""Panels: the package prints what the tool prints, to the byte."""

import re
import subprocess

import numpy as np
import pytest
from PIL import Image

import plvraster
from conftest import PANELS, load_card, tool_panels

# (card, print_card keywords, the tool's options for the same job)
CASES = [
    ("sample", {}, []),
    ("sample", {"black": "dye", "offset": 7.5}, ["--black", "dye", "--offset", "7.5"]),
    ("photo", {}, []),
    ("photo", {"span_limit": 40, "offset": -40.0}, ["--span-limit", "40", "--offset", "-40"]),
    ("codes", {}, []),
    ("codes", {"whiten": True}, ["--whiten"]),
]


@pytest.fixture(scope="module")
def engine():
    return plvraster.Engine()


@pytest.mark.parametrize("card,keywords,options", CASES, ids=[f"{c[0]}{c[2]}" for c in CASES])
def test_print_card_equals_the_tool(engine, tool, cards, tmp_path, card, keywords, options):
    expected = tool_panels(tool, cards[card], tmp_path, *options)
    printed = engine.print_card(load_card(cards[card]), **keywords)
    for name in PANELS:
        panel = getattr(printed, name)
        assert panel.dtype == np.uint8 and panel.shape == (786432,) and panel.flags.c_contiguous
        assert panel.tobytes() == expected[name], f"{name} panel differs from the tool's"


def test_overlay_image_and_pillow_input_equal_the_tool(engine, tool, cards, tmp_path):
    overlay = np.full((640, 1024), 255, np.uint8)
    overlay[100:300, 200:800] = 0
    Image.fromarray(overlay).save(tmp_path / "overlay.png")
    expected = tool_panels(tool, cards["sample"], tmp_path / "out", "--overlay", str(tmp_path / "overlay.png"))
    with Image.open(cards["sample"]) as pillow:
        printed = engine.print_card(pillow.convert("RGB"), overlay=Image.fromarray(overlay))
    assert printed.overlay.tobytes() == expected["overlay"]
    assert printed.cyan.tobytes() == expected["cyan"]


def test_card_results_follow_the_tool_report(engine, tool, cards, tmp_path):
    report = subprocess.run([tool, "print", str(cards["photo"]), "--out", str(tmp_path), "--no-preview",
                             "--span-limit", "40", "--offset", "-40"],
                            check=True, capture_output=True, text=True).stdout
    printed = engine.print_card(load_card(cards["photo"]), span_limit=40, offset=-40.0)
    first, last = map(int, re.search(r"colour span: columns (\d+) to (\d+)", report).groups())
    assert printed.color_span == (first, last)
    assert printed.final_offset == float(re.search(r"final offset: (-?[\d.]+)", report).group(1))
    assert printed.wrinkle == ("wrinkle compensation: on" in report)


def test_single_rasterizers_make_the_card_panels(engine, cards):
    card = load_card(cards["codes"])
    resin = engine.print_card(card)
    dye = engine.print_card(card, black="dye")
    assert engine.rasterize_kr(card).panel.tobytes() == resin.black.tobytes()
    assert engine.rasterize_kd(card).panel.tobytes() == dye.black.tobytes()
    # The whole-card overlay: a card of zeros through channel O.
    assert engine.rasterize_o(np.zeros((640, 1024), np.uint8)).panel.tobytes() == resin.overlay.tobytes()
    whitened = engine.rasterize_kr(card, whiten=True)
    assert whitened.image is not None and whitened.image.shape == card.shape
    assert (whitened.image != card).any() and (whitened.image[whitened.image != card] == 255).all()
    assert not whitened.no_separation
    assert engine.rasterize_kr(card).image is None
    # Whitening works on a copy: the caller's card is never written.
    original = card.copy()
    card.flags.writeable = False
    engine.print_card(card, whiten=True)
    engine.rasterize_kr(card, whiten=True)
    assert np.array_equal(card, original)


def test_decode_agrees_with_the_tool(engine, tool, cards, tmp_path):
    panel = engine.print_card(load_card(cards["sample"])).black
    (tmp_path / "black.bin").write_bytes(panel.tobytes())
    line = subprocess.run([tool, "decode", str(tmp_path / "black.bin"), "--png", str(tmp_path / "level.png")],
                          check=True, capture_output=True, text=True).stdout
    decoded = plvraster.decode(panel)
    inked, mean = re.search(r"(\d+) of 655360 pixels with ink, mean level ([\d.]+)", line).groups()
    assert decoded.consistent and "consistent panel" in line
    assert (decoded.inked_pixels, f"{decoded.mean_level:.2f}") == (int(inked), mean)
    with Image.open(tmp_path / "level.png") as level:
        assert np.array_equal(np.asarray(level.convert("L")), plvraster.preview(panel))
    assert decoded.level.shape == (640, 1024) and decoded.level.max() <= 127
    assert decoded.dot_counts.shape == decoded.load_values.shape == (1024, 8)


def test_decode_flags_a_damaged_panel(engine, cards):
    panel = engine.print_card(load_card(cards["sample"])).yellow.copy()
    assert plvraster.decode(panel).consistent
    panel[768 * 500 + 90] = 0xFF  # dots of rows 640..647, which a card packed without shift never uses
    assert not plvraster.decode(panel).consistent


# The monochrome tools, against the tool's gray / halftone / expand.
def test_monochrome_tools_equal_the_tool(engine, tool, cards, tmp_path):
    card = load_card(cards["photo"])[:101, :203].copy()  # odd sizes: padding paths
    Image.fromarray(card).save(tmp_path / "in.png")
    subprocess.run([tool, "gray", str(tmp_path / "in.png"), str(tmp_path / "g.png"), "--brightness", "20",
                    "--contrast", "-30"], check=True, stdout=subprocess.DEVNULL)
    with Image.open(tmp_path / "g.png") as g:
        assert np.array_equal(engine.gray(card, brightness=20, contrast=-30), np.asarray(g.convert("L")))
    subprocess.run([tool, "halftone", str(tmp_path / "in.png"), str(tmp_path / "h.png")], check=True,
                   stdout=subprocess.DEVNULL)
    bits = engine.halftone(card)
    assert bits.shape == (101, ((203 + 31) // 8) & ~3)
    with Image.open(tmp_path / "h.png") as h:
        white = np.asarray(h.convert("L")) >= 128
    assert np.array_equal(np.unpackbits(bits, axis=1)[:, :203].astype(bool), white)
    subprocess.run([tool, "expand", str(tmp_path / "h.png"), str(tmp_path / "e.png"), "--invert"], check=True,
                   stdout=subprocess.DEVNULL)
    packed = np.packbits(white, axis=1)
    with Image.open(tmp_path / "e.png") as e:
        assert np.array_equal(engine.expand(packed, invert=True)[:, :203], np.asarray(e.convert("L")))
