"""Starting `plvraster tune` and a headless Chromium on its page, for the
browser tests and the page benchmark."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

TOOL = os.environ.get("PLVRASTER_TOOL", "build/release/tools/plvraster/plvraster")
OUT = os.environ.get("PLV_TUNE_OUT", "build/tune-test")


class Tool:
    """plvraster tune in a process of its own, with the URL it printed."""

    def __init__(self, args, cwd):
        self.process = subprocess.Popen([TOOL, "tune", *args], cwd=cwd, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = []
        deadline = time.monotonic() + 30
        self.url = None
        while time.monotonic() < deadline and self.url is None:
            line = self.process.stdout.readline()
            if not line:
                break
            self.lines.append(line)
            found = re.search(r"open (http://\S+)", line)
            if found:
                self.url = found.group(1)
        if self.url is None:
            self.process.kill()
            raise RuntimeError("plvraster tune printed no URL: " + "".join(self.lines) +
                               self.process.stderr.read())

    @property
    def base(self):
        return self.url.split("/?")[0]

    @property
    def token(self):
        return self.url.split("token=")[1]

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def interrupt(self, timeout=15):
        """Ctrl-C; the exit code and everything it printed."""
        self.process.send_signal(signal.SIGINT)
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, "".join(self.lines) + out, err

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def chromium_path():
    return os.environ.get("PLV_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


def start_browser(width=1700, height=1300):
    options = webdriver.ChromeOptions()
    profile = tempfile.mkdtemp(prefix="plv-chromium-")
    # A small /dev/shm (containers) would crash the renderer: use /tmp.
    for arg in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                "--user-data-dir=" + profile,
                f"--window-size={width},{height}"]:
        options.add_argument(arg)
    # Chromium's sandbox cannot start as root; a user keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.binary_location = chromium_path()
    driver_path = os.environ.get("PLV_CHROMEDRIVER") or shutil.which("chromedriver")
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    driver.profile_dir = profile
    return driver


def stop_browser(driver):
    driver.quit()
    shutil.rmtree(driver.profile_dir, ignore_errors=True)


def wait_for(driver, script, timeout=20, what=None):
    """Polls a JS expression until it is truthy; returns its value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = driver.execute_script("return " + script)
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + (what or script))


def renders(driver):
    return driver.execute_script("return window.tuneStats ? window.tuneStats.renders : 0")


def settled(driver, after, timeout=20):
    """Waits until at least `after` renders are on screen and none is pending."""
    wait_for(driver, f"window.tuneStats && window.tuneStats.renders >= {after} && !window.tuneStats.busy",
             timeout, f"render {after}")


# A digest of what a canvas shows, to tell pictures apart.
CANVAS_SUM = """
const d = document.getElementById(arguments[0]).getContext('2d').getImageData(0, 0, 1024, 640).data;
let h = 0, distinct = new Set();
for (let i = 0; i < d.length; i += 4) { h = (h * 31 + d[i] + 7 * d[i + 1] + 13 * d[i + 2]) >>> 0; if (distinct.size < 64) distinct.add(d[i] + ',' + d[i+1] + ',' + d[i+2]); }
return [h, distinct.size];
"""


def canvas_sum(driver, canvas_id):
    return driver.execute_script(CANVAS_SUM, canvas_id)
