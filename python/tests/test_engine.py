"""Engines as objects: tuning, lookup files, user scales, threads, errors."""

import random
import threading

import numpy as np
import pytest

import plvraster
from conftest import ROOT, load_card

DATA = ROOT / "data"


@pytest.fixture(scope="module")
def card(cards):
    return load_card(cards["codes"])


def test_the_version_is_the_projects():
    import importlib.metadata
    import re
    project = re.search(r"project\(PLVRaster VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
    assert plvraster.__version__ == project
    try:
        assert importlib.metadata.version("plvraster") == project  # the installed distribution
    except importlib.metadata.PackageNotFoundError:
        pass  # the CMake build tree's package has no distribution metadata


def test_process_params_read_write_round_trip(tmp_path):
    params = plvraster.ProcessParams.read(DATA / "default.params")
    assert params.channel("Y").scale == params.channel(0).scale
    assert len(params.channel("Kd").kernel) == 13 and len(params.channels) == 17
    params.channel("M").bias = 0.25
    params.channel("Ktm").kernel = [0.5] * 13
    params.wrinkle_xfactor = 2.0
    params.write(tmp_path / "p.params")
    again = plvraster.ProcessParams.read(tmp_path / "p.params")
    assert again == params
    assert (tmp_path / "p.params").read_text().splitlines()[170].split()[:2] == ["Y", "Kernel"]
    # What the engine itself writes for the shipped file is that file again.
    engine = plvraster.Engine()
    engine.write_params(tmp_path / "engine.params")
    assert plvraster.ProcessParams.read(tmp_path / "engine.params") == engine.params


def test_tuning_is_per_engine_and_reaches_the_panels(card, tmp_path):
    plain, tuned = plvraster.Engine(), plvraster.Engine()
    before = plain.print_card(card).magenta.tobytes()
    params = tuned.params
    params.channel("M").scale = 0.5
    tuned.params = params
    assert tuned.print_card(card).magenta.tobytes() != before
    assert plain.print_card(card).magenta.tobytes() == before
    params.write(tmp_path / "half.params")
    assert plvraster.Engine(params=tmp_path / "half.params").print_card(card).magenta.tobytes() == \
        tuned.print_card(card).magenta.tobytes()
    assert plvraster.Engine(params=params).print_card(card).magenta.tobytes() == \
        tuned.print_card(card).magenta.tobytes()


def test_user_scale_bias_and_reset(card):
    engine = plvraster.Engine()
    before = engine.print_card(card).cyan.tobytes()
    engine.set_user_scale_bias("C", 0.7, 10.0)
    assert engine.user_scale_bias("C") == (0.7, 10.0) and engine.user_scale_bias(2) == (0.7, 10.0)
    assert engine.print_card(card).cyan.tobytes() != before
    engine.reset_user_scales_biases()
    assert engine.print_card(card).cyan.tobytes() == before
    engine.set_user_scale_bias("C", 0.7, 10.0)
    engine.read_params(DATA / "default.params")  # reading a file undoes them too
    assert engine.user_scale_bias("C") == (1.0, 0.0)


def test_load_luts_changes_the_tables(card, tmp_path):
    engine = plvraster.Engine()
    before = engine.print_card(card, black="dye")
    (tmp_path / "flat.lut").write_text("".join(f"{i * 32} {i * 32} {i * 32}\n" for i in range(256)))
    (tmp_path / "flat-k.lut").write_text("".join(f"{i * 16}\n" for i in range(256)))
    engine.load_luts(tmp_path / "flat.lut", tmp_path / "flat-k.lut")
    after = engine.print_card(card, black="dye")
    assert after.yellow.tobytes() != before.yellow.tobytes() and after.black.tobytes() != before.black.tobytes()
    engine.load_luts(DATA / "color.lut", DATA / "black.lut")
    assert engine.print_card(card, black="dye").black.tobytes() == before.black.tobytes()


def _cards(cards):
    return [load_card(path) for path in cards.values()] + [np.full((640, 1024, 3), 255, np.uint8)]


def test_four_threads_give_the_panels_of_one_after_the_other(cards):
    images = _cards(cards)
    jobs = [(images[i % len(images)], {"black": ("resin", "dye")[i % 2]}) for i in range(8)]
    engine = plvraster.Engine()
    serial = [engine.print_card(image, **kw).panels for image, kw in jobs]
    results = [None] * len(jobs)
    failures = []

    def work(worker):
        try:
            own = plvraster.Engine()
            for j in range(worker, len(jobs), 4):
                results[j] = own.print_card(jobs[j][0], **jobs[j][1]).panels
        except Exception as exc:  # reported below: an assert in a thread is lost
            failures.append(exc)

    threads = [threading.Thread(target=work, args=(w,)) for w in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    for got, want in zip(results, serial):
        assert {k: v.tobytes() for k, v in got.items()} == {k: v.tobytes() for k, v in want.items()}


def test_an_engine_on_several_threads_gives_the_panels_of_one(cards):
    images = _cards(cards)
    one = plvraster.Engine()
    assert one.threads == 1
    several = plvraster.Engine()
    several.threads = 4
    assert several.threads == 4
    for image in images:
        for black in ("resin", "dye"):
            want = one.print_card(image, black=black, whiten=True).panels
            got = several.print_card(image, black=black, whiten=True).panels
            assert {k: v.tobytes() for k, v in got.items()} == {k: v.tobytes() for k, v in want.items()}
    several.threads = 1
    assert several.threads == 1


def test_one_engine_shared_by_threads_runs_one_card_at_a_time(cards):
    images = _cards(cards)
    engine = plvraster.Engine()
    want = [engine.print_card(image).black.tobytes() for image in images]
    got = {}

    def work(i):
        got[i] = engine.print_card(images[i]).black.tobytes()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [got[i] for i in range(len(images))] == want


# ---- Errors and refusals
def test_library_errors_carry_the_library_message(tmp_path):
    text = (DATA / "default.params").read_text().splitlines()
    items = text[172].split()  # the kernel line of C
    items[4] = "abc"  # its third tap
    text[172] = " ".join(items)
    (tmp_path / "bad.params").write_text("\n".join(text) + "\n")
    with pytest.raises(plvraster.Error) as raised:
        plvraster.ProcessParams.read(tmp_path / "bad.params")
    message = str(raised.value)
    assert "CNewRaster::ReadProcessParams - Bad Process Parameter File Kernel Format" in message
    assert "reading stopped at line 173, item 5" in message and '"abc"' in message
    with pytest.raises(plvraster.Error, match="Kernel Format"):
        plvraster.Engine(params=tmp_path / "bad.params")
    engine = plvraster.Engine()
    with pytest.raises(plvraster.Error, match="reading stopped at line 173"):
        engine.read_params(tmp_path / "bad.params")
    (tmp_path / "short.lut").write_text("1 2 3\nabc\n")
    with pytest.raises(plvraster.Error, match="short.lut"):
        engine.load_luts(tmp_path / "short.lut", DATA / "black.lut")
    with pytest.raises(plvraster.Error, match="missing.params"):
        plvraster.Engine(params=tmp_path / "missing.params")
    with pytest.raises(plvraster.Error):
        engine.write_params(tmp_path / "no-such-dir" / "x.params")
    assert issubclass(plvraster.Error, RuntimeError)


CARD = np.zeros((640, 1024, 3), np.uint8)
REFUSALS = [
    # (call on a fresh engine, exception)
    (lambda e: e.print_card(CARD.astype(np.int16)), TypeError),
    (lambda e: e.print_card(CARD.astype(np.float64)), TypeError),
    (lambda e: e.print_card("card.png"), TypeError),
    (lambda e: e.print_card(CARD[:, :1000]), ValueError),
    (lambda e: e.print_card(CARD[:, :, 0]), ValueError),
    (lambda e: e.print_card(np.zeros((640, 1024, 4), np.uint8)), ValueError),
    (lambda e: e.print_card(np.zeros((1024, 640, 3), np.uint8)), ValueError),
    (lambda e: e.print_card(np.zeros((640, 2048, 3), np.uint8)[:, ::2]), ValueError),
    (lambda e: e.print_card(np.asfortranarray(CARD)), ValueError),
    (lambda e: e.print_card(CARD, overlay=CARD), ValueError),
    (lambda e: e.print_card(CARD, black="resn"), ValueError),
    (lambda e: e.print_card(CARD, span_limit=-1), ValueError),
    (lambda e: e.print_card(CARD, span_limit=2**40), ValueError),
    (lambda e: e.print_card(CARD, offset="3"), TypeError),
    (lambda e: e.rasterize_o(CARD, channel=17), ValueError),
    (lambda e: e.rasterize_o(CARD, channel="Q"), ValueError),
    (lambda e: e.rasterize_kr(CARD, mode=19), ValueError),
    (lambda e: e.rasterize_kr(CARD, mode=-1), ValueError),
    (lambda e: e.rasterize_kd(np.zeros((640, 1024, 2), np.uint8)), ValueError),
    (lambda e: e.set_user_scale_bias(17, 1.0, 0.0), ValueError),
    (lambda e: e.set_user_scale_bias("K", None, 0.0), TypeError),
    (lambda e: e.gray(CARD, brightness=101), ValueError),
    (lambda e: e.gray(np.zeros((0, 5, 3), np.uint8)), ValueError),
    (lambda e: e.expand(np.zeros(0, np.uint8)), ValueError),
    (lambda e: e.halftone(CARD[:, :, :2].copy()), ValueError),
    (lambda e: e.load_luts(None, "x"), TypeError),
    (lambda e: e.read_params("a\0b"), ValueError),
    (lambda e: plvraster.decode(np.zeros(786431, np.uint8)), ValueError),
    (lambda e: plvraster.decode(np.zeros(786432, np.uint8), shift=33), ValueError),
    (lambda e: setattr(e.params.channel("Y"), "scale", "big"), TypeError),
    (lambda e: setattr(e.params.channel("Y"), "kernel", [1.0] * 12), ValueError),
    (lambda e: setattr(e, "params", "default.params"), TypeError),
    (lambda e: setattr(e, "threads", 0), ValueError),
    (lambda e: setattr(e, "threads", 2.0), TypeError),
    (lambda e: setattr(e, "threads", True), TypeError),
    (lambda e: e._engine.set_threads(0), ValueError),
]


@pytest.mark.parametrize("call,error", REFUSALS)
def test_wrong_arguments_are_refused(call, error):
    with pytest.raises(error):
        call(plvraster.Engine())


def test_the_extension_checks_arguments_itself():
    # A caller that goes round the Python layer still cannot hand the engine
    # a buffer of the wrong size or layout.
    from plvraster import _plvraster
    raw = _plvraster._Engine(str(DATA / "default.params"), str(DATA / "color.lut"), str(DATA / "black.lut"))
    for bad in (np.zeros((640, 1023, 3), np.uint8), np.zeros((640, 1024, 3), np.int8),
                np.zeros((640, 2048, 3), np.uint8)[:, ::2], np.zeros((2, 2)), np.zeros(0, np.uint8)):
        with pytest.raises((TypeError, ValueError)):
            raw.print_card(bad, None, False, False, 0.0, 1024)
        with pytest.raises((TypeError, ValueError)):
            raw.rasterize_kr(bad, 18, 0.0, False, False, False)
        with pytest.raises((TypeError, ValueError)):
            _plvraster.decode(bad, 0)
    with pytest.raises(ValueError):
        raw.rasterize_o(np.zeros((640, 1024), np.uint8), 99, 0.0)
    with pytest.raises(ValueError):
        raw.set_params([1.0] * 6, [[0.0] * 23] * 17)


# Random arguments for every call: each ends in a result or in TypeError,
# ValueError or plvraster.Error, never in a crash of the interpreter.
_JUNK = [None, 0, -1, 1, 17, 18, 2**31, -2**63, 1e308, float("nan"), float("inf"), "", "K", "O2", "\0",
         b"x" * 10, [], [1, 2], object(), True,
         np.zeros((640, 1024, 3), np.uint8), np.zeros((640, 1024), np.uint8), np.zeros((640, 1024, 3), np.uint16),
         np.zeros((3, 5, 3), np.uint8), np.zeros((1, 1, 3), np.uint8), np.zeros(786432, np.uint8),
         np.zeros(7, np.uint8), np.zeros((640, 1024, 3), np.uint8)[::-1], np.zeros((2, 0, 3), np.uint8),
         np.full((640, 1024, 3), 255, np.uint8), np.random.default_rng(1).integers(0, 256, (640, 1024, 3), np.uint8)]
_CALLS = ["print_card", "rasterize_kd", "rasterize_kr", "rasterize_o", "gray", "halftone", "expand",
          "set_user_scale_bias", "user_scale_bias", "load_luts"]


def test_random_arguments_never_crash():
    rng = random.Random(18)
    engine = plvraster.Engine()
    for _ in range(400):
        name = rng.choice(_CALLS + ["decode"])
        args = [rng.choice(_JUNK) for _ in range(rng.randint(0, 4))]
        target = plvraster.decode if name == "decode" else getattr(engine, name)
        try:
            target(*args)
        except (TypeError, ValueError, plvraster.Error, OverflowError):
            pass
    # Random tuning values, NaN and infinities among them, then a card.
    params = engine.params
    for channel in params.channels:
        for key in ("scale", "bias", "sharp", "noise", "erosion", "hgf", "hlf", "sgf", "slf", "spread"):
            setattr(channel, key, rng.choice([0.0, -1e9, 1e9, float("nan"), float("inf"), rng.uniform(-5, 5)]))
    engine.params = params
    engine.print_card(_JUNK[-1])
    engine.print_card(_JUNK[-1], black="dye", whiten=True, offset=float("nan"))
