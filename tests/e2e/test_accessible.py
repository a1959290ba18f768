"""What assistive technologies hear of the text area, through at-spi as a screen reader hears it:
the program runs with its own session bus and accessibility bus, and a listener (pyatspi, in a
process of its own) writes down every text-changed event of the program."""

from __future__ import annotations

import json
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from veilnote_e2e import Session, fail

BUS_LAUNCHER = Path("/usr/libexec/at-spi-bus-launcher")

# The listener: one JSON line for each text change of the program, after a line "ready".
LISTENER = r"""
import json, sys
import pyatspi

def heard(event):
    # The text area only, named "Document"; the file dialog's fields have text too.
    try:
        app = event.host_application.name if event.host_application else ""
        name = event.source.name if event.source else ""
    except Exception:
        return
    if app != "Veilnote" or name != "Document":
        return
    print(json.dumps({"kind": str(event.type), "start": event.detail1, "length": event.detail2,
                      "text": event.any_data if isinstance(event.any_data, str) else ""}),
          flush=True)

pyatspi.Registry.registerEventListener(heard, "object:text-changed")
print("ready", flush=True)
pyatspi.Registry.start()
"""


def _has_pyatspi() -> bool:
    return subprocess.run([sys.executable, "-c", "import pyatspi"], capture_output=True).returncode == 0


class Listener:
    """The buses and the listener of one session."""

    def __init__(self, session: Session) -> None:
        if not BUS_LAUNCHER.is_file() or not shutil.which("dbus-daemon"):
            pytest.skip("at-spi is not installed (at-spi2-core, dbus)")
        if not _has_pyatspi():
            pytest.skip("pyatspi is not installed (python3-pyatspi)")
        self.session = session
        bus = session.tmp / "session-bus"
        self.address = f"unix:path={bus}"
        session.spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      f"--address={self.address}"])
        session.wait_until("the session bus", bus.exists)
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address}
        session.spawn("at-spi-bus-launcher", [str(BUS_LAUNCHER), "--launch-immediately"],
                      env=session.env | self.env)
        script = session.tmp / "listener.py"
        script.write_text(LISTENER)
        self.log = session.tmp / "listener.log"
        self._seen = 0
        session.spawn("listener", [sys.executable, "-u", str(script)], env=session.env | self.env)
        session.wait_until("the listener", lambda: self.lines()[:1] == ["ready"],
                           seen=lambda: self.lines())

    def lines(self) -> list[str]:
        if not self.log.exists():
            return []
        return [line for line in self.log.read_text(errors="replace").splitlines() if line]

    def changes(self) -> list[tuple[str, int, int, str]]:
        """The text changes heard so far: (insert or delete, start, length, text)."""
        heard = []
        for line in self.lines():
            if line.startswith("{"):
                event = json.loads(line)
                heard.append((event["kind"].rsplit(":", 1)[-1], event["start"], event["length"],
                              event["text"]))
        return heard

    def copy(self) -> str:
        """The text as an assistive tool keeps it, from the changes heard."""
        text = ""
        for kind, start, length, inserted in self.changes():
            if kind == "insert":
                text = text[:start] + inserted + text[start:]
            elif kind == "delete":
                text = text[:start] + text[start + length:]
        return text

    def expect(self, text: str, last: list[tuple[str, int, int, str]] | None = None) -> None:
        """Waits for the tool's copy of the text to be text, and for the changes heard since
        the last expect() to end with last."""
        seen = self._seen
        def done() -> bool:
            new = self.changes()[seen:]
            return self.copy() == text and (last is None or new[-len(last):] == last)
        self.session.wait_until(f"the text {text!r} heard, ending in {last!r}", done,
                                seen=lambda: (self.copy(), self.changes()[seen:]))
        self._seen = len(self.changes())


def test_whole_text_heard(x_session):
    """New, an open and their undo tell of the old text's removal and of the new text, as a
    QPlainTextEdit tells them: an assistive tool's copy of the text stays in step."""
    session = x_session
    listener = Listener(session)
    session.start_veilnote(env=listener.env | {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})

    session.type_text("old")
    listener.expect("old")
    session.key("ctrl+n")
    listener.expect("", [("delete", 0, 3, "old")])
    session.key("ctrl+z")
    listener.expect("old", [("insert", 0, 3, "old")])

    file = session.tmp / "new.txt"
    file.write_bytes(b"new\r\ntext\r\n")
    session.file_item("OpenUn")
    session.wait_dialog()
    session.file_dialog_choose(file)
    session.wait_back()
    listener.expect("new\r\ntext", [("delete", 0, 3, "old"), ("insert", 0, 9, "new\r\ntext")])
    session.key("ctrl+z")
    listener.expect("old", [("delete", 0, 9, "new\r\ntext"), ("insert", 0, 3, "old")])
    if not session.app_running():
        fail("the program ended")
