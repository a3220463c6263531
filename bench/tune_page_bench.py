#!/usr/bin/python3
"""How fast the tuning page follows a slider, measured in a headless
Chromium on the shipped sample card (a full 1024 x 640 card):

1. one change at a time: from the slider's input event to the new
   pictures on screen, as the page itself measures it (tuneStats), and the
   server's time for the card (engine plus pictures, from its answer);
2. 20 changes a second for a while: whether the page keeps up (superseded
   states are merged, not queued) and whether the server's memory grows.

Run after a build:  /usr/bin/python3 bench/tune_page_bench.py
(PLVRASTER_TOOL names the tool, PLV_TUNE_OUT the folder for bench.json).
"""
import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tune"))
import tune_page  # noqa: E402

SINGLE_CHANGES = int(os.environ.get("PLV_TUNE_BENCH_CHANGES", "60"))
LOAD_SECONDS = float(os.environ.get("PLV_TUNE_BENCH_SECONDS", "20"))

MOVE = """
const s = document.getElementById('user-Y-scale');
s.value = arguments[0];
s.dispatchEvent(new Event('input', {bubbles: true}));
"""

# 20 changes a second from inside the page, as a hand on the slider makes them.
DRIVE = """
const s = document.getElementById('user-Y-scale');
let i = 0;
window.benchDrive = setInterval(() => {
  s.value = (0.6 + 0.8 * ((i * 37) % 100) / 100).toFixed(3);
  s.dispatchEvent(new Event('input', {bubbles: true}));
  i += 1;
  window.benchChanges = i;
}, 50);
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    work = tempfile.mkdtemp(prefix="plv-tune-bench-")
    tool = tune_page.Tool([], cwd=work)
    browser = tune_page.start_browser()
    try:
        browser.get(tool.url)
        tune_page.settled(browser, 1)
        # Warm up: the first cards fill the engine's working memory.
        for k in range(5):
            count = tune_page.renders(browser)
            browser.execute_script(MOVE, f"{1.0 + 0.01 * (k + 1):.3f}")
            tune_page.settled(browser, count + 1)

        first = browser.execute_script("return window.tuneStats.latencies.length")
        for k in range(SINGLE_CHANGES):
            count = tune_page.renders(browser)
            browser.execute_script(MOVE, f"{0.7 + 0.6 * (k % 50) / 50:.3f}")
            tune_page.settled(browser, count + 1)
        stats = browser.execute_script("return window.tuneStats")
        page = stats["latencies"][first:]
        server = stats["serverMs"][first:]

        rss_start = tool.rss_kib()
        rss_samples = [rss_start]
        renders_before = stats["renders"]
        browser.execute_script(DRIVE)
        end = time.monotonic() + LOAD_SECONDS
        while time.monotonic() < end:
            time.sleep(1)
            rss_samples.append(tool.rss_kib())
        browser.execute_script("clearInterval(window.benchDrive)")
        changes = browser.execute_script("return window.benchChanges")
        tune_page.wait_for(browser, "!window.tuneStats.busy", 20)
        loaded = browser.execute_script("return window.tuneStats")
        load_latencies = loaded["latencies"][renders_before:]
        load_server = loaded["serverMs"][renders_before:]
        rss_end = tool.rss_kib()

        result = {
            "single change to pictures on screen, ms": {"median": statistics.median(page), "p90": percentile(page, 90),
                                                        "max": max(page), "n": len(page)},
            "server per card (engine + pictures), ms": {"median": statistics.median(server),
                                                        "p90": percentile(server, 90), "n": len(server)},
            "at 20 changes/s": {
                "seconds": LOAD_SECONDS, "changes": changes, "renders": len(load_latencies),
                "change to screen median ms": statistics.median(load_latencies),
                "change to screen p90 ms": percentile(load_latencies, 90),
                "server median ms": statistics.median(load_server),
                "rss start KiB": rss_start, "rss end KiB": rss_end, "rss max KiB": max(rss_samples),
                "rss samples KiB": rss_samples,
            },
        }
        print(json.dumps(result, indent=2))
        os.makedirs(tune_page.OUT, exist_ok=True)
        with open(os.path.join(tune_page.OUT, "bench.json"), "w") as f:
            json.dump(result, f, indent=2)
    finally:
        tune_page.stop_browser(browser)
        tool.close()


if __name__ == "__main__":
    main()
