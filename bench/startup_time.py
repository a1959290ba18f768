#!/usr/bin/python3
"""Start-up time of veilnote: from the start of the process to its first mapped window.

    bench/startup_time.py [--program build/veilnote] [--runs 20] [--wm]

Starts its own Xvfb (and, with --wm, openbox), then starts the program again and again and
waits for the MapNotify of its window on the root window (the window itself without a window
manager, openbox's frame round it with one). Each run ends the program it started by its pid.
Prints the median, the fastest and the slowest run. Uses Debian's Xvfb, openbox and python3-xlib.
"""

import argparse
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from Xlib import X
from Xlib import display as xdisplay

GOAL_S = 0.06


def start_x(env):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with open(read_end, "rb", buffering=0) as pipe:
        while not number.endswith(b"\n"):
            if not select.select([pipe], [], [], 10)[0]:
                sys.exit("the X server gave no display")
            piece = pipe.read(16)
            if not piece:
                sys.exit("the X server ended")
            number += piece
    env["DISPLAY"] = f":{number.decode().strip()}"
    return xvfb


def wait_for_map(disp, deadline):
    """The time of the first MapNotify of a window that is not override-redirect."""
    while time.monotonic() < deadline:
        while disp.pending_events():
            event = disp.next_event()
            if event.type == X.MapNotify and not event.override:
                return time.perf_counter()
        select.select([disp.fileno()], [], [], max(0.0, deadline - time.monotonic()))
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/veilnote")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--wm", action="store_true", help="run under openbox")
    args = parser.parse_args()

    tmp = Path(tempfile.mkdtemp(prefix="veilnote-startup."))
    runtime = tmp / "runtime"
    runtime.mkdir(mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if k not in ("QT_IM_MODULE", "XMODIFIERS", "DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=str(tmp), XDG_RUNTIME_DIR=str(runtime), QT_QPA_PLATFORM="xcb")
    helpers = [start_x(env)]
    try:
        disp = xdisplay.Display(env["DISPLAY"])
        root = disp.screen().root
        if args.wm:
            helpers.append(subprocess.Popen(
                ["openbox", "--sm-disable"], env=env | {"XDG_CONFIG_HOME": str(tmp / "ob")},
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(1.0)  # openbox takes the root window and maps nothing of its own
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        disp.sync()
        while disp.pending_events():
            disp.next_event()

        times = []
        for _ in range(args.runs):
            start = time.perf_counter()
            program = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            mapped = wait_for_map(disp, time.monotonic() + 10)
            program.kill()
            program.wait()
            if mapped is None:
                sys.exit("the program mapped no window within 10 s")
            times.append(mapped - start)
            # Let the server forget the window before the next run.
            disp.sync()
            time.sleep(0.2)
            while disp.pending_events():
                disp.next_event()
        median = statistics.median(times)
        print(f"start-up to the first mapped window{' under openbox' if args.wm else ''}, "
              f"{len(times)} runs: median {median * 1000:.1f} ms, fastest "
              f"{min(times) * 1000:.1f} ms, slowest {max(times) * 1000:.1f} ms "
              f"(goal about {GOAL_S * 1000:.0f} ms, ratio {median / GOAL_S:.2f})")
    finally:
        for helper in reversed(helpers):
            helper.terminate()
            helper.wait()


if __name__ == "__main__":
    main()
