"""Memory stays flat over many cards: Python's own allocations
(tracemalloc) and the process as a whole (RSS)."""

import gc
import tracemalloc

import numpy as np

import plvraster
from conftest import load_card


def _rss_bytes():
    with open("/proc/self/statm") as f:
        import os
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_memory_is_flat_over_500_cards(cards):
    images = [load_card(path) for path in cards.values()]
    engine = plvraster.Engine()
    kinds = ("resin", "dye")
    for i in range(20):  # the engine's working memory and the allocator settle first
        engine.print_card(images[i % len(images)], black=kinds[i % 2])
    gc.collect()
    rss_start = _rss_bytes()
    tracemalloc.start()
    try:
        traced_start, _ = tracemalloc.get_traced_memory()
        for i in range(500):
            card = engine.print_card(images[i % len(images)], black=kinds[i % 2])
            plvraster.decode(card.black)
            del card
        gc.collect()
        traced_end, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    rss_growth = _rss_bytes() - rss_start
    # One card's panels are 3.9 MB; a leak of one panel a card would be 390 MB.
    assert traced_end - traced_start < 1 << 20, f"Python allocations grew by {traced_end - traced_start} bytes"
    assert rss_growth < 16 << 20, f"the process grew by {rss_growth >> 20} MiB over 500 cards"


def test_panels_outlive_their_engine(cards):
    image = load_card(cards["sample"])
    engine = plvraster.Engine()
    printed = engine.print_card(image)
    want = plvraster.Engine().print_card(image).black.tobytes()
    del engine
    gc.collect()
    assert printed.black.tobytes() == want
    view = printed.black[::2]  # a view keeps the panel too
    del printed
    gc.collect()
    assert view.tobytes() == want[::2]
