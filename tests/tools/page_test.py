#!/usr/bin/env python3
"""The bridge's page in headless Chromium, driven over WebDriver: the live picture shows, and a
button press reaches the camera. Skips (exit 77) where Chromium or Selenium is not installed.

    python3 tests/tools/page_test.py CAMSIM CLI [SCREENSHOT]
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise SystemExit(f"page test: nothing listens on port {port}")


def main():
    camsim, cli = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    try:
        from selenium import webdriver
        from selenium.webdriver.common.by import By
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        print("page test: skipped, python3-selenium is not installed")
        return SKIP
    if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
        print("page test: skipped, chromium and chromium-driver are not installed")
        return SKIP

    work = tempfile.mkdtemp(prefix="kestrel-page-")
    camera_port, http_port = free_port(), free_port()
    camera_log = open(os.path.join(work, "camera.log"), "w")
    camera = subprocess.Popen([camsim, "--port", str(camera_port), "--verbose"],
                              stderr=camera_log)
    bridge = None
    driver = None
    try:
        wait_for_port(camera_port)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
        bridge = subprocess.Popen([cli, "--address", "127.0.0.1", "--port", str(camera_port),
                                   "serve", "--listen", f"127.0.0.1:{http_port}"], env=env,
                                  stderr=subprocess.DEVNULL)
        wait_for_port(http_port)

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={os.path.join(work, 'profile')}",
                     "--window-size=420,860"):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.get(f"http://127.0.0.1:{http_port}/")
        # The picture shows: the stream's first frame has been decoded.
        WebDriverWait(driver, 20).until(lambda d: d.execute_script(
            "return document.getElementById('live').naturalWidth > 0;"))
        width = driver.execute_script("return document.getElementById('live').naturalWidth;")
        if width != 320:
            raise SystemExit(f"page test: the picture is {width} pixels wide, not 320")
        driver.find_element(By.CSS_SELECTOR, "button[data-c='move/left']").click()
        deadline = time.monotonic() + 10
        moved = False
        while time.monotonic() < deadline and not moved:
            camera_log.flush()
            with open(os.path.join(work, "camera.log")) as log:
                moved = any("MoveCamera" in line and "direction 4" in line for line in log)
            time.sleep(0.1)
        if not moved:
            raise SystemExit("page test: the button press did not reach the camera")
        if screenshot:
            time.sleep(0.5)
            driver.save_screenshot(screenshot)
        print("page test: the picture shows and a button press reaches the camera")
        return 0
    finally:
        if driver is not None:
            driver.quit()
        for process in (bridge, camera):
            if process is not None:
                process.terminate() if process is camera else process.send_signal(2)
                process.wait(timeout=10)
        camera_log.close()


if __name__ == "__main__":
    sys.exit(main())
