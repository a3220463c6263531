"""The tuning page in a real headless Chromium, against the real tool."""
import json
import os
import shutil
import subprocess

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import tune_page
from tune_page import Tool, canvas_sum, settled

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "data")
PANELS = ["yellow", "magenta", "cyan", "black", "overlay"]


@pytest.fixture(scope="module")
def browser():
    driver = tune_page.start_browser()
    yield driver
    tune_page.stop_browser(driver)


@pytest.fixture
def out_dir(request):
    path = os.path.join(tune_page.OUT, request.node.name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


@pytest.fixture
def tool(tmp_path):
    shutil.copy(os.path.join(DATA, "default.params"), tmp_path / "tuned.params")
    t = Tool(["--params", str(tmp_path / "tuned.params")], cwd=str(tmp_path))
    t.dir = tmp_path
    yield t
    t.close()


def open_page(browser, tool):
    browser.get(tool.url)
    settled(browser, 1)


def run(*args, cwd):
    result = subprocess.run([tune_page.TOOL, *args], cwd=cwd, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


def test_page_shows_the_card_and_every_picture(browser, tool, out_dir):
    open_page(browser, tool)
    for canvas in ["pic-card", "pic-simulation", "pic-separation"] + ["pic-" + p for p in PANELS]:
        _, colours = canvas_sum(browser, canvas)
        # A blank canvas is one colour; the overlay panel of a card without
        # an overlay image is all ink.
        assert colours >= (1 if canvas == "pic-overlay" else 8), canvas
    for p in PANELS:
        assert len(browser.find_element(By.ID, "digest-" + p).get_attribute("data-digest")) == 64
    assert browser.find_element(By.ID, "span-text").text == "columns 0 to 1023"
    assert browser.find_element(By.ID, "wrinkle-text").text == "off"
    assert "code areas" in browser.find_element(By.ID, "separation-info").text
    # Hovering shows the loupe and every value its meaning.
    card = browser.find_element(By.ID, "pic-simulation")
    webdriver_actions(browser).move_to_element(card).perform()
    assert "simulation x" in browser.find_element(By.ID, "loupe-where").text
    assert "ordered noise" in browser.find_element(By.ID, "p-Y-Noise").get_attribute("title")
    assert "parasitic" in browser.find_element(By.ID, "s-ParasiticResistance").get_attribute("title").lower() \
        or "load compensation" in browser.find_element(By.ID, "s-ParasiticResistance").get_attribute("title")
    browser.save_screenshot(os.path.join(out_dir, "page.png"))


def webdriver_actions(browser):
    from selenium.webdriver.common.action_chains import ActionChains
    return ActionChains(browser)


def test_yellow_scale_slider_rerenders_and_matches_print(browser, tool, out_dir):
    open_page(browser, tool)
    before_sim = canvas_sum(browser, "pic-simulation")
    before_yellow = canvas_sum(browser, "pic-yellow")
    before_magenta = canvas_sum(browser, "pic-magenta")
    count = tune_page.renders(browser)
    slider = browser.find_element(By.ID, "user-Y-scale")
    slider.click()  # the middle of a 0..2 slider: 1
    for _ in range(40):
        slider.send_keys(Keys.ARROW_RIGHT)
    settled(browser, count + 1)
    assert browser.find_element(By.ID, "user-Y-scale-n").get_attribute("value") == slider.get_attribute("value")
    assert float(slider.get_attribute("value")) > 1.0
    assert canvas_sum(browser, "pic-simulation") != before_sim
    assert canvas_sum(browser, "pic-yellow") != before_yellow
    assert canvas_sum(browser, "pic-magenta") == before_magenta
    assert "Y UserScale" in browser.find_element(By.ID, "changes").text
    # The loupe on the simulation's face, for the screenshot the README shows.
    simulation = browser.find_element(By.ID, "pic-simulation")
    webdriver_actions(browser).move_to_element_with_offset(simulation, -simulation.size["width"] // 4, 0).perform()
    assert "simulation x" in browser.find_element(By.ID, "loupe-where").text
    browser.save_screenshot(os.path.join(out_dir, "yellow-scaled.png"))

    shown = {p: browser.find_element(By.ID, "digest-" + p).get_attribute("data-digest") for p in PANELS}
    browser.find_element(By.ID, "save").click()
    tune_page.wait_for(browser, "document.getElementById('message').textContent.startsWith('Saved')")
    scales = (tool.dir / "tuned.user-scales").read_text()
    assert f"Y {float(slider.get_attribute('value')):f} 0.000000" in scales
    run("print", os.path.join(DATA, "sample-card.png"), "--out", "printed", "--no-preview",
        "--params", "tuned.params", "--user-scales", "tuned.user-scales", cwd=str(tool.dir))
    manifest = json.loads((tool.dir / "printed" / "manifest.json").read_text())
    assert {p: manifest["panels"][p]["sha256"] for p in PANELS} == shown


def test_saved_parameters_are_the_engine_writer_s(browser, tool, out_dir):
    open_page(browser, tool)
    count = tune_page.renders(browser)
    field = browser.find_element(By.ID, "p-Y-Sharp")
    field.clear()
    field.send_keys("0.3")
    settled(browser, count + 1)
    browser.find_element(By.ID, "save").click()
    tune_page.wait_for(browser, "document.getElementById('message').textContent.startsWith('Saved')")
    run("params", "defaults", "--out", "defaults.params", cwd=str(tool.dir))
    expected = (tool.dir / "defaults.params").read_text().replace("Y Sharp 0.250000", "Y Sharp 0.300000")
    assert (tool.dir / "tuned.params").read_text() == expected
    run("params", "check", "tuned.params", cwd=str(tool.dir))
    assert "Y Sharp: 0.250000 → 0.300000" in browser.find_element(By.ID, "changes").text


def test_a_refused_value_says_why_and_the_page_goes_on(browser, tool, out_dir):
    open_page(browser, tool)
    field = browser.find_element(By.ID, "user-Y-scale-n")
    field.clear()
    field.send_keys("99")
    tune_page.wait_for(browser, "window.tuneStats.refused > 0 && !window.tuneStats.busy")
    message = browser.find_element(By.ID, "message").text
    assert "channels.Y.UserScale: 99 is out of range" in message
    assert "0 and 16" in message
    assert "refused" in field.get_attribute("class")
    browser.save_screenshot(os.path.join(out_dir, "refused.png"))
    count = tune_page.renders(browser)
    field.send_keys(Keys.BACK_SPACE)  # 9: a value it takes
    settled(browser, count + 1)
    assert "refused" not in field.get_attribute("class")
    assert tune_page.wait_for(browser, "window.tuneStats.lastHeader.changes.userScales.length") == 1


def test_cards_load_through_the_input_stage(browser, tool, out_dir):
    open_page(browser, tool)
    card = tool.dir / "wide.png"
    subprocess.run(["convert", "-size", "800x400", "xc:#d02020", str(card)], check=True)
    broken = tool.dir / "broken.png"
    broken.write_bytes(b"not an image at all")
    before = canvas_sum(browser, "pic-card")
    count = tune_page.renders(browser)
    browser.find_element(By.ID, "load-card").send_keys(str(card))
    tune_page.wait_for(browser, "document.getElementById('card-label').textContent === 'wide.png'")
    settled(browser, count + 1)
    assert canvas_sum(browser, "pic-card") != before
    # Fitted as print --fit does (cover): the 2:1 design fills the card.
    top = browser.execute_script(
        "return Array.from(document.getElementById('pic-card').getContext('2d').getImageData(512, 2, 1, 1).data)")
    middle = browser.execute_script(
        "return Array.from(document.getElementById('pic-card').getContext('2d').getImageData(4, 320, 1, 1).data)")
    assert top[:3] == [0xd0, 0x20, 0x20]
    assert middle[:3] == [0xd0, 0x20, 0x20]
    # contain keeps it whole, between white bands.
    Select(browser.find_element(By.ID, "fit")).select_by_value("contain")
    count = tune_page.renders(browser)
    browser.find_element(By.ID, "load-card").send_keys(str(card))
    settled(browser, count + 1)
    top = browser.execute_script(
        "return Array.from(document.getElementById('pic-card').getContext('2d').getImageData(512, 2, 1, 1).data)")
    assert top[:3] == [255, 255, 255]
    browser.find_element(By.ID, "load-card").send_keys(str(broken))
    tune_page.wait_for(browser, "document.getElementById('message').textContent.includes('broken.png')")
    assert browser.find_element(By.ID, "card-label").text == "wide.png"
    browser.save_screenshot(os.path.join(out_dir, "loaded-card.png"))


DROP = """
const transfer = new DataTransfer();
transfer.items.add(new File([arguments[1]], arguments[0], {type: 'application/octet-stream'}));
document.getElementById('pic-card').dispatchEvent(
    new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
"""


def test_dropped_files_load_by_their_kind(browser, tool, out_dir):
    open_page(browser, tool)
    count = tune_page.renders(browser)
    browser.execute_script(DROP, "matte.user-scales", "# dropped\nY 1.5 0.02\n")
    tune_page.wait_for(browser, "document.getElementById('user-Y-scale-n').value === '1.5'")
    settled(browser, count + 1)
    assert browser.find_element(By.ID, "user-Y-bias-n").get_attribute("value") == "0.02"
    # A parameter file that reads, with one value changed, becomes the loaded file.
    params = open(os.path.join(DATA, "default.params")).read().replace("M Sharp 0.250000", "M Sharp 0.400000")
    count = tune_page.renders(browser)
    browser.execute_script(DROP, "softer.params", params)
    tune_page.wait_for(browser, "document.getElementById('p-M-Sharp').value === '0.4'")
    settled(browser, count + 1)
    assert "softer.params" in browser.find_element(By.ID, "params-label").text


def test_gloss_and_black_switches_rerender(browser, tool, out_dir):
    open_page(browser, tool)
    digests = {p: browser.find_element(By.ID, "digest-" + p).get_attribute("data-digest") for p in PANELS}
    glossy = canvas_sum(browser, "pic-simulation")
    count = tune_page.renders(browser)
    browser.find_element(By.ID, "gloss").click()
    settled(browser, count + 1)
    # The gloss is the simulation's alone: the panels stay as they were.
    assert canvas_sum(browser, "pic-simulation") != glossy
    assert {p: browser.find_element(By.ID, "digest-" + p).get_attribute("data-digest") for p in PANELS} == digests
    count = tune_page.renders(browser)
    browser.find_element(By.ID, "black-dye").click()
    settled(browser, count + 1)
    assert browser.find_element(By.ID, "black-kind").text == "black dye"
    assert "printed as dye" in browser.find_element(By.ID, "separation-info").text
    assert browser.find_element(By.ID, "digest-black").get_attribute("data-digest") != digests["black"]


def test_ctrl_c_stops_the_server_cleanly(tmp_path):
    tool = Tool([], cwd=str(tmp_path))
    assert tool.url.startswith("http://127.0.0.1:")  # this machine only, unless --host says otherwise
    code, out, err = tool.interrupt()
    assert code == 0, err
    assert "stopped" in out
