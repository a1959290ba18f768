"""End-to-end helpers: the real veilnote on its own Xvfb server under openbox.

The program is driven as a user drives it, with real keystrokes (xdotool) and mouse clicks (the
XTEST extension), and read back as data through the X server: window titles, geometry, window
manager state and pixels (python3-xlib), the clipboard (xclip) and the files it writes.

Writing a scenario
------------------
A scenario is a pytest function ``def test_<name>(session):`` at the start of a line in a file
``test_<group>.py`` of this folder. CMake registers each one as the ctest test ``e2e_<name>``
(label ``e2e``), so names are unique across the files. The ``session`` fixture gives a started
program whose main window has the keyboard; ``x_session`` gives only the X server and the window
manager, for scenarios that prepare files or an environment first and then call
``x_session.start_veilnote(env=..., prefix=...)``. A scenario marked
``@pytest.mark.desktop(theme="veilnote-tall")`` gets openbox with that theme from themes/, one
marked ``@pytest.mark.desktop(dpi=192)`` a screen of that density, which Qt draws at dpi / 96
screen pixels a logical pixel (``session.scaled``, ``session.px``)::

    def test_hello(session):
        session.type_text("hello")
        session.expect_text("hello")              # Ctrl+A Ctrl+C, read from the clipboard
        session.key("ctrl+s")
        session.wait_dialog("Save As")
        session.file_dialog_choose(session.tmp / "hello.txt")
        session.wait_dialog("Veilnote")           # the password box
        session.type_text("pw")
        session.key("Return")
        session.wait_dialog()
        session.expect_box(" ", "All done!")      # title and text of the message box
        session.key("Return")
        session.wait_back()                       # the main window has the keyboard again
        session.expect_encrypted(session.tmp / "hello.txt", "pw", b"hello")

The helpers, all on the session: keystrokes ``key``, ``type_text``, ``click``, ``drag``; windows
``title``, ``wait_title``, ``active_window``, ``wait_dialog``, ``wait_back``,
``wait_for_window``, ``find_windows``, ``app_windows``, ``wait_idle``, ``hold``,
``close_window``, ``delete_window``; message boxes
``message_box_text``, ``expect_box``; the text area ``expect_text``, ``expect_selection``,
``clipboard``, ``set_clipboard``; menus and files ``file_item``, ``open_file_menu``,
``file_dialog_choose``, ``save_encrypted``, ``open_encrypted``, ``ask_to_close``,
``exit_without_saving``, ``close_to_encrypted_save``, ``expect_file``, ``expect_encrypted``,
``snapshot_files``; geometry and the window manager ``main_window_geometry``,
``window_geometry``, ``frame_extents``, ``frame_of``, ``wm_state``, ``resize_window``,
``minimise``, ``toggle_maximise``; pixels ``pixels``, ``pixel``, ``client_pixel``,
``screenshot``; the program ``start_veilnote``, ``app_running``, ``wait_app_exit``,
``program_output``, ``stray_processes``; the desktop ``scaled``, ``px``, ``set_resources``,
``bare_x``; and ``layout()`` and ``isolate_links()`` for the layout rule and the links. Every
session runs under a session bus of its own, as a desktop session does; ``bare_x()`` gives the
environment of a bare X session without one. Module functions read encrypted files
(``read_encrypted``) and write them (``encode_document``), list a folder (``list_tree``) and say
how bytes differ (``difference``).

Rules of the house: wait for a condition with a deadline (``wait_until`` and the ``wait_*``
helpers), never with a bare sleep; let a failure say what was seen (the helpers do:
``E2EFailure`` messages quote the actual title, text, bytes or geometry); pass expected data as
data, never as a format. Everything the session starts is stopped by its process id at the end;
the scratch folder ``session.tmp`` (with the program's private ``session.home``) is removed.

Run one scenario with ``ctest -R e2e_<name>``, or by hand with
``VEILNOTE=build/veilnote /usr/bin/python3 -B -m pytest tests/e2e/test_<group>.py -k <name>``
(Debian's python3 has python3-pytest and python3-xlib; E2E_FIRSTDOCUMENT=build/e2e_firstdocument
for the scenario that compares a file with the first document of a run).
"""

from __future__ import annotations

import contextlib
import ctypes
import os
import random
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable, NamedTuple, NoReturn, TypeVar

import pytest
from Xlib import X, Xatom
from Xlib import display as xdisplay
from Xlib import error as xerror
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

T = TypeVar("T")

APP_TITLE = "Veilnote"
SCREEN = 0  # as a window id: the whole screen
SCREEN_SIZE = (1024, 768)  # at 96 DPI; a denser screen has as many pixels more
BASE_DPI = 96
HERE = Path(__file__).resolve().parent
FILE_ITEMS = ("New", "SaveEnc", "SaveUn", "OpenEnc", "OpenUn", "Exit")
LONG_STEP_THREAD = "veilnote-step"  # the thread on which the long step of a command runs


class E2EFailure(AssertionError):
    """A scenario step that did not give what it should; the message says what it saw."""


def fail(message: str) -> NoReturn:
    raise E2EFailure(message)


def shown(value: object, limit: int = 240) -> str:
    """The repr of a value for a failure message, cut to a readable length."""
    if isinstance(value, (bytes, str)) and len(value) > limit:
        return f"{value[:limit]!r}... ({len(value)} in all)"
    text = repr(value)
    return text if len(text) <= limit else f"{text[:limit]}..."


def px(twips: int) -> int:
    """Twips as whole pixels at 96 DPI, the resolution of the test server."""
    return (twips + 7) // 15


def openbox_config(theme: str, folder: Path) -> Path:
    """A copy of openbox's default configuration in the folder that names the theme in place of
    the default one; openbox finds the theme under $XDG_DATA_HOME/themes."""
    default = Path("/etc/xdg/openbox/rc.xml")
    if not default.is_file():
        fail(f"{default} is not there to copy")
    text = default.read_text()
    if text.count("<name>Clearlooks</name>") != 1:
        fail(f"{default} does not name the theme Clearlooks once")
    config = folder / "rc.xml"
    config.write_text(text.replace("<name>Clearlooks</name>", f"<name>{theme}</name>"))
    return config


# ---- Pictures ----


class Colour(NamedTuple):
    red: int
    green: int
    blue: int

    @classmethod
    def parse(cls, text: str) -> Colour:
        """From "#rrggbb"."""
        if len(text) != 7 or text[0] != "#":
            raise ValueError(f"not a colour: {text!r}")
        value = int(text[1:], 16)
        return cls(value >> 16, (value >> 8) & 0xFF, value & 0xFF)

    def __str__(self) -> str:
        return f"#{self.red:02x}{self.green:02x}{self.blue:02x}"


PANEL_GREY = Colour.parse("#c0c0c0")  # the about panel's light grey
LINK_BLUE = Colour.parse("#0000ff")  # the about panel's links


@dataclass(frozen=True)
class Image:
    """Pixels read from the screen: three bytes (red, green, blue) a pixel, rows top down."""

    width: int
    height: int
    rgb: bytes

    def pixel(self, x: int, y: int) -> Colour:
        if not (0 <= x < self.width and 0 <= y < self.height):
            fail(f"{x}, {y} lies outside the {self.width}x{self.height} picture")
        i = (y * self.width + x) * 3
        return Colour(self.rgb[i], self.rgb[i + 1], self.rgb[i + 2])

    def count(self, colour: Colour, x: int, y: int, width: int, height: int) -> int:
        """How many pixels of the rectangle (cut to the picture) have exactly that colour."""
        wanted = bytes(colour)
        left, right = max(x, 0), min(x + width, self.width)
        top, bottom = max(y, 0), min(y + height, self.height)
        count = 0
        for row in range(top, bottom):
            start = (row * self.width) * 3
            for column in range(left, right):
                i = start + column * 3
                count += self.rgb[i : i + 3] == wanted
        return count

    def reach(self, background: Colour, x: int, y: int, across: bool) -> int:
        """Where a control ends over the background: along row y from x to the right edge
        (across), or along column x from y to the bottom edge (down), the position of the last
        pixel that is not of the background colour; -1 when every pixel of the run is. A control
        that reaches the picture's edge, or runs past it, gives the picture's last pixel."""
        last = -1
        if across:
            for column in range(x, self.width):
                if self.pixel(column, y) != background:
                    last = column
        else:
            for row in range(y, self.height):
                if self.pixel(x, row) != background:
                    last = row
        return last

    def png(self) -> bytes:
        """The picture as a PNG file: 8-bit RGB, no filter, zlib from the standard library."""

        def chunk(kind: bytes, data: bytes) -> bytes:
            return (
                struct.pack(">I", len(data))
                + kind
                + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
            )

        stride = self.width * 3
        raw = b"".join(
            b"\x00" + self.rgb[row * stride : (row + 1) * stride] for row in range(self.height)
        )
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (
            b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 6))
            + chunk(b"IEND", b"")
        )


def text_spot(box: Image) -> tuple[int, int] | None:
    """A pixel of the text of a message box, in its default dark colour (smoothed edges
    included). The text lies to the right of the icon and the buttons take the lower part of the
    box, so the rightmost text-coloured pixel of the upper 60 % is on the text."""
    spot: tuple[int, int] | None = None
    rgb, width = box.rgb, box.width
    for y in range(box.height * 6 // 10):
        for x in range(width - 1, spot[0] if spot else -1, -1):
            i = (y * width + x) * 3
            r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
            high, low = max(r, g, b), min(r, g, b)
            if high < 90 and high - low < 25:
                spot = (x, y)
                break
    return spot


# ---- The encrypted document form, read from its position table ----

CHAR_SHIFT = 1  # the shift of every file that this program writes and reads
FIELD_LENGTH = 10  # the password field
_SHIFT_DOWN = bytes((b - CHAR_SHIFT) % 256 for b in range(256))
_SHIFT_UP = bytes((b + CHAR_SHIFT) % 256 for b in range(256))


class Decoded(NamedTuple):
    password: bytes
    text: bytes


def read_encrypted(contents: bytes) -> Decoded:
    """Reads a whole encrypted document as its form lays it out, independently of the program's
    codec: 3N + 2 bytes (N of at least 10), then for k = 1 to N the group of plaintext character
    k at positions 3(N - k) + 1 to 3(N - k) + 3 (from 1): its code plus the shift, a filler from
    36 to 125 and one from 160 to 254; CR LF at the end. The plaintext is the password field (ten
    characters, the password padded with spaces) and the text. Fails naming what is wrong."""
    length = len(contents)
    if length < 2 or (length - 2) % 3:
        fail(f"{length} bytes is not 3N + 2")
    n = (length - 2) // 3
    if n < FIELD_LENGTH:
        fail(f"{length} bytes hold {n} groups, fewer than the {FIELD_LENGTH} of the password field")
    if contents[3 * n :] != b"\r\n":
        fail(f"the file ends in {shown(contents[3 * n:])}, not CR LF")
    body = contents[: 3 * n]
    stored, first, second = body[0::3], body[1::3], body[2::3]
    checks = (
        (stored, CHAR_SHIFT, 255, "stored code"),
        (first, 36, 125, "first filler"),
        (second, 160, 254, "second filler"),
    )
    for values, low, high, what in checks:
        if min(values) < low or max(values) > high:
            j = next(j for j, v in enumerate(values) if not low <= v <= high)
            fail(
                f"the {what} of the group at position {3 * j + 1} is {values[j]}, "
                f"outside {low} to {high}"
            )
    # The group at 3j + 1 (from 1) holds plaintext character N - j: the body is in reverse order.
    plaintext = stored[::-1].translate(_SHIFT_DOWN)
    return Decoded(plaintext[:FIELD_LENGTH].rstrip(b" "), plaintext[FIELD_LENGTH:])


def encode_document(password: bytes, text: bytes, seed: int = 0) -> bytes:
    """A whole encrypted document for a scenario to open, with fillers from a generator of its
    own (a reader never looks at them)."""
    draws = random.Random(seed)
    plaintext = (password + b" " * FIELD_LENGTH)[:FIELD_LENGTH] + text
    if plaintext and max(plaintext) + CHAR_SHIFT > 255:
        raise ValueError("the plaintext holds a code that cannot be stored")
    groups = [
        bytes((c, 36 + draws.randrange(90), 160 + draws.randrange(95)))
        for c in plaintext.translate(_SHIFT_UP)
    ]
    return b"".join(reversed(groups)) + b"\r\n"


def first_document(password: bytes, text: bytes) -> bytes:
    """The file that the first encrypted save of a run writes for the password and text: the
    codec tests' reference encoder with a fresh filler generator (E2E_FIRSTDOCUMENT names the
    tool)."""
    tool = os.environ.get("E2E_FIRSTDOCUMENT", "")
    if not os.access(tool, os.X_OK):
        fail(f"E2E_FIRSTDOCUMENT does not name the first-document tool: {tool!r}")
    with tempfile.TemporaryDirectory(prefix="veilnote-first.") as folder:
        text_file, out = Path(folder) / "text", Path(folder) / "out"
        text_file.write_bytes(text)
        result = subprocess.run(
            [tool, password, text_file, out], capture_output=True, timeout=60, check=False
        )
        if result.returncode != 0:
            fail(f"the first-document tool failed: {result.stderr.decode(errors='replace')}")
        return out.read_bytes()


def as_bytes(text: str | bytes) -> bytes:
    """A text of the program as its bytes (the code page is Windows-1252)."""
    return text if isinstance(text, bytes) else text.encode("cp1252")


# ---- Files ----

FileSnapshot = dict[str, tuple[int, int]]


def snapshot_files(folder: Path) -> FileSnapshot:
    """Every regular file under the folder with its size and change time."""
    found: FileSnapshot = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = Path(parent, name)
            relative = str(path.relative_to(folder))
            info = path.lstat()
            if stat.S_ISREG(info.st_mode):
                found[relative] = (info.st_size, info.st_ctime_ns)
    return found


def difference(got: bytes, wanted: bytes) -> str:
    """How bytes differ from the wanted ones, for a failure message: their lengths and what
    each holds from the first byte that differs."""
    if len(got) + len(wanted) <= 480:
        return f"{shown(got)}, not {shown(wanted)}"
    at = next((i for i, (a, b) in enumerate(zip(got, wanted)) if a != b),
              min(len(got), len(wanted)))
    start = max(at - 8, 0)
    return (f"{len(got)} bytes, not {len(wanted)}, first different at byte {at}: "
            f"{shown(got[start:at + 24])} from byte {start}, not {shown(wanted[start:at + 24])}")


def list_tree(folder: Path) -> list[str]:
    """Everything under the folder, folders and links included, as paths relative to it, a
    folder's with a final slash."""
    found = []
    for parent, folders, names in os.walk(folder):
        for name in folders + names:
            path = Path(parent, name)
            found.append(str(path.relative_to(folder)) + ("/" if path.is_dir() and not
                                                          path.is_symlink() else ""))
    return sorted(found)


def file_changes(before: FileSnapshot, after: FileSnapshot) -> str:
    """The difference of two snapshots, for a failure message."""
    lines = [f"new {name}" for name in sorted(after.keys() - before.keys())]
    lines += [f"gone {name}" for name in sorted(before.keys() - after.keys())]
    lines += [
        f"changed {name}"
        for name in sorted(before.keys() & after.keys())
        if before[name] != after[name]
    ]
    return ", ".join(lines) or "none"


# ---- Geometry ----


class Geometry(NamedTuple):
    x: int  # on the screen
    y: int
    width: int
    height: int


class Extents(NamedTuple):
    left: int
    right: int
    top: int
    bottom: int


class Fit(NamedTuple):
    frame_width: int
    frame_height: int
    text_width: int
    text_height: int


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36


def _end_with_parent() -> None:
    # Whatever ends the test run (a ctest time-out included), the servers it started end too.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _process_table() -> dict[int, tuple[int, str]]:
    """Every process: its parent's id and its state letter, by id."""
    table = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat_line = (entry / "stat").read_text()
        except OSError:
            continue  # ended meanwhile
        # pid (command) state ppid ...: the command may hold spaces and parentheses.
        fields = stat_line[stat_line.rindex(")") + 2:].split()
        table[int(entry.name)] = (int(fields[1]), fields[0])
    return table


def _command_line(pid: int) -> str:
    try:
        raw = Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return "?"
    return raw.replace(b"\0", b" ").decode(errors="replace").strip() or "?"


class Session:
    """One X server with its window manager, the program and everything else a scenario
    starts, with the helpers that drive and read them. The fixtures in conftest.py make one per
    test; ``begin`` starts the X server, ``start_veilnote`` the program, ``close`` ends all.

    The desktop can be asked for: ``theme`` names an openbox theme in tests/e2e/themes (the
    default theme otherwise), ``dpi`` a screen density (96 otherwise) that the X server reports
    and that the Xft.dpi resource gives Qt, which then scales its windows by dpi / 96 (so at 192
    DPI every logical pixel of the program is 2 x 2 pixels of the screen, and the screen has
    twice as many pixels each way)."""

    def __init__(self, name: str, theme: str | None = None, dpi: int | None = None) -> None:
        self.name = name
        self.theme = theme
        self.dpi = dpi
        self.pixel_ratio = (dpi or BASE_DPI) / BASE_DPI
        self.timeout = float(os.environ.get("E2E_TIMEOUT", "10"))
        self.program = Path(os.environ.get("VEILNOTE") or "/nonexistent").absolute()
        self.tmp = Path()  # the scratch folder, removed at the end
        self.home = Path()  # the program's HOME, inside it
        self.out = Path()  # where screenshots go
        self.env: dict[str, str] = {}  # the environment of every program started
        self.display: xdisplay.Display | None = None
        self.app: subprocess.Popen | None = None  # the program
        self.main_window = 0
        self.dialog = 0  # the dialog that wait_dialog found last
        self.start_geometry = Geometry(0, 0, 0, 0)  # of the main window at start
        self._processes: list[tuple[str, subprocess.Popen, object]] = []
        self._atoms: dict[str, int] = {}
        self._clips = 0
        self._pings = 0

    # ---- Start and end ----

    def begin(self) -> None:
        """Checks the tools, makes the scratch folder and starts the X server and openbox."""
        for tool in ("Xvfb", "xdotool"):
            if not shutil.which(tool):
                pytest.skip(f"{tool} is not installed")
        for tool in ("openbox", "xclip"):
            if not shutil.which(tool):
                fail(f"{tool} is not installed")
        if not (self.program.is_file() and os.access(self.program, os.X_OK)):
            fail(f"VEILNOTE does not name the program: {str(self.program)!r}")
        self.tmp = Path(tempfile.mkdtemp(prefix="veilnote-e2e."))
        self.home = self.tmp / "home"
        runtime = self.tmp / "runtime"
        self.home.mkdir()
        runtime.mkdir(mode=0o700)
        self.out = Path(os.environ.get("E2E_OUT") or self.tmp / "out")
        self.out.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ)
        for name in ("QT_IM_MODULE", "XMODIFIERS", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(
            HOME=str(self.home),
            XDG_RUNTIME_DIR=str(runtime),
            XDG_CONFIG_HOME=str(self.home / ".config"),
            XDG_CACHE_HOME=str(self.home / ".cache"),
            XDG_DATA_HOME=str(self.home / ".local/share"),
            XDG_STATE_HOME=str(self.home / ".local/state"),
            QT_QPA_PLATFORM="xcb",
        )
        self.env = env
        # A process that something of the session leaves running behind it (a daemon that
        # forks away from its parent) comes to this process instead of to init, so that the
        # session sees it (stray_processes) and ends it.
        _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1)
        self._start_bus(runtime)
        self._start_x()

    def _start_bus(self, runtime: Path) -> None:
        # A session bus of the session's own, at the standard place in its runtime folder, as a
        # desktop session starts one; every program of the session is given its address.
        if not shutil.which("dbus-daemon"):
            fail("dbus-daemon is not installed")
        socket = runtime / "bus"
        address = f"unix:path={socket}"
        self.spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--nosyslog", f"--address={address}"])
        self.wait_until("the session bus", socket.is_socket)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def bare_x(self) -> dict[str, str | None]:
        """The environment of a program in a bare X session without a session bus (``env``
        for ``start_veilnote``): no bus address, and a runtime folder of its own with no bus in
        it. A machine with dbus-x11 installed would then let the bus library launch a bus for
        the display."""
        runtime = self.tmp / "runtime-without-bus"
        runtime.mkdir(mode=0o700, exist_ok=True)
        return {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": str(runtime)}

    def stray_processes(self) -> list[str]:
        """The processes that run on below this test process but that the session did not
        start itself, nor anything it started still holds (a daemon that has forked away), each
        as "pid command line"; ended ones are reaped on the way."""
        own = {process.pid for _, process, _ in self._processes} | {os.getpid()}
        table = _process_table()
        children: dict[int, list[int]] = {}
        for pid, (parent, _) in table.items():
            children.setdefault(parent, []).append(pid)
        strays = []
        pending = [pid for pid in children.get(os.getpid(), []) if pid not in own]
        while pending:
            pid = pending.pop()
            if table[pid][1] == "Z":
                with contextlib.suppress(ChildProcessError):
                    os.waitpid(pid, os.WNOHANG)
                continue
            strays.append(f"{pid} {_command_line(pid)}")
            pending += children.get(pid, [])
        return sorted(strays)

    def _end_strays(self) -> None:
        # Ends what is left behind by process id, and reaps it.
        for _ in range(2):
            strays = [int(line.split(" ", 1)[0]) for line in self.stray_processes()]
            if not strays:
                return
            self.log(f"ending processes left behind: {self.stray_processes()}")
            for pid in strays:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline and self.stray_processes():
                time.sleep(0.05)
            for pid in [int(line.split(" ", 1)[0]) for line in self.stray_processes()]:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            time.sleep(0.05)

    def _start_x(self) -> None:
        # The server picks a free display itself and writes its number to the pipe when ready.
        read_end, write_end = os.pipe()
        try:
            xvfb = self.spawn(
                "xvfb",
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 f"{self.scaled(SCREEN_SIZE[0])}x{self.scaled(SCREEN_SIZE[1])}x24",
                 *(["-dpi", str(self.dpi)] if self.dpi else []),
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,),
            )
        finally:
            os.close(write_end)
        number = b""
        deadline = time.monotonic() + self.timeout
        with open(read_end, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([pipe], [], [], left)[0]:
                    fail("timed out waiting for the X server to give its display")
                piece = pipe.read(16)
                if not piece:
                    fail(f"the X server ended with status {xvfb.wait()} before it gave a display")
                number += piece
        self.env["DISPLAY"] = f":{number.decode().strip()}"
        self.log(f"X server on {self.env['DISPLAY']}")
        self.display = xdisplay.Display(self.env["DISPLAY"])
        # Requests without an answer report errors late, mostly for windows gone meanwhile.
        self.display.set_error_handler(lambda error, request: self.log(f"X error: {error}"))
        if not self.display.has_extension("XTEST"):
            fail("the X server has no XTEST extension for the mouse")
        if self.dpi:
            # What xrdb would load: Qt takes the screen's logical density from Xft.dpi.
            self.set_resources(f"Xft.dpi:\t{self.dpi}\n")
        # openbox keeps its settings and cache outside the program's HOME.
        folder = self.tmp / "openbox"
        folder.mkdir()
        env = self.env | {"XDG_CONFIG_HOME": str(folder / "config"),
                          "XDG_CACHE_HOME": str(folder / "cache")}
        argv = ["openbox", "--sm-disable"]
        if self.theme:
            if not (HERE / "themes" / self.theme / "openbox-3/themerc").is_file():
                fail(f"no openbox theme {self.theme!r} in {HERE / 'themes'}")
            env["XDG_DATA_HOME"] = str(HERE)
            argv += ["--config-file", str(openbox_config(self.theme, folder))]
        self.spawn("openbox", argv, env=env)
        self.wait_until("the window manager", self._window_manager_runs)

    def set_resources(self, text: str) -> None:
        """Sets the X resources of the screen (the root window's RESOURCE_MANAGER), as xrdb
        does; programs read them when they start."""
        self.display.screen().root.change_property(self.atom("RESOURCE_MANAGER"), Xatom.STRING,
                                                   8, text.encode())
        self.display.sync()

    def scaled(self, pixels: int) -> int:
        """A length in the program's logical pixels as pixels of the screen."""
        return round(pixels * self.pixel_ratio)

    def px(self, twips: int) -> int:
        """Twips as pixels of the screen: whole logical pixels at 96 DPI, scaled."""
        return self.scaled(px(twips))

    def _window_manager_runs(self) -> bool:
        check = self._cardinals(self.root_id, "_NET_SUPPORTING_WM_CHECK")
        return bool(check) and self._cardinals(check[0], "_NET_SUPPORTING_WM_CHECK") == check

    def spawn(self, name: str, argv: list[str], env: dict[str, str] | None = None,
              pass_fds: Iterable[int] = ()) -> subprocess.Popen:
        """Starts a program in the background with its output in <tmp>/<name>.log; it is
        stopped at the end, newest first."""
        log = open(self.tmp / f"{name}.log", "ab")  # closed in close()
        process = subprocess.Popen(
            argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            cwd=self.home, env=self.env if env is None else env, pass_fds=tuple(pass_fds),
            preexec_fn=_end_with_parent,
        )
        self._processes.append((name, process, log))
        return process

    def close(self, show_logs: bool) -> None:
        """Stops what the session started, newest first, by process id: TERM, then KILL after
        a grace period; shows the logs when asked (a failed scenario); removes the scratch
        folder."""
        if self.display is not None:
            with contextlib.suppress(Exception):
                self.display.close()
            self.display = None
        for _, process, _ in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(2)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self._end_strays()
        for name, process, log in self._processes:
            log.close()
            path = self.tmp / f"{name}.log"
            if show_logs and path.stat().st_size:
                tail = path.read_bytes().decode(errors="replace").splitlines()[-20:]
                self.log(f"--- {name}.log (pid {process.pid}, status {process.returncode})")
                print("\n".join(tail), file=sys.stderr)
        if self.tmp != Path():
            shutil.rmtree(self.tmp, ignore_errors=True)

    def failure_screenshot(self) -> None:
        """The whole screen as <out>/<test>-failed.png, for a scenario that failed."""
        with contextlib.suppress(Exception):
            self.screenshot(f"{self.name}-failed", SCREEN)

    def log(self, message: str) -> None:
        print(f"[{self.name}] {message}", file=sys.stderr)

    # ---- Waiting ----

    def poll(self, check: Callable[[], T], timeout: float | None = None) -> T | None:
        """The first true result of check, tried every 50 ms; None when the time is up."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            result = check()
            if result:
                return result
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    def wait_until(self, what: str, check: Callable[[], T], timeout: float | None = None,
                   seen: Callable[[], object] | None = None) -> T:
        """The first true result of check; fails when the time is up, saying what seen gives."""
        result = self.poll(check, timeout)
        if not result:
            limit = self.timeout if timeout is None else timeout
            fail(f"timed out after {limit:g} s waiting for {what}"
                 + (f"; saw {seen()}" if seen else ""))
        return result

    # ---- The program ----

    def start_veilnote(self, env: dict[str, str | None] | None = None,
                       prefix: Iterable[str] = (), args: Iterable[str] = ()) -> int:
        """Starts the program (env adds to or, with None, removes from its environment; prefix
        is a command that runs it, such as setpriv, which must exec it in its own process; args
        go on its command line) and waits for its main window, titled "Veilnote", to show and
        take the keyboard. What it writes to standard output and error is ``program_output``."""
        merged = dict(self.env)
        for name, value in (env or {}).items():
            if value is None:
                merged.pop(name, None)
            else:
                merged[name] = value
        self.app = self.spawn("veilnote", [*prefix, str(self.program), *args], env=merged)
        self.main_window = self.wait_until(
            f"the main window titled {APP_TITLE!r}", self._find_main,
            seen=lambda: f"the windows {self._describe_all(self.app_windows())}")
        self.wait_active(self.main_window)
        self.start_geometry = self.window_geometry()
        return self.main_window

    def _find_main(self) -> int:
        if self.app.poll() is not None:
            fail(f"the program ended with status {self.app.returncode} before its window showed")
        return next((w for w in self.app_windows() if self.title(w) == APP_TITLE), 0)

    def program_output(self) -> str:
        """What the program has written to standard output and error so far."""
        return (self.tmp / "veilnote.log").read_bytes().decode(errors="replace")

    def app_running(self) -> bool:
        return self.app is not None and self.app.poll() is None

    def wait_app_exit(self) -> int:
        """Waits for the program to end; gives its exit status."""
        try:
            return self.app.wait(self.timeout)
        except subprocess.TimeoutExpired:
            fail(f"timed out after {self.timeout:g} s waiting for the program to end; it shows "
                 f"{self._describe_all(self.app_windows())}")

    # ---- Windows ----

    @property
    def root_id(self) -> int:
        return self.display.screen().root.id

    def atom(self, name: str) -> int:
        if name not in self._atoms:
            self._atoms[name] = self.display.intern_atom(name)
        return self._atoms[name]

    def _window(self, window: int):
        return self.display.create_resource_object("window", window)

    def _property(self, window: int, name: str):
        try:
            prop = self._window(window).get_full_property(self.atom(name), X.AnyPropertyType)
        except xerror.XError:
            return None
        return None if prop is None else prop.value

    def _cardinals(self, window: int, name: str) -> list[int]:
        value = self._property(window, name)
        return [] if value is None else [int(v) for v in value]

    def title(self, window: int | None = None) -> str | None:
        """The title of a window (the main window by default): _NET_WM_NAME, else WM_NAME;
        None for a window that is gone or has none."""
        window = window or self.main_window
        for name, encoding in (("_NET_WM_NAME", "utf-8"), ("WM_NAME", "latin-1")):
            value = self._property(window, name)
            if value is not None:
                return value if isinstance(value, str) else bytes(value).decode(encoding, "replace")
        return None

    def wait_title(self, title: str, window: int | None = None) -> None:
        window = window or self.main_window
        self.wait_until(f"the title {title!r}", lambda: self.title(window) == title,
                        seen=lambda: f"the title {self.title(window)!r}")

    def wm_class(self, window: int) -> tuple[str, str] | None:
        value = self._property(window, "WM_CLASS")
        if value is None:
            return None
        parts = (value if isinstance(value, str) else bytes(value).decode("latin-1")).split("\0")
        return (parts[0], parts[1]) if len(parts) > 1 else None

    def _viewable(self, window: int) -> bool:
        try:
            return self._window(window).get_attributes().map_state == X.IsViewable
        except xerror.XError:
            return False

    def windows_of(self, pid: int) -> list[int]:
        """The viewable windows of a process (by _NET_WM_PID), in stacking order from the
        bottom: its top-level windows, an open menu list or dialog included."""
        found: list[int] = []

        def walk(window) -> None:
            try:
                children = window.query_tree().children
            except xerror.XError:
                return
            for child in children:
                if self._cardinals(child.id, "_NET_WM_PID") == [pid] and self._viewable(child.id):
                    found.append(child.id)
                walk(child)

        walk(self.display.screen().root)
        return found

    def app_windows(self) -> list[int]:
        return self.windows_of(self.app.pid) if self.app else []

    def find_windows(self, title: str | None = None, wm_class: str | None = None) -> list[int]:
        """The program's viewable windows with that title and (either part of) WM_CLASS."""
        return [
            w for w in self.app_windows()
            if (title is None or self.title(w) == title)
            and (wm_class is None or wm_class in (self.wm_class(w) or ()))
        ]

    def wait_for_window(self, title: str | None = None, wm_class: str | None = None,
                        timeout: float | None = None) -> int:
        """Waits for a viewable window of the program with that title and class."""
        wanted = " ".join(filter(None, (title and f"titled {title!r}",
                                        wm_class and f"of class {wm_class!r}")))
        return self.wait_until(
            f"a window {wanted}", lambda: next(iter(self.find_windows(title, wm_class)), 0),
            timeout, seen=lambda: self._describe_all(self.app_windows()))

    def active_window(self) -> int:
        """The window that has the keyboard, as the window manager says; 0 for none."""
        active = self._cardinals(self.root_id, "_NET_ACTIVE_WINDOW")
        return active[0] if active else 0

    def describe(self, window: int) -> str:
        return f"window {window:#x} titled {self.title(window)!r}" if window else "no window"

    def _describe_all(self, windows: list[int]) -> str:
        return "[" + ", ".join(self.describe(w) for w in windows) + "]"

    def wait_active(self, window: int) -> None:
        self.wait_until(f"{self.describe(window)} to have the keyboard",
                        lambda: self.active_window() == window,
                        seen=lambda: f"{self.describe(self.active_window())} active")

    def ping(self, window: int | None = None) -> Ping:
        """Sends a _NET_WM_PING to a window of the program (the main window by default); the
        program answers it once its event loop runs again. Close the result when done."""
        self._pings += 1
        # A stamp of its own, apart from the window manager's pings (server times).
        return Ping(self.env["DISPLAY"], window or self.main_window, 0x7E2E0000 + self._pings)

    def wait_idle(self, window: int | None = None, timeout: float | None = None) -> None:
        """Waits until the program has handled what was sent to it before: a ping to its
        window comes back once its event loop runs again, and no long step of a command is at
        work (the window answers pings during one, and drops the keys it gets meanwhile). A
        keystroke sent while a command still works can reach the window before it counts as
        active again, and is then lost."""
        window = window or self.main_window
        limit = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + limit
        while True:
            with contextlib.closing(self.ping(window)) as ping:
                while not ping.answered():
                    left = deadline - time.monotonic()
                    if left <= 0:
                        fail(f"timed out after {limit:g} s waiting for {self.describe(window)} "
                             "to answer a ping: its event loop does not run")
                    ping.wait(min(left, 0.5))
            if not self.long_step_running():
                return
            while self.long_step_running():
                if time.monotonic() > deadline:
                    fail(f"timed out after {limit:g} s waiting for a long step to end")
                time.sleep(0.01)

    def long_step_running(self) -> bool:
        """Whether the program runs the long step of a command: its worker thread is named
        veilnote-step while it works."""
        if not self.app:
            return False
        tasks = Path(f"/proc/{self.app.pid}/task")
        try:
            threads = list(tasks.iterdir())
        except OSError:
            return False
        for thread in threads:
            try:
                if (thread / "comm").read_text().strip() == LONG_STEP_THREAD:
                    return True
            except OSError:
                pass  # the thread ended meanwhile
        return False

    def hold(self, what: str, check: Callable[[], object], seconds: float = 1.0,
             seen: Callable[[], object] | None = None) -> None:
        """Checks, every 50 ms for that long, that something stays so: for what must not
        happen, such as a dialog that must not show, some time after the program has caught
        up."""
        deadline = time.monotonic() + seconds
        while True:
            if not check():
                fail(f"{what} did not hold" + (f"; saw {seen()}" if seen else ""))
            if time.monotonic() >= deadline:
                return
            time.sleep(0.05)

    def wait_back(self, timeout: float | None = None) -> None:
        """Waits until the main window has the keyboard again (a dialog has closed) and the
        program has caught up with its events (the command has ended)."""
        self.wait_active(self.main_window)
        self.wait_idle(self.main_window, timeout)

    def wait_dialog(self, title: str | None = None, timeout: float | None = None) -> int:
        """Waits for a window to take the keyboard that is neither the main window nor the
        dialog found last (so a dialog that follows another one is found too), checks its title
        when given, waits until the program has caught up with its events, and keeps the
        dialog in ``self.dialog``."""
        previous = self.dialog

        def other() -> int:
            window = self.active_window()
            return window if window not in (0, self.main_window, previous) else 0

        wanted = f"a dialog titled {title!r}" if title is not None else "a dialog"
        self.dialog = self.wait_until(
            f"{wanted} to have the keyboard", other, timeout,
            seen=lambda: f"{self.describe(self.active_window())} active")
        if title is not None and self.title(self.dialog) != title:
            fail(f"the dialog is titled {self.title(self.dialog)!r}, not {title!r}")
        self.wait_idle(self.dialog, timeout)
        return self.dialog

    # ---- Geometry and the window manager ----

    def window_geometry(self, window: int | None = None) -> Geometry:
        """Where the window is on the screen and its size (the frame excluded)."""
        window = window or self.main_window
        try:
            size = self._window(window).get_geometry()
            origin = self.display.screen().root.translate_coords(self._window(window), 0, 0)
        except xerror.XError:
            fail(f"no geometry for window {window:#x}: it is gone")
        return Geometry(origin.x, origin.y, size.width, size.height)

    def main_window_geometry(self) -> Geometry:
        return self.window_geometry(self.main_window)

    def screen_size(self) -> tuple[int, int]:
        screen = self.display.screen()
        return screen.width_in_pixels, screen.height_in_pixels

    def frame_extents(self, window: int | None = None) -> Extents | None:
        """The borders of the window manager's frame round the window (_NET_FRAME_EXTENTS)."""
        values = self._cardinals(window or self.main_window, "_NET_FRAME_EXTENTS")
        return Extents(*values) if len(values) == 4 else None

    def frame_of(self, window: int | None = None) -> int:
        """Waits until the window manager has framed the window; gives the frame, the window's
        parent under openbox, whose size is the window's outer size."""
        window = window or self.main_window

        def framed() -> int:
            try:
                parent = self._window(window).query_tree().parent.id
            except xerror.XError:
                return 0
            return parent if parent != self.root_id and self.frame_extents(window) else 0

        return self.wait_until("the window manager's frame", framed)

    def wm_state(self, window: int | None = None) -> frozenset[str]:
        """The window's _NET_WM_STATE atoms, and "Normal", "Iconic" or "Withdrawn" from
        WM_STATE."""
        window = window or self.main_window
        names = {self.display.get_atom_name(a) for a in self._cardinals(window, "_NET_WM_STATE")}
        state = self._cardinals(window, "WM_STATE")
        if state:
            names.add({0: "Withdrawn", 1: "Normal", 3: "Iconic"}.get(state[0], str(state[0])))
        return frozenset(names)

    def is_maximised(self) -> bool:
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.wm_state()

    def client_list(self) -> list[int]:
        """The managed top-level windows of the whole display, as the window manager lists
        them."""
        return self._cardinals(self.root_id, "_NET_CLIENT_LIST")

    def resize_window(self, width: int, height: int, window: int | None = None) -> None:
        """Asks for a new size of the window (the window manager may change it)."""
        self._window(window or self.main_window).configure(width=width, height=height)
        self.display.sync()

    def _send_to_root(self, window: int, message: str, data: list[int]) -> None:
        request = xevent.ClientMessage(window=self._window(window),
                                       client_type=self.atom(message),
                                       data=(32, (data + [0] * 5)[:5]))
        self.display.screen().root.send_event(
            request, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.display.sync()

    def minimise(self) -> None:
        """Minimises the main window and waits until the window manager has done it."""
        self._send_to_root(self.main_window, "WM_CHANGE_STATE", [3])  # IconicState
        self.wait_until("the window to be minimised", lambda: "Iconic" in self.wm_state(),
                        seen=lambda: sorted(self.wm_state()))

    def restore_minimised(self) -> None:
        """Brings the minimised main window back and waits until it has the keyboard."""
        self._send_to_root(self.main_window, "_NET_ACTIVE_WINDOW", [2, X.CurrentTime])
        self.wait_until("the window to be restored", lambda: "Normal" in self.wm_state(),
                        seen=lambda: sorted(self.wm_state()))
        self.wait_back()

    def close_window(self, window: int) -> None:
        """Asks the window manager to close the window (_NET_CLOSE_WINDOW, as its close box
        does); it sends the window WM_DELETE_WINDOW, where the window allows closing."""
        self._send_to_root(window, "_NET_CLOSE_WINDOW", [X.CurrentTime, 2])

    def delete_window(self, window: int) -> None:
        """Sends the window WM_DELETE_WINDOW itself, as any window manager's close box does,
        whatever the window says it allows."""
        target = self._window(window)
        target.send_event(xevent.ClientMessage(
            window=target, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0])))
        self.display.sync()

    def toggle_maximise(self) -> None:
        """A double click on the frame's caption bar, which maximises a window in its normal
        state and restores a maximised one; waits for the window manager's state to change."""
        was = self.is_maximised()
        extents = self.frame_extents()
        if extents is None:
            fail("the main window has no frame extents")
        frame = self.frame_of()
        self.click(self.window_geometry(frame).width // 2, extents.top // 2, window=frame,
                   count=2, interval=0.08)
        self.wait_until(f"the window to be {'restored' if was else 'maximised'}",
                        lambda: self.is_maximised() != was, seen=lambda: sorted(self.wm_state()))

    # ---- Keyboard and mouse ----

    def _xdotool(self, *args: str) -> None:
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                                timeout=60, check=False)
        if result.returncode != 0:
            fail(f"xdotool {' '.join(args)} failed: {result.stderr.decode(errors='replace')}")

    def key(self, *keys: str) -> None:
        """Keystrokes, in xdotool's names (ctrl+x, alt+f, Return, Escape, BackSpace, ctrl+End),
        to the window that has the keyboard."""
        self._xdotool("key", "--clearmodifiers", *keys)

    def key_in_background(self, *keys: str) -> subprocess.Popen:
        """Starts sending the keystrokes and returns at once, so that the scenario can watch
        what they set off from its very start; wait() on the result to end."""
        return self.spawn("xdotool-key", ["xdotool", "key", "--clearmodifiers", *keys])

    def type_text(self, text: str) -> None:
        """Types the text, character by character, into the window that has the keyboard."""
        self._xdotool("type", "--clearmodifiers", "--delay", "15", "--", text)

    def click(self, x: int, y: int, window: int | None = None, count: int = 1,
              interval: float = 0.06, button: int = 1) -> None:
        """A click at x, y of the window (the main window by default); count 2 or 3 for a
        double or triple click, its clicks interval seconds apart."""
        origin = self.window_geometry(window or self.main_window)
        xtest.fake_input(self.display, X.MotionNotify, x=origin.x + x, y=origin.y + y)
        for i in range(count):
            if i:
                self.display.sync()
                time.sleep(interval)  # the gap between the clicks of a double click
            xtest.fake_input(self.display, X.ButtonPress, button)
            xtest.fake_input(self.display, X.ButtonRelease, button)
        self.display.sync()

    def drag(self, x: int, y: int, to_x: int, to_y: int, window: int | None = None,
             button: int = 1) -> None:
        """A press at x, y of the window (the main window by default), moved in steps to
        to_x, to_y and released there."""
        origin = self.window_geometry(window or self.main_window)
        xtest.fake_input(self.display, X.MotionNotify, x=origin.x + x, y=origin.y + y)
        xtest.fake_input(self.display, X.ButtonPress, button)
        steps = 8
        for step in range(1, steps + 1):
            self.display.sync()
            time.sleep(0.02)
            xtest.fake_input(self.display, X.MotionNotify,
                             x=origin.x + x + (to_x - x) * step // steps,
                             y=origin.y + y + (to_y - y) * step // steps)
        xtest.fake_input(self.display, X.ButtonRelease, button)
        self.display.sync()

    # ---- The clipboard and the text area ----

    def clipboard(self, selection: str = "clipboard") -> bytes | None:
        """What the selection holds, as bytes; None when it holds nothing readable."""
        try:
            result = subprocess.run(["xclip", "-o", "-selection", selection], env=self.env,
                                    capture_output=True, timeout=5, check=False)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout if result.returncode == 0 else None

    def set_clipboard(self, text: str | bytes) -> None:
        """Makes xclip own the clipboard with the text, until another client takes it."""
        data = text.encode() if isinstance(text, str) else text
        self._clips += 1
        source = self.tmp / f"clip-{self._clips}"
        source.write_bytes(data)
        self.spawn(f"xclip-{self._clips}",
                   ["xclip", "-quiet", "-selection", "clipboard", "-i", str(source)])
        self.wait_until(f"the clipboard to hold {shown(data)}", lambda: self.clipboard() == data,
                        seen=lambda: shown(self.clipboard()))

    def expect_copied(self, keys: Iterable[str], expected: str | bytes, what: str) -> None:
        """Presses the keys that copy something and waits until the clipboard holds exactly
        the expected text (UTF-8, each line break as LF)."""
        data = expected.encode() if isinstance(expected, str) else expected
        last: list[bytes | None] = [None]

        def copied() -> bool:
            self.key(*keys)
            last[0] = self.clipboard()
            return last[0] == data

        if not self.poll(copied):
            fail(f"{what} holds {shown(last[0])}, not {shown(data)}")

    def expect_text(self, expected: str | bytes) -> None:
        """The text area's whole text, copied with Ctrl+A Ctrl+C (Ctrl+X is the Exit command),
        becomes exactly the expected text, line breaks as LF. Leaves the whole text selected."""
        self.expect_copied(("ctrl+a", "ctrl+c"), expected, "the text area")

    def expect_selection(self, expected: str | bytes) -> None:
        """What is selected in the text area, copied with Ctrl+C, is exactly the expected text."""
        self.expect_copied(("ctrl+c",), expected, "the selection")

    # ---- Message boxes ----

    def message_box_text(self, box: int | None = None) -> str:
        """The text of a message box (the dialog found last by default). A message box lets
        the mouse select its text: a click on a pixel of the text gives its label the focus,
        and Ctrl+A Ctrl+C copy the whole text, exactly, to the clipboard (which this changes)."""
        box = box or self.dialog
        sentinel = f"e2e-nothing-copied-{os.getpid()}-{time.monotonic_ns()}".encode()
        self.set_clipboard(sentinel)
        reason = ["no try"]

        def copied() -> bytes | None:
            try:
                spot = text_spot(self.pixels(window=box))
            except E2EFailure as error:
                reason[0] = str(error)
                return None
            if spot is None:
                reason[0] = "no text-coloured pixel in its upper part"
                return None
            self.click(*spot, window=box)
            self.key("ctrl+a", "ctrl+c")
            got = self.poll(lambda: (c := self.clipboard()) != sentinel and c, timeout=1)
            reason[0] = f"the clipboard stayed unchanged after a click at {spot} and Ctrl+A Ctrl+C"
            return got

        got = self.poll(copied)
        if got is None:
            self.screenshot(f"{self.name}-unreadable-box", box)
            fail(f"could not read the text of the message box {self.describe(box)}: {reason[0]}")
        return got.decode(errors="replace")

    def expect_box_text(self, text: str) -> None:
        got = self.message_box_text()
        if got != text:
            fail(f"the box shows {got!r}, not {text!r}")

    def expect_box(self, title: str, text: str) -> None:
        """The dialog found last is a message box titled so that shows the text."""
        got = self.title(self.dialog)
        if got != title:
            fail(f"the box is titled {got!r}, not {title!r}")
        self.expect_box_text(text)

    # ---- Menus, file dialogs and the file commands ----

    def open_file_menu(self, timeout: float | None = None) -> None:
        """Alt+F, then waits for the File list; it opens on its first item."""
        self.key("alt+f")
        self.wait_until("the File list", lambda: len(self.app_windows()) == 2, timeout,
                        seen=lambda: self._describe_all(self.app_windows()))

    def close_file_menu(self) -> None:
        """Escape closes the list, a second Escape leaves the menu bar."""
        self.key("Escape")
        self.wait_until("the File list to close", lambda: len(self.app_windows()) == 1,
                        seen=lambda: self._describe_all(self.app_windows()))
        self.key("Escape")

    def file_item(self, item: str, timeout: float | None = None) -> None:
        """Chooses an item of the File list by keyboard (New, SaveEnc, SaveUn, OpenEnc, OpenUn,
        Exit), as a user without the shortcuts would; timeout for the list to open."""
        if item not in FILE_ITEMS:
            fail(f"no File item {item!r}; there are {FILE_ITEMS}")
        self.open_file_menu(timeout)
        self.key(*["Down"] * FILE_ITEMS.index(item), "Return")

    def file_dialog_choose(self, path: Path | str) -> None:
        """In the file dialog that has the keyboard, types the path into the file name field
        and accepts it."""
        self.type_text(str(path))
        self.key("Return")

    def save_encrypted(self, path: Path | str, password: str) -> int:
        """Ctrl+S, the path in the Save As dialog, the password in the password box; gives the
        dialog that follows (normally "All done!") once it has the keyboard."""
        self.key("ctrl+s")
        self.wait_dialog("Save As")
        self.file_dialog_choose(path)
        self.enter_new_password(password)
        self.key("Return")
        return self.wait_dialog()

    def enter_new_password(self, password: str, again: str | None = None) -> int:
        """Types the password into the encrypted save's first password box and, once the box
        that asks for it again has the keyboard, types it (or again) there without pressing
        Return; gives that second box."""
        self.wait_dialog(APP_TITLE)
        self.type_text(password)
        first = self.active_window()
        self.key("Return")
        second = self.wait_until("the second password box", lambda: (
            (w := self.active_window()) not in (first, self.main_window, 0)
            and self.title(w) == APP_TITLE and w))
        # The dialog found last, so that a wait for the next one does not take this box while it
        # is still closing.
        self.dialog = second
        self.type_text(password if again is None else again)
        return second

    def open_encrypted(self, path: Path | str, password: str) -> None:
        """Ctrl+O, the path in the Open dialog, the password in the password box. The caller
        waits for what follows."""
        self.key("ctrl+o")
        self.wait_dialog("Open")
        self.file_dialog_choose(path)
        self.wait_dialog(APP_TITLE)
        self.type_text(password)
        self.key("Return")

    def ask_to_close(self) -> int:
        """Asks the window to close (Ctrl+X) and waits for the closing prompt; gives its box."""
        self.key("ctrl+x")
        box = self.wait_dialog()
        self.expect_box(APP_TITLE, "Do you want to save your document?")
        return box

    def exit_without_saving(self) -> None:
        """Ctrl+X, No to saving: the program ends at once with status 0."""
        self.ask_to_close()
        self.key("alt+n")
        status = self.wait_app_exit()
        if status != 0:
            fail(f"the program ended with status {status}")

    def close_to_encrypted_save(self) -> None:
        """Asks the window to close (Ctrl+X), answers Yes to saving and Yes to encrypting, and
        waits for the Save As dialog of the encrypted save."""
        self.ask_to_close()
        self.key("alt+y")
        self.wait_dialog()
        self.expect_box(APP_TITLE, "Do you want to encrypt your document?")
        self.key("alt+y")
        self.wait_dialog("Save As")

    # ---- Files ----

    def expect_file(self, path: Path | str, data: bytes, timeout: float | None = None) -> None:
        """Waits until the file holds exactly these bytes."""
        path = Path(path)

        def holds() -> bool:
            return path.is_file() and path.read_bytes() == data

        if not self.poll(holds, timeout):
            if not path.is_file():
                fail(f"{path} holds nothing (no such file), not {shown(data)}")
            fail(f"{path} holds {difference(path.read_bytes(), data)}")

    def expect_encrypted(self, path: Path | str, password: str | bytes,
                         text: str | bytes) -> None:
        """The file is a whole encrypted document that stores the password and the text."""
        path = Path(path)
        if not path.is_file():
            fail(f"{path} does not exist")
        try:
            document = read_encrypted(path.read_bytes())
        except E2EFailure as error:
            fail(f"{path} is no encrypted document: {error}")
        if document.password != as_bytes(password):
            fail(f"{path} stores the password {shown(document.password)}, "
                 f"not {shown(as_bytes(password))}")
        if document.text != as_bytes(text):
            fail(f"{path} stores the text {shown(document.text)}, not {shown(as_bytes(text))}")

    def snapshot_files(self, folder: Path | None = None) -> FileSnapshot:
        return snapshot_files(folder or self.home)

    # ---- Pixels ----

    def pixels(self, x: int = 0, y: int = 0, width: int | None = None,
               height: int | None = None, window: int | None = None) -> Image:
        """The pixels of a rectangle of a window (the main window by default, SCREEN for the
        whole screen) as the screen shows them, windows over it included; by default the whole
        window."""
        window = self.main_window if window is None else window
        if window == SCREEN:
            origin = Geometry(0, 0, *self.screen_size())
        else:
            origin = self.window_geometry(window)
        width = origin.width - x if width is None else width
        height = origin.height - y if height is None else height
        left, top = origin.x + x, origin.y + y
        screen_w, screen_h = self.screen_size()
        if width <= 0 or height <= 0 or left < 0 or top < 0 or left + width > screen_w \
                or top + height > screen_h:
            fail(f"the rectangle {x}, {y}, {width}x{height} of {self.describe(window)} at "
                 f"{origin} does not lie on the {screen_w}x{screen_h} screen")
        image = self.display.screen().root.get_image(left, top, width, height, X.ZPixmap,
                                                     0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else bytes(image.data, "latin-1")
        if image.depth != 24 or len(data) != width * height * 4 \
                or self.display.display.info.image_byte_order != X.LSBFirst:
            fail(f"the X server gives pixels of depth {image.depth}, {len(data)} bytes for "
                 f"{width}x{height}: not the 32-bit BGRX that this reads")
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return Image(width, height, bytes(rgb))

    def pixel(self, x: int, y: int, window: int | None = None) -> Colour:
        return self.pixels(x, y, 1, 1, window).pixel(0, 0)

    def screenshot(self, name: str, window: int | None = None) -> Path:
        """Saves a window (the main window by default, SCREEN for the whole screen) as
        <out>/<name>.png."""
        path = self.out / f"{name}.png"
        path.write_bytes(self.pixels(window=window).png())
        self.log(f"screenshot: {path}")
        return path

    # ---- The client area of the main window ----

    @property
    def client_y(self) -> int:
        """The top of the client area in the main window, the height of the menu bar above it:
        the window's height at start less the stored client height."""
        top = self.start_geometry.height - self.px(4215)
        if not 0 < top < self.scaled(60):
            fail(f"the window is {self.start_geometry.height} pixels high at start, no room for "
                 "a menu bar above the client area")
        return top

    def client_pixel(self, x: int, y: int) -> Colour:
        return self.pixel(x, y + self.client_y)

    def client_count(self, colour: Colour, x: int, y: int, width: int, height: int) -> int:
        """How many pixels of the rectangle of the client area have exactly the colour."""
        return self.pixels().count(colour, x, y + self.client_y, width, height)

    def client_click(self, x: int, y: int) -> None:
        self.click(x, y + self.client_y)

    def panel_colour(self) -> Colour:
        """The colour where the about panel shows: it lies at 30, 30 twips of the client area,
        and its top-right corner, right of the credit label, is plain background."""
        return self.client_pixel(px(30) + px(3420), px(30) + 2)

    def panel_shown(self) -> bool:
        return self.panel_colour() == PANEL_GREY

    def wait_panel(self, shown: bool) -> None:
        self.wait_until("the about panel" + ("" if shown else " to hide"),
                        lambda: self.panel_shown() == shown,
                        seen=lambda: f"the colour {self.panel_colour()} where it shows")

    # ---- Links and the layout ----

    def isolate_links(self) -> Links:
        return Links(self)

    def layout(self) -> Layout:
        return Layout(self)


class Links:
    """A desktop of no kind for the program's links: empty XDG folders of its own, no BROWSER,
    no desktop-environment variables, no session bus (``env`` for ``start_veilnote``). A wrapper
    first on its PATH runs the real xdg-open and logs each call with its exit status, so a
    scenario can wait for the call to end."""

    UNSET = ("BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
             "DESKTOP_SESSION", "DESKTOP", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG",
             "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "SNAP", "XDG_MENU_PREFIX")

    def __init__(self, session: Session) -> None:
        real = shutil.which("xdg-open")
        if not real:
            pytest.skip("xdg-open is not installed")
        self.session = session
        self.folder = session.tmp / "xdg"
        for sub in ("bin", "data/applications", "config", "system-data", "system-config"):
            (self.folder / sub).mkdir(parents=True)
        self.calls_log = self.folder / "xdg-open.log"
        self.calls_log.write_bytes(b"")
        wrapper = self.folder / "bin/xdg-open"
        wrapper.write_text(
            "#!/bin/sh\n"
            f"{_sh(real)} \"$@\"\n"
            "status=$?\n"
            f"printf '%s %s\\n' \"$status\" \"$*\" >>{_sh(self.calls_log)}\n"
            "exit $status\n")
        wrapper.chmod(0o755)
        self.env: dict[str, str | None] = {name: None for name in self.UNSET}
        self.env.update(session.bare_x())
        self.env.update(
            PATH=f"{self.folder / 'bin'}:{session.env.get('PATH', '/usr/bin:/bin')}",
            XDG_DATA_HOME=str(self.folder / "data"),
            XDG_CONFIG_HOME=str(self.folder / "config"),
            XDG_DATA_DIRS=str(self.folder / "system-data"),
            XDG_CONFIG_DIRS=str(self.folder / "system-config"),
        )

    def register_handler(self, scheme: str, name: str) -> None:
        """A stand-in program registered as the default for links of the scheme; it appends
        each link it is given, one a line, to the file that ``got(name)`` reads."""
        program = self.folder / f"bin/{name}-standin"
        program.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >>{_sh(self._got_file(name))}\n")
        program.chmod(0o755)
        (self.folder / f"data/applications/e2e-{name}.desktop").write_text(
            "[Desktop Entry]\nType=Application\n"
            f"Name={name} stand-in\nExec={program} %u\n"
            f"MimeType=x-scheme-handler/{scheme};\nNoDisplay=true\n")
        mimeapps = self.folder / "config/mimeapps.list"
        if not mimeapps.exists():
            mimeapps.write_text("[Default Applications]\n")
        with mimeapps.open("a") as out:
            out.write(f"x-scheme-handler/{scheme}=e2e-{name}.desktop\n")

    def _got_file(self, name: str) -> Path:
        return self.folder / f"{name}.got"

    def got(self, name: str) -> str | None:
        """What the stand-in program of that name was given; None when it never ran."""
        path = self._got_file(name)
        return path.read_text() if path.exists() else None

    def calls(self) -> list[str]:
        """The finished xdg-open calls, each as "STATUS ARGUMENTS"."""
        return self.calls_log.read_text().splitlines()

    def wait_calls(self, count: int) -> list[int]:
        """Waits until xdg-open has finished that many calls in all; gives their statuses."""
        self.session.wait_until(f"xdg-open call {count} to finish",
                                lambda: len(self.calls()) == count, seen=self.calls)
        return [int(line.split(" ", 1)[0]) for line in self.calls()]


class Ping:
    """A _NET_WM_PING to a window, on a connection of its own that sees the answer (sent to
    the root window's children)."""

    def __init__(self, display_name: str, window: int, stamp: int) -> None:
        self._connection = xdisplay.Display(display_name)
        self._connection.screen().root.change_attributes(
            event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
        self._protocols = self._connection.intern_atom("WM_PROTOCOLS")
        self._key = [self._connection.intern_atom("_NET_WM_PING"), stamp]
        target = self._connection.create_resource_object("window", window)
        target.send_event(xevent.ClientMessage(window=target, client_type=self._protocols,
                                               data=(32, self._key + [window, 0, 0])))
        self._connection.sync()
        self._answered = False

    def answered(self) -> bool:
        """Whether the answer has come, without waiting."""
        while not self._answered and self._connection.pending_events():
            answer = self._connection.next_event()
            self._answered = (answer.type == X.ClientMessage
                              and answer.client_type == self._protocols
                              and list(answer.data[1][:2]) == self._key)
        return self._answered

    def wait(self, seconds: float) -> None:
        """Waits at most that long for something to arrive on the connection."""
        select.select([self._connection.fileno()], [], [], seconds)

    def close(self) -> None:
        self._connection.close()


def _sh(value: object) -> str:
    """A word for a shell script."""
    return "'" + str(value).replace("'", "'\\''") + "'"


class Layout:
    """The layout rule seen from outside. The rule fits the text area to the client area, all
    that the window manager's frame, the caption bar and the menu bar leave of the window: the
    text area starts at the client area's top-left corner, right under the menu bar, and is
    exactly as large. The program's widgets cannot be asked from outside, so the text area is
    read from its pixels. Its frame is a line of one colour round it, its scroll bars on the
    right and at the bottom run up to that line, and beyond it the window's background shows.
    So a text area that covers the client area exactly shows its frame along all four edges of
    the client area; one that leaves a strip uncovered shows the background on an edge, and one
    that runs past an edge shows a scroll bar or the text there in place of the frame.

    The program places its widgets in whole logical pixels; on a denser screen the style draws
    the frame's one logical pixel as it likes within that logical pixel's square of screen
    pixels (at 192 DPI, Qt 6.4's style draws the right and bottom lines one screen pixel in from
    the edge). So an edge counts as lined when the frame shows in its last logical pixel, and
    the text area as fitted when it ends in the client area's last logical pixel."""

    def __init__(self, session: Session) -> None:
        self.session = session
        self.client_y = session.client_y
        self.frame = session.frame_of()
        # The colour of the window behind the text area, as the menu bar shows it at its end.
        self.background = session.pixel(session.main_window_geometry().width - 1, 2)
        self.band = max(1, round(session.pixel_ratio))  # a logical pixel, in screen pixels

    def frame_size(self) -> tuple[int, int]:
        frame = self.session.window_geometry(self.frame)
        return frame.width, frame.height

    def text_size(self, picture: Image) -> tuple[int, int] | None:
        """The text area's size from a picture of the main window: its right edge is the last
        pixel that is not background on a row through the vertical scroll bar, its bottom edge
        the last one on a column through the horizontal scroll bar."""
        inside = self.session.scaled(20)
        if picture.height <= self.client_y + inside or picture.width <= inside:
            return None
        right = picture.reach(self.background, 0, self.client_y + inside, across=True)
        bottom = picture.reach(self.background, inside, self.client_y, across=False)
        if right < 0 or bottom < self.client_y:
            return None
        return right + 1, bottom + 1 - self.client_y

    def edges(self, picture: Image) -> str | None:
        """What is amiss on the edges of the client area in a picture of the main window: None
        when the text area's frame, one colour all round, lines all four of them (the text area
        covers the client area, its scroll bars inside it), else the first edge that shows
        something else and what."""
        top, width, height = self.client_y, picture.width, picture.height - self.client_y
        band = self.band
        if height < band or width < band:
            return "no client area"
        line = picture.pixel(0, top + height // 2)
        if line == self.background:
            return f"the background {line} on the left edge"

        def lined(x: int, y: int, across: bool) -> bool:
            # The frame's colour in the edge's last logical pixel, from x, y across or down.
            return any(picture.pixel(x + i, top + y) == line if across
                       else picture.pixel(x, top + y + i) == line for i in range(band))

        # Along an edge, the last logical pixel is read from its first screen pixel on.
        down, along = range(height - band + 1), range(width - band + 1)
        edges = (("left", [(0, y, True) for y in down]),
                 ("right", [(width - band, y, True) for y in down]),
                 ("top", [(x, 0, False) for x in along]),
                 ("bottom", [(x, height - band, False) for x in along]))
        for edge, points in edges:
            odd = [(x, y) for x, y, across in points if not lined(x, y, across)]
            if odd:
                x, y = odd[0]
                colour = picture.pixel(x, top + y)
                what = "the background" if colour == self.background else str(colour)
                return (f"{len(odd)} pixels of the {edge} edge do not show the frame's {line}, "
                        f"the first {what} at {x}, {y} of the client area")
        return None

    def wait_fitted(self, width: int | None = None, height: int | None = None) -> Fit:
        """Waits until the frame is width x height, where given, and the text area covers the
        client area exactly: as large as it, and its frame along all four edges; gives what it
        saw."""
        seen: list[str] = ["nothing readable"]

        def fitted() -> Fit | None:
            frame_w, frame_h = self.frame_size()
            client = self.session.main_window_geometry()
            try:
                picture = self.session.pixels()
            except E2EFailure as error:  # for a moment, a window in change leaves the screen
                seen[0] = f"frame {frame_w}x{frame_h}, {error}"
                return None
            if (picture.width, picture.height) != client[2:] \
                    or self.frame_size() != (frame_w, frame_h):
                seen[0] = f"frame {frame_w}x{frame_h}, the window changing size"
                return None
            area = (client.width, client.height - self.client_y)
            seen[0] = f"frame {frame_w}x{frame_h}, client area {area[0]}x{area[1]}"
            # The window manager sizes its frame before the window inside: until the two agree,
            # the picture still shows the window at its former size.
            extents = self.session.frame_extents()
            if extents and (client.width + extents.left + extents.right,
                            client.height + extents.top + extents.bottom) != (frame_w, frame_h):
                seen[0] += ", the window inside not yet resized"
                return None
            if width not in (None, frame_w) or height not in (None, frame_h):
                return None
            text = self.text_size(picture)
            if text is None:
                seen[0] += ", no text area"
                return None
            seen[0] += f", text area {text[0]}x{text[1]}"
            if not all(a - self.band < t <= a for t, a in zip(text, area)):
                return None
            amiss = self.edges(picture)
            if amiss:
                seen[0] += f", {amiss}"
                return None
            return Fit(frame_w, frame_h, *text)

        fit = self.session.poll(fitted)
        if fit is None:
            wanted = "" if width is None and height is None else \
                f"a frame of {width or 'any'}x{height or 'any'} and "
            fail(f"wanted {wanted}a text area that covers the client area exactly; saw "
                 f"{seen[0]} (its frame extents {self.session.frame_extents()})")
        return fit
