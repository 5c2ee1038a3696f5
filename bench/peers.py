#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
"""The window against the viewers people would pick instead to watch the same camera.

The simulated camera sends busy 640x480 frames at 30 fps. The window shows them from the camera
itself (bench_e2e_window); GStreamer, mpv and ffplay show them from the HTTP bridge
(kestrel-cli serve), one after the other, each on the same Xvfb screen as the window. For each:
the frames it showed per second, its process's CPU time per shown frame (user and system, every
thread), and the time from starting it to its first frame on screen. The programs take turns, in
several rounds, so that a slow moment of the machine falls on one program's figure of one round,
not on all of them: the table gives the median of the rounds and the range of the CPU figure.
Prints a Markdown table.

  peers.py --bin build/default [--rounds N] [--seconds S] [--warmup S] [--grain N] [--port P]
"""

import argparse
import os
import statistics
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a process, all its threads, from the kernel's accounting."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wait_for_port(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


def frames_sent(bridge):
    """The bridge's count of frames written to viewers."""
    with urllib.request.urlopen(f"{bridge}/metrics", timeout=5) as reply:
        text = reply.read().decode()
    match = re.search(r"^kestrel_frames_sent_total(?:\{[^}]*\})? (\d+)", text, re.MULTILINE)
    return int(match.group(1)) if match else 0


def picture_on_screen(display):
    """Whether a camera picture shows anywhere on the screen: the busy scene varies, the empty
    screen and a window not yet drawn are one colour."""
    shot = subprocess.run(
        ["import", "-display", display, "-window", "root", "-resize", "64x48!",
         "-format", "%[fx:standard_deviation]", "info:"],
        capture_output=True, text=True, check=False)
    try:
        return float(shot.stdout.strip() or 0) > 0.05
    except ValueError:
        return False


class Drops:
    """The latest frame-drop count a viewer reported, read as it goes."""

    def __init__(self, stream, pattern):
        self.value = 0
        self._pattern = re.compile(pattern)
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        buffer = ""
        while True:
            chunk = stream.read(256)
            if not chunk:
                return
            buffer = (buffer + chunk)[-4096:]
            found = self._pattern.findall(buffer)
            if found:
                self.value = int(found[-1])


def mpv_drops(ipc):
    """Frames mpv dropped, from its IPC socket: those its decoder and its output left out."""
    total = 0
    for name in ("frame-drop-count", "decoder-frame-drop-count"):
        with socket.socket(socket.AF_UNIX) as client:
            client.settimeout(2)
            try:
                client.connect(ipc)
                client.sendall(('{"command": ["get_property", "%s"]}\n' % name).encode())
                reply = client.recv(4096).decode()
            except OSError:
                continue
        match = re.search(r'"data":(\d+)', reply)
        total += int(match.group(1)) if match else 0
    return total


def measure_peer(name, command, env, display, bridge, args, drops_of):
    """Starts a viewer, waits for its first frame on screen, then measures it."""
    started = time.monotonic()
    viewer = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, errors="replace")
    drops = Drops(viewer.stderr, drops_of) if drops_of else None
    first = None
    while time.monotonic() - started < 20 and viewer.poll() is None:
        if picture_on_screen(display):
            first = (time.monotonic() - started) * 1000
            break
        time.sleep(0.02)
    time.sleep(args.warmup)
    cpu_from = cpu_seconds(viewer.pid)
    sent_from = frames_sent(bridge)
    dropped_from = drops.value if drops else 0
    measure_from = time.monotonic()
    time.sleep(args.seconds)
    elapsed = time.monotonic() - measure_from
    cpu = cpu_seconds(viewer.pid) - cpu_from
    sent = frames_sent(bridge) - sent_from
    dropped = (drops.value if drops else 0) - dropped_from
    extra = mpv_drops(env["KESTREL_MPV_IPC"]) if name == "mpv" else 0
    viewer.terminate()
    try:
        viewer.wait(5)
    except subprocess.TimeoutExpired:
        viewer.kill()
    shown = max(sent - dropped - extra, 0)
    return {
        "fps": shown / elapsed,
        "cpu_ms": 1000 * cpu / shown if shown else float("nan"),
        "cpu_pct": 100 * cpu / elapsed,
        "first": first,
        "dropped": dropped + extra,
    }


def measure_window(args, env, port):
    """The window itself, on the same screen, from the camera."""
    window_env = dict(env, QT_QPA_PLATFORM="xcb")
    ran = subprocess.run(
        [f"{args.bin}/bench/bench_e2e_window", "--camsim", f"{args.bin}/tools/camsim/kestrel-camsim",
         "--size", "640x480", "--fps", "30", "--grain", str(args.grain),
         # Grown by as much as the picture box must grow to show the whole picture, as the
         # others do: at its first size the window shows a third of it, and copies only that.
         "--window", "778x602", "--seconds",
         str(args.seconds), "--warmup", str(args.warmup), "--port", str(port), "--markdown"],
        env=window_env, capture_output=True, text=True, check=True)
    cells = [cell.strip() for cell in ran.stdout.strip().strip("|").split("|")]
    first = re.search(r"first frame (\d+) ms", ran.stderr)
    return {
        "fps": float(cells[2]),
        "cpu_ms": float(cells[9]),
        "bare_ms": float(cells[10]),
        "cpu_pct": float(cells[12]),
        "first": float(first.group(1)) if first else None,
        "dropped": 0,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--warmup", type=float, default=2)
    parser.add_argument("--grain", type=int, default=11)
    parser.add_argument("--port", type=int, default=17800)
    args = parser.parse_args()
    for tool in ("Xvfb", "gst-launch-1.0", "mpv", "ffplay", "import"):
        if shutil.which(tool) is None:
            sys.exit(f"peers.py: {tool} is not installed (bash scripts/deps.sh run test bench)")

    work = tempfile.mkdtemp(prefix="kestrel-peers-")
    display = ":%d" % (90 + os.getpid() % 9)
    processes = []
    try:
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten",
                                 "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
                break
            time.sleep(0.05)
        env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=work,
                   KESTREL_MPV_IPC=f"{work}/mpv.sock")
        env.pop("QT_QPA_PLATFORM", None)

        window_name = "Kestrel window (Qt, from the camera)"
        camera_port, bridge_port = args.port + 1, args.port + 2
        camera = subprocess.Popen(
            [f"{args.bin}/tools/camsim/kestrel-camsim", "--port", str(camera_port), "--size",
             "640x480", "--fps", "30", "--grain", str(args.grain)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(camera)
        if not wait_for_port(camera_port):
            sys.exit("peers.py: the simulated camera did not start")
        bridge_process = subprocess.Popen(
            [f"{args.bin}/tools/cli/kestrel-cli", "--address", "127.0.0.1", "--port",
             str(camera_port), "serve", "--listen", f"127.0.0.1:{bridge_port}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(bridge_process)
        if not wait_for_port(bridge_port):
            sys.exit("peers.py: the bridge did not start")
        bridge = f"http://127.0.0.1:{bridge_port}"
        url = f"{bridge}/stream.mjpg"

        peers = [
            ("GStreamer (jpegdec, videoconvert, ximagesink)",
             ["gst-launch-1.0", "-q", "souphttpsrc", f"location={url}", "is-live=true", "!",
              "multipartdemux", "!", "jpegdec", "!", "videoconvert", "!", "ximagesink",
              "sync=false"], None),
            ("mpv (--vo=x11, --profile=low-latency --untimed)",
             ["mpv", "--no-config", "--really-quiet", "--vo=x11", "--profile=low-latency",
              "--untimed", f"--input-ipc-server={env['KESTREL_MPV_IPC']}", url], None),
            ("ffplay (SDL)",
             ["ffplay", "-loglevel", "error", "-stats", "-fflags", "nobuffer", url],
             r"fd=\s*(\d+)"),
        ]
        rounds = {window_name: []}
        rounds.update({name: [] for name, _, _ in peers})
        for _ in range(args.rounds):
            # The window reads a camera of its own, on the port below the bridge's camera.
            rounds[window_name].append(measure_window(args, env, args.port))
            for name, command, drops_of in peers:
                key = "mpv" if name.startswith("mpv") else name
                rounds[name].append(
                    measure_peer(key, command, env, display, bridge, args, drops_of))
                time.sleep(0.5)
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)

    def median(runs, key):
        values = [run[key] for run in runs if run[key] is not None]
        return statistics.median(values) if values else None

    print("| viewer | shown fps | CPU ms per shown frame | range over the rounds | CPU % of a core "
          "| frames dropped | start to first frame ms |")
    print("|---|---|---|---|---|---|---|")
    for name, runs in rounds.items():
        first = median(runs, "first")
        cpu = [run["cpu_ms"] for run in runs]
        print("| %s | %.1f | %.2f | %.2f–%.2f | %.1f | %d | %s |" % (
            name, median(runs, "fps"), median(runs, "cpu_ms"), min(cpu), max(cpu),
            median(runs, "cpu_pct"), sum(run["dropped"] for run in runs),
            "%.0f" % first if first is not None else "—"))
    print("| bare libjpeg (decode only, the window's frames) | — | %.2f | — | — | — | — |"
          % median(rounds[window_name], "bare_ms"))


if __name__ == "__main__":
    main()
