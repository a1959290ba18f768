"""What the program leaves behind it: no session bus started where none runs, no core dump."""

import os
import resource
import shutil
import signal
from pathlib import Path

from veilnote_e2e import list_tree


def test_no_session_bus(x_session):
    """A bare X session without a session bus (no bus address, no bus in the runtime folder),
    as on a desktop machine with dbus-x11 installed: typing, a plain save through the file
    dialog, the about panel and Exit leave nothing under HOME (no ~/.dbus) and no process
    running (no bus daemon launched for the display)."""
    session = x_session
    if not shutil.which("dbus-launch"):
        session.log("dbus-launch (dbus-x11) is not installed: no bus could be launched anyway")
    home = session.home
    made = list_tree(home)
    documents = session.tmp / "documents"
    documents.mkdir()
    session.start_veilnote(env=session.bare_x())

    session.type_text("no bus")
    session.expect_text("no bus")
    session.file_item("SaveUn")
    session.wait_dialog("Save As")
    session.file_dialog_choose(documents / "plain.txt")
    session.wait_back()
    session.expect_file(documents / "plain.txt", b"no bus\r\n")
    session.key("alt+a")
    session.wait_panel(shown=True)
    session.key("alt+a")
    session.wait_panel(shown=False)
    session.exit_without_saving()

    left = sorted(set(list_tree(home)) - set(made))
    assert not left, f"the program left {left} under HOME"
    strays = session.stray_processes()
    assert not strays, f"the program left processes running: {strays}"


def core_files(folder: Path) -> list[str]:
    return sorted(name for name in os.listdir(folder) if name.startswith("core"))


def machine_writes_cores(folder: Path) -> str | None:
    """Why a crash's core file cannot be seen in its current folder here, or None when a
    process that crashes there with cores allowed does leave one."""
    pattern = Path("/proc/sys/kernel/core_pattern").read_text().strip()
    if pattern.startswith("|") or "/" in pattern:
        return f"cores go elsewhere here ({pattern!r})"
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    if hard == 0:
        return "this process may not allow cores"
    probe = folder / "probe"
    probe.mkdir()
    pid = os.fork()
    if pid == 0:  # the child allows cores and crashes at once
        try:
            resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
            os.chdir(probe)
            signal.signal(signal.SIGSEGV, signal.SIG_DFL)
            os.kill(os.getpid(), signal.SIGSEGV)
        finally:
            os._exit(1)
    os.waitpid(pid, 0)
    found = core_files(probe)
    shutil.rmtree(probe)
    return None if found else f"a crash leaves no core file here ({pattern!r})"


def test_no_core_dump(x_session):
    """Started with cores allowed, the program turns them off: its core size limit is 0, soft
    and hard, and a crash (SIGSEGV) leaves no core file in its folder, where a process that
    crashes with cores allowed leaves one on this machine (checked first)."""
    session = x_session
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))  # what the program inherits
    try:
        session.start_veilnote()
    finally:
        resource.setrlimit(resource.RLIMIT_CORE, (soft, hard))
    pid = session.app.pid
    limits = Path(f"/proc/{pid}/limits").read_text().splitlines()
    core_line = next(line for line in limits if line.startswith("Max core file size"))
    assert core_line.split()[4:6] == ["0", "0"], f"the program's core limit: {core_line!r}"

    reason = machine_writes_cores(session.tmp)
    session.type_text("not on disk")
    session.expect_text("not on disk")
    os.kill(pid, signal.SIGSEGV)
    status = session.wait_app_exit()
    assert status == -signal.SIGSEGV, f"the program ended with status {status}, not by SIGSEGV"
    if reason:
        session.log(f"the core limit is 0; whether a crash writes a core is not seen: {reason}")
        return
    assert not core_files(session.home), f"the crash left {core_files(session.home)}"


NOBODY = 65534


def test_not_dumpable(x_session):
    """The program makes itself not dumpable, so that no core of it goes to a crash collector
    and no other process of the user may read its memory: the kernel then gives the files of
    its /proc folder to root, where a dumpable process of the same user (a control) keeps them.
    Run as an unprivileged user (nobody when the suite runs as root), since a root process's
    files belong to root either way."""
    session = x_session
    env = session.bare_x()
    prefix: list[str] = []
    user = os.geteuid()
    if user == 0:
        user = NOBODY
        # It cannot reach the session's folders, which is no matter here.
        prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    control = session.spawn("control", [*prefix, "sleep", "60"])
    session.wait_until("the control process to start", lambda: _runs_sleep(control.pid))
    owner = os.stat(f"/proc/{control.pid}/status").st_uid
    if owner != user:
        session.log(f"a dumpable process's /proc files belong to {owner} here, not {user}")
        return
    session.start_veilnote(env=env, prefix=prefix)
    owner = os.stat(f"/proc/{session.app.pid}/status").st_uid
    assert owner == 0, f"the program's /proc files belong to {owner}: it is dumpable"
    session.exit_without_saving()


def _runs_sleep(pid: int) -> bool:
    # setpriv, where it comes first, has changed the user and handed over to sleep.
    return Path(f"/proc/{pid}/comm").read_text().strip() == "sleep"
