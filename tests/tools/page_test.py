#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
"""The bridge's pages in headless Chromium, driven over WebDriver: the live picture shows, a
button press and an arrow key reach the camera, the page fits a phone and a desktop screen, and
with two cameras the grid at / shows both and leads to each camera's own page. Skips (exit 77)
where Chromium or Selenium is not installed.

    python3 tests/tools/page_test.py CAMSIM CLI [SCREENSHOT]

With KESTREL_PAGE_SHOTS=DIR set, screenshots go to DIR: serve-page.png (412x915),
serve-page-desktop.png (1280x800) and serve-grid.png (1280x800).
"""
import os
import socket
import subprocess
import sys
import tempfile
import time
import types

SKIP = 77
PHONE = (412, 915)
DESKTOP = (1280, 800)
# Directions as the camera's log shows them.
UP, LEFT = 0, 4


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(check, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return False


def listens(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def wait_for_port(port, seconds=20):
    if not wait_until(lambda: listens(port), seconds):
        raise SystemExit(f"page test: nothing listens on port {port}")


class Camera:
    """A kestrel-camsim whose log tells what reached it."""

    def __init__(self, camsim, work, name, *options):
        self.port = free_port()
        self.log_path = os.path.join(work, f"{name}.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([camsim, "--port", str(self.port), "--verbose", *options],
                                        stderr=self.log)

    def lines(self, *words):
        self.log.flush()
        with open(self.log_path) as log:
            return [line for line in log if all(word in line for word in words)]

    def moves(self, direction):
        return len(self.lines("MoveCamera", f"direction {direction}"))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


def start_bridge(cli, before, after, work):
    """kestrel-cli BEFORE... serve --listen 127.0.0.1:PORT AFTER..., once it listens."""
    port = free_port()
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
    log_path = os.path.join(work, f"bridge-{port}.log")
    with open(log_path, "w") as log:
        bridge = subprocess.Popen([cli, *before, "serve", "--listen", f"127.0.0.1:{port}", *after],
                                  env=env, stderr=log)
    if not wait_until(lambda: bridge.poll() is not None or listens(port), 20) or \
            bridge.poll() is not None:
        bridge.kill()
        with open(log_path) as log:
            raise SystemExit(f"page test: the bridge does not listen: {log.read().strip()}")
    return bridge, port


def stop_bridge(bridge):
    bridge.send_signal(2)
    bridge.wait(timeout=10)


def start_browser(web, profile):
    options = web.webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=420,860"):
        options.add_argument(flag)
    return web.webdriver.Chrome(service=web.Service("/usr/bin/chromedriver"), options=options)


def viewport(driver, size):
    # The window's size is not the page's: the page is given exactly this one.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": size[0], "height": size[1], "deviceScaleFactor": 1,
                            "mobile": False})


def shoot(driver, name):
    folder = os.environ.get("KESTREL_PAGE_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        time.sleep(0.5)
        driver.save_screenshot(os.path.join(folder, name))


def picture_shows(driver):
    return driver.execute_script("return document.getElementById('live').naturalWidth > 0;")


# For each screen: whether every control must be seen without scrolling, and the screenshot's
# name. On a phone the controls may be below the picture; a short wide screen shrinks the picture.
LAYOUTS = [(PHONE, False, "serve-page.png"), (DESKTOP, True, "serve-page-desktop.png"),
           ((1280, 600), True, None)]


def check_layout(driver, size, all_visible):
    """The picture keeps its shape and is seen whole, nothing is wider than the screen, and on
    a desktop screen all controls are seen too, without scrolling."""
    viewport(driver, size)
    time.sleep(0.3)
    box = driver.execute_script("""
        const box = e => { const r = e.getBoundingClientRect();
                           return {left: r.left, right: r.right, top: r.top, bottom: r.bottom,
                                   width: r.width, height: r.height, name: e.id || e.dataset.c}; };
        const live = document.getElementById('live');
        return {width: innerWidth, height: innerHeight,
                scrollWidth: document.documentElement.scrollWidth,
                scrollHeight: document.documentElement.scrollHeight,
                picture: box(live), ratio: live.naturalWidth / live.naturalHeight,
                controls: [...document.querySelectorAll('button, #b')].map(box)};""")
    where = f"at {size[0]}x{size[1]}"
    picture = box["picture"]
    if abs(picture["width"] / picture["height"] - box["ratio"]) > 0.02:
        raise SystemExit(f"page test: {where} the picture is {picture['width']:.0f}x"
                         f"{picture['height']:.0f}, not of the camera's shape")
    if picture["bottom"] > box["height"] or box["scrollWidth"] > box["width"]:
        raise SystemExit(f"page test: {where} the picture ends at {picture['bottom']:.0f} and "
                         f"the page is {box['scrollWidth']} wide")
    if not all_visible:
        return
    if picture["width"] < 640:
        raise SystemExit(f"page test: {where} the picture is only {picture['width']:.0f} wide")
    for element in [picture] + box["controls"]:
        if element["width"] == 0 or element["bottom"] > box["height"] or \
                element["right"] > box["width"]:
            raise SystemExit(f"page test: {where} {element['name']} is not on screen: {element}")
    if box["scrollHeight"] > box["height"]:
        raise SystemExit(f"page test: {where} the page scrolls ({box['scrollHeight']} high)")


def check_button_names(driver):
    """Each button, a symbol or a letter for the eye, has a name for a screen reader and a
    tooltip."""
    unnamed = driver.execute_script("""
        return [...document.querySelectorAll('button')]
            .filter(b => !(b.getAttribute('aria-label') || '').trim() ||
                         !(b.getAttribute('title') || '').trim())
            .map(b => b.outerHTML);""")
    if unnamed:
        raise SystemExit(f"page test: buttons without aria-label or title: {unnamed}")
    slider = driver.execute_script("""
        const b = document.getElementById('b');
        return b.getAttribute('aria-label') || [...b.labels].map(l => l.textContent).join('');""")
    if not slider.strip():
        raise SystemExit("page test: the brightness slider has no label")


def check_arrow_keys(driver, camera, keys):
    """An arrow key steers unless the brightness slider has the focus, where it is the
    slider's; the page does not scroll for it."""
    driver.execute_script("""
        document.activeElement.blur();
        addEventListener('keydown', e => { window.keyKept = e.defaultPrevented; });""")
    before = camera.moves(LEFT)
    driver.switch_to.active_element.send_keys(keys.ARROW_LEFT)
    if not wait_until(lambda: camera.moves(LEFT) > before):
        raise SystemExit("page test: ArrowLeft did not move the camera")
    if driver.execute_script("return window.keyKept;") is not True:
        raise SystemExit("page test: ArrowLeft also went on to scroll the page")
    before = camera.moves(LEFT)
    driver.execute_script("document.getElementById('b').focus();")
    value = int(driver.execute_script("return document.getElementById('b').value;")) - 1
    driver.switch_to.active_element.send_keys(keys.ARROW_LEFT)
    if not wait_until(lambda: camera.lines("SetBrightness", f"value {value}")):
        raise SystemExit("page test: ArrowLeft on the slider did not set the brightness")
    time.sleep(0.5)
    if camera.moves(LEFT) != before:
        raise SystemExit("page test: ArrowLeft on the slider moved the camera")


def one_camera(camsim, cli, work, web, screenshot):
    """The page of the one camera, at /."""
    camera = Camera(camsim, work, "camera")
    bridge = None
    driver = None
    try:
        wait_for_port(camera.port)
        bridge, http_port = start_bridge(
            cli, ["--address", "127.0.0.1", "--port", str(camera.port)], [], work)
        driver = start_browser(web, os.path.join(work, "profile"))
        driver.get(f"http://127.0.0.1:{http_port}/")
        # The picture shows: the stream's first frame has been decoded.
        web.WebDriverWait(driver, 20).until(picture_shows)
        width = driver.execute_script("return document.getElementById('live').naturalWidth;")
        if width != 320:
            raise SystemExit(f"page test: the picture is {width} pixels wide, not 320")
        driver.find_element(web.By.CSS_SELECTOR, "button[data-c='move/left']").click()
        if not wait_until(lambda: camera.moves(LEFT) > 0):
            raise SystemExit("page test: the button press did not reach the camera")
        if screenshot:
            time.sleep(0.5)
            driver.save_screenshot(screenshot)
        check_button_names(driver)
        check_arrow_keys(driver, camera, web.Keys)
        # One camera has no grid to go back to.
        if driver.find_element(web.By.ID, "back").is_displayed():
            raise SystemExit("page test: the page of the only camera offers a way back")
        for size, all_visible, name in LAYOUTS:
            check_layout(driver, size, all_visible)
            if name:
                shoot(driver, name)
    finally:
        if driver is not None:
            driver.quit()
        if bridge is not None:
            stop_bridge(bridge)
        camera.stop()


def two_cameras(camsim, cli, work, web):
    """Two cameras, each with its own user and password: the grid at / shows both pictures, and
    a tile leads, the token kept, to that camera's page, whose buttons steer that camera."""
    token = "grid-test-token"
    files = {}
    for name, text in (("token", token), ("front.pass", "front-secret"),
                       ("back.pass", "back-secret")):
        files[name] = os.path.join(work, name)
        with open(os.open(files[name], os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(text + "\n")
    cameras = {name: Camera(camsim, work, name, "--user", f"{name}-user", "--password",
                            f"{name}-secret") for name in ("front", "back")}
    bridge = None
    driver = None
    try:
        serve = ["--token-file", files["token"]]
        for name, camera in cameras.items():
            wait_for_port(camera.port)
            serve += ["--camera", f"{name}=127.0.0.1:{camera.port}", "--user", f"{name}-user",
                      "--password-file", files[f"{name}.pass"]]
        bridge, http_port = start_bridge(cli, [], serve, work)
        driver = start_browser(web, os.path.join(work, "profile-grid"))
        viewport(driver, DESKTOP)
        driver.get(f"http://127.0.0.1:{http_port}/?token={token}")
        # Each tile: a link with a picture, and its text.
        tiles = """return [...document.querySelectorAll('a')].filter(a => a.querySelector('img'))
                       .map(a => [a.textContent, a.querySelector('img').naturalWidth]);"""

        def both_show(d):
            shown = d.execute_script(tiles)
            return len(shown) == 2 and all(width > 0 for _, width in shown)

        try:
            web.WebDriverWait(driver, 20).until(both_show)
        except web.TimeoutException:
            raise SystemExit(f"page test: the grid does not show two pictures: "
                             f"{driver.execute_script(tiles)}")
        shown = sorted(text for text, _ in driver.execute_script(tiles))
        if not (shown[0].startswith("back") and shown[1].startswith("front")):
            raise SystemExit(f"page test: the grid's tiles are named {shown}")
        shoot(driver, "serve-grid.png")

        driver.find_element(web.By.XPATH, "//a[img and contains(., 'back')]").click()
        web.WebDriverWait(driver, 20).until(
            lambda d: d.current_url.split("?")[0].endswith("/back/"))
        if f"token={token}" not in driver.current_url:
            raise SystemExit(f"page test: the tile led to {driver.current_url}, without the token")
        web.WebDriverWait(driver, 20).until(picture_shows)
        web.WebDriverWait(driver, 10).until(lambda d: "back" in d.title)
        driver.find_element(web.By.CSS_SELECTOR, "button[data-c='move/up']").click()
        if not wait_until(lambda: cameras["back"].moves(UP) > 0):
            raise SystemExit("page test: the button on the back camera's page did not reach it")
        if cameras["front"].lines("MoveCamera"):
            raise SystemExit("page test: the back camera's button moved the front camera")
        back = driver.find_element(web.By.ID, "back")
        if not back.is_displayed():
            raise SystemExit("page test: a camera's page offers no way back to the grid")
        back.click()
        web.WebDriverWait(driver, 10).until(
            lambda d: d.current_url == f"http://127.0.0.1:{http_port}/?token={token}")
        web.WebDriverWait(driver, 20).until(both_show)
    finally:
        if driver is not None:
            driver.quit()
        if bridge is not None:
            stop_bridge(bridge)
        for camera in cameras.values():
            camera.stop()


def main():
    camsim, cli = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    try:
        from selenium import webdriver
        from selenium.common.exceptions import TimeoutException
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        print("page test: skipped, python3-selenium is not installed")
        return SKIP
    if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
        print("page test: skipped, chromium and chromium-driver are not installed")
        return SKIP

    web = types.SimpleNamespace(webdriver=webdriver, Service=Service, By=By, Keys=Keys,
                                WebDriverWait=WebDriverWait, TimeoutException=TimeoutException)
    work = tempfile.mkdtemp(prefix="kestrel-page-")
    one_camera(camsim, cli, work, web, screenshot)
    print("page test: the picture shows, a button press and an arrow key reach the camera, "
          "and the page fits the screen")
    two_cameras(camsim, cli, work, web)
    print("page test: the grid shows two cameras and leads to each one's page")
    return 0


if __name__ == "__main__":
    sys.exit(main())
