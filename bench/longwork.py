#!/usr/bin/python3 -B
"""longwork.py - long commands in the real window, the way a user sees them.

Drives build/veilnote on its own Xvfb and openbox through the end-to-end helpers
(tests/e2e/veilnote_e2e.py) and, while a command works, sends the window a _NET_WM_PING every
100 ms from a connection of its own. Needs what the end-to-end tests need (xvfb, openbox,
xdotool, xclip, python3-xlib, python3-pytest); run it with /usr/bin/python3, pinned with taskset.

  longwork.py work FILE --dir DIR [--rounds 3]
      Per round, in a fresh session: Open Unencrypted of FILE, Save Unencrypted of it to a new
      file in DIR and the encrypted save of it to another; for each, the time from the Return
      that closes the last dialog to the end of the command, the longest gap between two ping
      answers and the slowest ping in that time, and how much of the last dialog's place still
      shows the dialog 0.3 s after it went (a share of its pixels). A "z" typed during each
      command must not be in the text afterwards.
  longwork.py opens FILE [--rounds 3]
      The open alone, the same figures, a fresh session a round.
  longwork.py saves --plain FILE [--enc FILE] --dir DIR [--rounds 5]
      Save Unencrypted of the plain FILE against `dd bs=1M conv=fsync` of as many bytes into
      DIR, and (with --enc) the encrypted save of the enc FILE's text against the plain save of
      the plain FILE, round by round.
  longwork.py copy FILE [--rounds 3] [--kwrite] [--mode copy|cut|primary]
      Ctrl+A then Ctrl+C (cut: Shift+Del, undone after; primary: Ctrl+A alone, the primary
      selection read): the time from the keys to the answer of a ping sent after them, and
      until `xclip -o` has the first byte and the whole text; --kwrite: the same in KWrite
      (the file given on its command line), alternated with Veilnote; --transfer LF_FILE: the
      X transfer of the same text from xclip as the owner, for reference. Pings go every
      100 ms meanwhile: the longest gap between their answers until the whole text is read.
  longwork.py paste FILE [--rounds 5]
      Ctrl+V (sent through XTEST) of the file's text (xclip owns the clipboard) into an empty
      document, until a ping sent after the key is answered, against `xclip -o` of the same
      text, alternated.
  longwork.py longline FILE --shot OUT.png
      Opens FILE, presses End, types "Q" and saves a picture of the window.

The end of a command is the moment the count of the program's own threads (named as the program;
the toolkit names its own) is back to what it was before it and stays so for 0.5 s: every long
step runs on threads of its own that end with it.
"""

import argparse
import contextlib
import os
import select
import shutil
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
os.environ.setdefault("VEILNOTE", str(HERE.parent / "build" / "veilnote"))
os.environ.setdefault("E2E_TIMEOUT", "120")

from Xlib import X, XK  # noqa: E402
from Xlib import display as xdisplay  # noqa: E402
from Xlib.ext import xtest  # noqa: E402
from Xlib.protocol import event as xevent  # noqa: E402

import veilnote_e2e as e2e  # noqa: E402

now = time.monotonic


class Pinger:
    """Sends _NET_WM_PING to a window every `every` seconds from a thread and connection of its
    own, and keeps when each was sent and answered."""

    def __init__(self, display_name: str, window: int, every: float = 0.1) -> None:
        self.d = xdisplay.Display(display_name)
        self.d.screen().root.change_attributes(
            event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
        self.protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.ping_atom = self.d.intern_atom("_NET_WM_PING")
        self.target = self.d.create_resource_object("window", window)
        self.window = window
        self.every = every
        self.sent: dict[int, float] = {}
        self.answered: dict[int, float] = {}
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self) -> None:
        seq = 0x5EED0000
        next_send = now()
        while not self.stop:
            t = now()
            if t >= next_send:
                seq += 1
                self.target.send_event(xevent.ClientMessage(
                    window=self.target, client_type=self.protocols,
                    data=(32, [self.ping_atom, seq, self.window, 0, 0])))
                self.d.flush()
                self.sent[seq] = now()
                next_send += self.every
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == X.ClientMessage and e.client_type == self.protocols \
                        and e.data[1][0] == self.ping_atom and e.data[1][1] in self.sent:
                    self.answered.setdefault(e.data[1][1], now())
            select.select([self.d.fileno()], [], [], max(0.0, min(0.005, next_send - now())))

    def close(self) -> None:
        self.stop = True
        self.thread.join()
        self.d.close()

    def figures(self, start: float, end: float) -> tuple[float, float]:
        """The longest gap between two answers over [start, end] (counted from start and to
        end), and the slowest ping sent in that time."""
        answers = sorted(self.answered.values())
        inside = [start] + [t for t in answers if start < t < end] + [end]
        after = [t for t in answers if t >= end]
        if after:
            inside[-1] = after[0]
        gap = max(b - a for a, b in zip(inside, inside[1:]))
        slowest = 0.0
        for seq, t in self.sent.items():
            if start <= t <= end:
                slowest = max(slowest, self.answered.get(seq, now()) - t)
        return gap, slowest


def threads(pid: int) -> int:
    """The threads of the program that carry its own name: the main thread and those the
    program starts itself, the long step of a command (veilnote-step) and the threads that it
    starts (the toolkit names its own threads, whose pools come and go)."""
    name = open(f"/proc/{pid}/comm").read().strip()
    n = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                n += f.read().strip() in (name, e2e.LONG_STEP_THREAD)
        except OSError:
            pass
    return n


def vm_kb(pid: int, field: str) -> int:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def alike(a: e2e.Image, b: e2e.Image) -> float:
    """The share of pixels that two pictures of one size have alike (compared 4 rows at a
    time, then pixel by pixel where a run differs)."""
    same = 0
    row = a.width * 3
    for y in range(a.height):
        ra, rb = a.rgb[y * row:(y + 1) * row], b.rgb[y * row:(y + 1) * row]
        if ra == rb:
            same += a.width
            continue
        step = 48  # 16 pixels
        for x in range(0, row, step):
            ca, cb = ra[x:x + step], rb[x:x + step]
            if ca == cb:
                same += len(ca) // 3
            else:
                same += sum(ca[i:i + 3] == cb[i:i + 3] for i in range(0, len(ca), 3))
    return same / (a.width * a.height)


class ThreadWatch:
    """Watches the program's thread count from a thread of its own, every millisecond: the
    command has ended when the count is back at its base after having risen above it."""

    def __init__(self, pid: int, base: int, target: Path | None = None) -> None:
        self.pid, self.base, self.target = pid, base, target
        self.file_seen = None
        self.peak = base
        self.rose = None
        self.fell = None
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self) -> None:
        while not self.stop:
            n = threads(self.pid)
            self.peak = max(self.peak, n)
            if n > self.base:
                if self.rose is None:
                    self.rose = now()
                self.fell = None
            elif self.rose is not None and self.fell is None:
                self.fell = now()
            if self.target is not None and self.file_seen is None and self.target.exists():
                self.file_seen = now()
            time.sleep(0.001)

    def busy(self) -> bool:
        return self.rose is not None and self.fell is None

    def wait_end(self, quiet: float = 0.5, timeout: float = 300) -> float:
        """The last time the count came back to its base, once it has stayed there for quiet
        seconds (a command may run several steps on threads, one after the other)."""
        start = now()
        while now() - start < timeout:
            if self.fell is not None and now() - self.fell >= quiet:
                break
            if self.rose is None and now() - start > 5:
                break  # no thread of its own, or one too short to be seen
            time.sleep(0.002)
        self.stop = True
        self.thread.join()
        return self.fell if self.fell is not None else now()


def crop(picture: e2e.Image, place) -> e2e.Image:
    row = picture.width * 3
    rgb = b"".join(picture.rgb[y * row + place.x * 3:y * row + (place.x + place.width) * 3]
                   for y in range(place.y, place.y + place.height))
    return e2e.Image(place.width, place.height, rgb)


def still_shown(dialog: e2e.Image, after: e2e.Image, under: e2e.Image | None) -> float:
    """Of the pixels where the dialog differs from what was under it, the share that still
    shows the dialog's colour."""
    if under is None:
        return alike(after, dialog)
    differ = same = 0
    d, a, u = dialog.rgb, after.rgb, under.rgb
    for i in range(0, len(d), 3):
        dp = d[i:i + 3]
        if dp != u[i:i + 3]:
            differ += 1
            if a[i:i + 3] == dp:
                same += 1
    return same / differ if differ else 0.0


class Run:
    """One session of the program with what the measurements need."""

    def __init__(self, name: str) -> None:
        self.s = e2e.Session(name)
        self.s.begin()
        self.s.start_veilnote()
        self.pid = self.s.app.pid
        self.s.wait_idle()
        self.base_threads = threads(self.pid)

    def close(self) -> None:
        self.s.close(show_logs=False)

    def settle(self) -> None:
        """Waits until the thread count is back at its base and the program answers."""
        while threads(self.pid) > self.base_threads:
            time.sleep(0.002)
        self.s.wait_idle()

    def timed_command(self, press_last, dialog: int | None, window_before: e2e.Image | None,
                      typed: str = "z", target: Path | None = None) -> dict:
        """Sends the last key of a command (press_last), with pings going; gives the time to
        the end, the ping figures and the share of the dialog's place that still shows the
        dialog 0.3 s after it went (of the pixels where the dialog differs from the window
        before it opened)."""
        s = self.s
        place = s.window_geometry(dialog) if dialog else None
        shown = s.pixels(place.x, place.y, place.width, place.height, e2e.SCREEN) if place else None
        pinger = Pinger(s.env["DISPLAY"], s.main_window)
        watch = ThreadWatch(self.pid, self.base_threads, target)
        time.sleep(0.25)
        hwm0 = vm_kb(self.pid, "VmHWM")
        t0 = now()
        press_last()
        t_key = now()
        left = t_gone = working_at_grab = during = None
        if dialog:
            while dialog in s.app_windows():
                time.sleep(0.005)
            t_gone = now()
            if typed:
                during = watch.busy()
                s.key(typed)
                during = during and watch.busy()
            time.sleep(max(0.0, t_gone + 0.3 - now()))
            after = s.pixels(place.x, place.y, place.width, place.height, e2e.SCREEN)
            working_at_grab = watch.busy()
            under = crop(window_before, place) if window_before else None
            left = still_shown(shown, after, under)
        t_threads = watch.wait_end()
        # The event loop has run after the work: the text is in place and painted.
        sent = now()
        with contextlib.closing(s.ping()) as ping:
            while not ping.answered():
                ping.wait(0.05)
        t_end = now()
        time.sleep(0.15)
        pinger.close()
        gap, slowest = pinger.figures(t_key, t_threads)
        return {"time": t_threads - t0, "to_ping": t_end - t0, "ping_after": t_end - sent,
                "gap": gap, "slowest": slowest, "left": left,
                "gone": (t_gone - t_key) if t_gone else None,
                "hwm_growth_kb": vm_kb(self.pid, "VmHWM") - hwm0,
                "threads": watch.peak - self.base_threads, "typed_during": during,
                "working_at_grab": working_at_grab,
                "file": (watch.file_seen - t0) if watch.file_seen else None}

    def open_plain(self, path: Path, typed: str = "z") -> dict:
        s = self.s
        before = s.pixels(window=e2e.SCREEN)
        s.file_item("OpenUn")
        dialog = s.wait_dialog("Open")
        s.type_text(str(path))
        s.wait_idle(dialog)
        return self.timed_command(lambda: s.key("Return"), dialog, before, typed)

    def save_plain(self, path: Path, typed: str = "z") -> dict:
        s = self.s
        before = s.pixels(window=e2e.SCREEN)
        s.file_item("SaveUn")
        dialog = s.wait_dialog("Save As")
        s.type_text(str(path))
        s.wait_idle(dialog)
        r = self.timed_command(lambda: s.key("Return"), dialog, before, typed, target=path)
        s.wait_back()
        return r

    def save_encrypted(self, path: Path, typed: str = "z") -> dict:
        s = self.s
        before = s.pixels(window=e2e.SCREEN)
        s.key("ctrl+s")
        s.wait_dialog("Save As")
        s.file_dialog_choose(path)
        box = s.enter_new_password("pw")
        s.wait_idle(box)
        r = self.timed_command(lambda: s.key("Return"), box, before, typed, target=path)
        s.wait_dialog()
        done = s.title(s.dialog)
        s.key("Return")
        s.wait_back()
        r["box"] = done
        return r

    def first_characters(self) -> bytes | None:
        s = self.s
        s.key("ctrl+Home", "shift+Right", "shift+Right", "shift+Right", "shift+Right", "ctrl+c",
              "ctrl+Home")
        time.sleep(0.3)
        return s.clipboard()


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def show(name: str, rows: list[dict], keys=("time", "gap", "slowest", "left")) -> None:
    print(f"{name}:", flush=True)
    for k in keys:
        vals = [r.get(k) for r in rows]
        if all(v is None for v in vals):
            continue
        print(f"  {k:14s} median {median(vals):8.3f}   rounds "
              + " ".join("-" if v is None else f"{v:.3f}" for v in vals), flush=True)


def cmd_work(a) -> None:
    path = Path(a.file).resolve()
    out = Path(a.dir)
    out.mkdir(parents=True, exist_ok=True)
    with open(path, "rb") as f:
        first = f.read(4)
    rows = {"open": [], "plain save": [], "encrypted save": []}
    for r in range(a.rounds):
        run = Run(f"work{r}")
        try:
            rows["open"].append(run.open_plain(path))
            run.settle()
            starts = [run.first_characters()]
            plain = out / f"plain-{os.getpid()}-{r}.txt"
            rows["plain save"].append(run.save_plain(plain))
            size = plain.stat().st_size
            plain.unlink()
            starts.append(run.first_characters())
            enc = out / f"enc-{os.getpid()}-{r}.vn"
            rows["encrypted save"].append(run.save_encrypted(enc))
            enc_size = enc.stat().st_size
            enc.unlink()
            starts.append(run.first_characters())
            got = b" / ".join(x or b"?" for x in starts)
            print(f"round {r + 1}: " + "; ".join(
                f"{k} {v[-1]['time']:.2f} s, gap {v[-1]['gap']:.3f} s, left {v[-1]['left']:.2f}"
                for k, v in rows.items())
                + f"; plain file {size:,} B, encrypted {enc_size:,} B, box {rows['encrypted save'][-1]['box']!r},"
                f" the text starts after the open / the plain save / the encrypted save {got!r}"
                f" (the file {first!r})", flush=True)
        finally:
            run.close()
    for k, v in rows.items():
        show(k, v, ("time", "file", "to_ping", "gap", "slowest", "left", "gone", "hwm_growth_kb",
                    "threads"))
        print(f"  a key typed while it worked: {[r['typed_during'] for r in v]}; still working"
              f" when the dialog's place was taken: {[r['working_at_grab'] for r in v]}")


def cmd_opens(a) -> None:
    path = Path(a.file).resolve()
    rows = []
    for r in range(a.rounds):
        run = Run(f"opens{r}")
        try:
            rows.append(run.open_plain(path))
            run.settle()
            rows[-1]["start"] = run.first_characters()
            print(f"round {r + 1}: open {rows[-1]['time']:.2f} s, gap {rows[-1]['gap']:.3f} s,"
                  f" slowest ping {rows[-1]['slowest']:.3f} s, left {rows[-1]['left']:.2f},"
                  f" the text starts {rows[-1]['start']!r}", flush=True)
        finally:
            run.close()
    show("open", rows, ("time", "gap", "slowest", "left", "gone", "hwm_growth_kb", "threads"))
    print(f"  a key typed while it worked: {[r['typed_during'] for r in rows]}; still working"
          f" when the dialog's place was taken: {[r['working_at_grab'] for r in rows]}")


def dd(path: Path, size: int) -> float:
    t0 = now()
    subprocess.run(["dd", "if=/dev/zero", f"of={path}", "bs=1M", f"count={size}",
                    "iflag=count_bytes", "conv=fsync"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = now() - t0
    path.unlink()
    return t


def cmd_saves(a) -> None:
    out = Path(a.dir)
    out.mkdir(parents=True, exist_ok=True)
    plain_src = Path(a.plain).resolve()
    size = plain_src.stat().st_size
    runs = {"plain": Run("saves-plain")}
    if a.enc:
        runs["enc"] = Run("saves-enc")
    try:
        runs["plain"].open_plain(plain_src, typed="")
        runs["plain"].settle()
        if a.enc:
            runs["enc"].open_plain(Path(a.enc).resolve(), typed="")
            runs["enc"].settle()
        rows = []
        for r in range(a.rounds):
            row = {}
            target = out / f"save-{os.getpid()}-{r}.txt"
            order = ["dd", "plain", "enc"] if r % 2 == 0 else ["enc", "plain", "dd"]
            for what in order:
                if what == "dd":
                    row["dd"] = dd(out / f"dd-{os.getpid()}-{r}", size)
                elif what == "plain":
                    got = runs["plain"].save_plain(target, typed="")
                    row["plain"] = max(got["time"], got["file"] or 0)
                    if target.stat().st_size != size:
                        print(f"the plain save wrote {target.stat().st_size:,} bytes of {size:,}")
                    target.unlink()
                elif a.enc:
                    enc = out / f"save-{os.getpid()}-{r}.vn"
                    got = runs["enc"].save_encrypted(enc, typed="")
                    row["enc"] = max(got["time"], got["file"] or 0)
                    enc.unlink()
            row["plain/dd"] = row["plain"] / row["dd"]
            if a.enc:
                row["enc/plain"] = row["enc"] / row["plain"]
            rows.append(row)
            print(f"round {r + 1}: " + ", ".join(f"{k} {v:.3f}" for k, v in row.items()), flush=True)
        for k in rows[0]:
            vals = [row[k] for row in rows]
            print(f"  {k:10s} median {median(vals):.3f} (min {min(vals):.3f}, max {max(vals):.3f})")
    finally:
        for run in runs.values():
            run.close()


def read_clipboard(env: dict, t0: float, selection: str = "clipboard") -> tuple[float, float, int]:
    """Reads a selection with xclip -o; gives when the first byte and the last came (from t0)
    and how many bytes."""
    p = subprocess.Popen(["xclip", "-o", "-selection", selection], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    first = None
    n = 0
    while True:
        chunk = p.stdout.read1(1 << 20)
        if not chunk:
            break
        if first is None:
            first = now() - t0
        n += len(chunk)
    p.wait()
    return first or (now() - t0), now() - t0, n


def own_selection(session: e2e.Session, selection: str, data: bytes) -> None:
    """Makes xclip own the selection with a short text, and waits until it is readable."""
    source = session.tmp / f"own-{selection}"
    source.write_bytes(data)
    session.spawn(f"xclip-{selection}", ["xclip", "-quiet", "-selection", selection, "-i",
                                         str(source)])
    session.wait_until(f"xclip to own {selection}", lambda: subprocess.run(
        ["xclip", "-o", "-selection", selection], env=session.env, capture_output=True,
        timeout=5).stdout == data)


# The keys of each way of handing the whole text to another program, the selection it goes to,
# and the keys that put the text back afterwards.
MODES = {
    "copy": (("ctrl+a", "ctrl+c"), "clipboard", ()),
    "cut": (("ctrl+a", "shift+Delete"), "clipboard", ("ctrl+z",)),
    "primary": (("ctrl+a",), "primary", ()),
}


def copy_in(session: e2e.Session, window: int, mode: str = "copy") -> dict:
    """Ctrl+A Ctrl+C (or another mode's keys) after another program has taken the selection
    with a short text; times the answer of a ping sent after the keys, and `xclip -o` tried
    again and again from the keys on until it gives the whole text: when its first byte and
    its last came."""
    keys, selection, undo = MODES[mode]
    own_selection(session, selection, b"before the copy")
    pinger = Pinger(session.env["DISPLAY"], window)
    time.sleep(0.25)
    session.key(*keys)
    t0 = now()
    with contextlib.closing(session.ping(window)) as ping:
        while not ping.answered():
            ping.wait(0.05)
    t_ping = now() - t0
    tries = 0
    while True:
        tries += 1
        first, last, n = read_clipboard(session.env, t0, selection)
        if n > 1000 or now() - t0 > 120:
            break
        time.sleep(0.01)
    t_whole = t0 + last
    time.sleep(0.15)
    pinger.close()
    gap, slowest = pinger.figures(t0, t_whole)
    if undo:
        session.key(*undo)
        session.wait_idle(window, timeout=120)
    return {"ping": t_ping, "first": first, "whole": last, "bytes": n, "tries": tries,
            "gap": gap, "slowest": slowest}


def kwrite_session(path: Path):
    s = e2e.Session("kwrite")
    s.begin()
    # What KWrite leaves running is ended with the Veilnote session at the end: a session's
    # clean-up ends every process below this one that it did not start itself.
    s._end_strays = lambda: None
    app = s.spawn("kwrite", ["kwrite", str(path)])
    s.app = app
    name = path.name

    def titled():
        return next((w for w in s.app_windows() if name in (s.title(w) or "")), 0)

    win = s.wait_until("KWrite's window", titled, timeout=120)
    s.main_window = win
    s.wait_active(win)
    # Wait until it has loaded: its CPU time stops rising.
    quiet_since, last = now(), -1
    while now() - quiet_since < 1.0:
        f = open(f"/proc/{app.pid}/stat").read().rsplit(")", 1)[1].split()
        ticks = int(f[11]) + int(f[12])
        if ticks != last:
            last, quiet_since = ticks, now()
        time.sleep(0.05)
    return s, win


def cmd_copy(a) -> None:
    path = Path(a.file).resolve()
    rows = {"veilnote": [], "kwrite": [], "xclip owner": []}
    run = Run("copy")
    try:
        run.open_plain(path, typed="")
        run.settle()
        for r in range(a.rounds):
            order = ["veilnote", "kwrite"] if r % 2 == 0 else ["kwrite", "veilnote"]
            for what in order:
                if what == "veilnote":
                    run.s.key("ctrl+End")  # a fresh selection each round
                    run.s.wait_idle()
                    rows["veilnote"].append(copy_in(run.s, run.s.main_window, a.mode))
                    run.s.key("ctrl+End")
                    run.s.wait_idle()
                elif a.kwrite:
                    ks, win = kwrite_session(path)
                    try:
                        if r == 0:
                            ks.screenshot("kwrite-loaded", e2e.SCREEN)
                            shutil.copy(ks.out / "kwrite-loaded.png", "/tmp/measure/kwrite-loaded.png")
                        rows["kwrite"].append(copy_in(ks, win, a.mode))
                    finally:
                        ks.close(show_logs=False)
            # The X transfer alone: xclip owns the same text (LF line ends).
            if r == 0 and a.transfer:
                lf = Path(a.transfer)
                run.s.spawn("xclip-own", ["xclip", "-quiet", "-selection", "clipboard", "-i", str(lf)])
                time.sleep(1.0)
                first, last, n = read_clipboard(run.s.env, now())
                rows["xclip owner"].append({"first": first, "whole": last, "bytes": n})
            print(f"round {r + 1}: " + "; ".join(
                f"{k} " + ", ".join(f"{kk} {vv:.3f}" if isinstance(vv, float) else f"{kk} {vv:,}"
                                    for kk, vv in v[-1].items())
                for k, v in rows.items() if v), flush=True)
    finally:
        run.close()
    for k, v in rows.items():
        if v:
            show(k, v, ("ping", "first", "whole", "tries", "gap", "slowest"))


def xtest_chord(session: e2e.Session, *names: str) -> None:
    """Presses and releases the keys (X keysym names) at once through XTEST, from this
    process, so that the clock starts with the key and not with a tool's start."""
    d = session.display
    codes = [d.keysym_to_keycode(XK.string_to_keysym(n)) for n in names]
    for c in codes:
        xtest.fake_input(d, X.KeyPress, c)
    for c in reversed(codes):
        xtest.fake_input(d, X.KeyRelease, c)
    d.sync()


def cmd_paste(a) -> None:
    path = Path(a.file).resolve()
    run = Run("paste")
    s = run.s
    rows = []
    try:
        s.spawn("xclip-own", ["xclip", "-quiet", "-selection", "clipboard", "-i", str(path)])
        time.sleep(1.0)
        for r in range(a.rounds):
            row = {}
            order = ["xclip", "paste"] if r % 2 == 0 else ["paste", "xclip"]
            for what in order:
                if what == "xclip":
                    _, row["xclip -o"], row["bytes"] = read_clipboard(s.env, now())
                else:
                    s.key("ctrl+n")
                    s.wait_idle()
                    t0 = now()
                    xtest_chord(s, "Control_L", "v")
                    t_sent = now()
                    with contextlib.closing(s.ping()) as ping:
                        while not ping.answered():
                            ping.wait(0.05)
                    row["paste"] = now() - t0
                    # From the keys' arrival in the server on.
                    row["after keys"] = now() - t_sent
            row["ratio"] = row["paste"] / row["xclip -o"]
            row["ratio after keys"] = row["after keys"] / row["xclip -o"]
            rows.append(row)
            print(f"round {r + 1}: paste {row['paste']:.3f} s, xclip -o {row['xclip -o']:.3f} s "
                  f"({row['bytes']:,} B), ratio {row['ratio']:.2f}", flush=True)
        s.key("ctrl+End", "shift+ctrl+Home", "ctrl+c")
        time.sleep(0.5)
        print(f"the pasted text is the file's: {s.clipboard() == path.read_bytes()}")
        s.key("ctrl+n")
        s.wait_idle()
        t0 = now()
        s.key("ctrl+v")
        t_sent = now()
        s.key("ctrl+n")  # nothing to ask: only after the paste has ended
        print(f"xdotool for one key: {t_sent - t0:.3f} s")
    finally:
        run.close()
    show("paste", rows, ("paste", "after keys", "xclip -o", "ratio", "ratio after keys"))


def cmd_longline(a) -> None:
    run = Run("longline")
    s = run.s
    try:
        run.open_plain(Path(a.file).resolve(), typed="")
        run.settle()
        s.key("End")
        s.wait_idle()
        s.type_text("Q")
        s.wait_idle()
        time.sleep(0.3)
        # Four pictures 0.3 s apart, so that one of them catches the blinking caret.
        shots = []
        for i in range(4):
            shots.append(s.pixels(window=s.main_window))
            time.sleep(0.3)
        base = Path(a.shot)
        for i, picture in enumerate(shots):
            base.with_name(f"{base.stem}-{i}{base.suffix}").write_bytes(picture.png())
        differ = [(i % shots[0].width, i // shots[0].width)
                  for i in range(0, shots[0].width * shots[0].height)
                  if any(p.rgb[3 * i:3 * i + 3] != shots[0].rgb[3 * i:3 * i + 3] for p in shots)]
        if differ:
            xs = [x for x, _ in differ]
            ys = [y for _, y in differ]
            print(f"pixels that blink: {len(differ)}, x {min(xs)}-{max(xs)}, y {min(ys)}-{max(ys)}"
                  f" of a {shots[0].width}x{shots[0].height} window")
        else:
            print("no pixel blinks: no caret shows")
        s.key("shift+Home")  # what the line ends in, copied back
        s.key("ctrl+c")
        time.sleep(0.5)
        got = s.clipboard() or b""
        print(f"the line copied back: {len(got):,} characters, ending {got[-12:]!r}")
        print(f"pictures: {base.with_name(base.stem + '-0' + base.suffix)} and the next three")
    finally:
        run.close()


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    w = sub.add_parser("work")
    w.add_argument("file")
    w.add_argument("--dir", required=True)
    w.add_argument("--rounds", type=int, default=3)
    o = sub.add_parser("opens")
    o.add_argument("file")
    o.add_argument("--rounds", type=int, default=3)
    v = sub.add_parser("saves")
    v.add_argument("--plain", required=True)
    v.add_argument("--enc")
    v.add_argument("--dir", required=True)
    v.add_argument("--rounds", type=int, default=5)
    c = sub.add_parser("copy")
    c.add_argument("file")
    c.add_argument("--rounds", type=int, default=3)
    c.add_argument("--kwrite", action="store_true")
    c.add_argument("--mode", choices=sorted(MODES), default="copy",
                   help="copy: Ctrl+A Ctrl+C; cut: Ctrl+A Shift+Del, undone after; primary: "
                        "Ctrl+A, the primary selection read")
    c.add_argument("--transfer", help="the same text with LF line ends, for the X transfer alone")
    p = sub.add_parser("paste")
    p.add_argument("file")
    p.add_argument("--rounds", type=int, default=5)
    g = sub.add_parser("longline")
    g.add_argument("file")
    g.add_argument("--shot", required=True)
    a = ap.parse_args()
    {"work": cmd_work, "opens": cmd_opens, "saves": cmd_saves, "copy": cmd_copy, "paste": cmd_paste,
     "longline": cmd_longline}[a.cmd](a)


if __name__ == "__main__":
    main()
