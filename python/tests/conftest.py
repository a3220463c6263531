"""Fixtures: the cards (the sample card and two made by ImageMagick and
zint), the command-line tool the panels are held against, and helpers."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
PANELS = ("yellow", "magenta", "cyan", "black", "overlay")


def load_card(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"))


@pytest.fixture(scope="session")
def tool():
    """The built plvraster tool (PLVRASTER_TOOL, set by scripts/test-python.sh)."""
    path = os.environ.get("PLVRASTER_TOOL")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("PLVRASTER_TOOL does not name the built plvraster tool")
    return path


def _run(*command, cwd=None):
    subprocess.run(command, check=True, cwd=cwd, stdout=subprocess.DEVNULL)


@pytest.fixture(scope="session")
def cards(tmp_path_factory):
    """Card name -> PNG path: the shipped sample card, a photo-like plasma
    and a card of codes and text over a gradient (resin separation)."""
    work = tmp_path_factory.mktemp("cards")
    photo = work / "photo.png"
    _run("convert", "-size", "1024x640", "-seed", "11", "plasma:tomato-navy", "-depth", "8", f"PNG24:{photo}")
    _run("zint", "--barcode=20", "--data=PLV-0042-CARD", "--height=60", f"--output={work / 'bar.png'}")
    _run("zint", "--barcode=58", "--data=https://example.invalid/card/42", "--scale=4", f"--output={work / 'qr.png'}")
    codes = work / "codes.png"
    _run("convert", "-size", "1024x640", "gradient:khaki-skyblue",
         str(work / "bar.png"), "-geometry", "+60+60", "-composite",
         str(work / "qr.png"), "-geometry", "+720+80", "-composite",
         "-font", "DejaVu-Sans", "-pointsize", "56", "-fill", "black", "-annotate", "+60+470", "Ada Lovelace 1815",
         "-depth", "8", f"PNG24:{codes}")
    return {"sample": ROOT / "data" / "sample-card.png", "photo": photo, "codes": codes}


def tool_panels(tool, card, out, *options):
    """The five panels the tool prints for `card`, by name."""
    _run(tool, "print", str(card), "--out", str(out), "--no-preview", *options)
    return {name: (out / f"{name}.bin").read_bytes() for name in PANELS}
