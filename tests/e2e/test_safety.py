"""Where backing out, a mistyped password or an odd file must not cost the text or block the
window: files that are not regular, the Yes/No box that answers only Yes or No, the new
password asked twice, unreadable files, and nothing written but the documents."""

import os
import shutil
import subprocess

import pytest

from veilnote_e2e import APP_TITLE, file_changes, list_tree


def open_plain(session, path):
    """Open Unencrypted from the File list, the path typed into the Open dialog."""
    session.file_item("OpenUn")
    session.wait_dialog("Open")
    session.file_dialog_choose(path)


def open_encrypted_file(session, path):
    """Ctrl+O, the path typed into the Open dialog."""
    session.key("ctrl+o")
    session.wait_dialog("Open")
    session.file_dialog_choose(path)


def expect_refused(session, path, reason):
    """The open is refused with "Cannot open <path>: <reason>" and no other question (no
    password box), and once that is answered the window has the keyboard again."""
    session.wait_dialog()
    session.expect_box(APP_TITLE, f"Cannot open {path}: {reason}")
    session.key("Return")
    session.wait_back()


def both_opens_refused(session, path, reason: str):
    """The plain open and the encrypted open of path each say why they cannot open it, and the
    text area keeps "kept"."""
    for open_file in (open_plain, open_encrypted_file):
        open_file(session, path)
        expect_refused(session, path, reason)
        session.expect_text("kept")


def test_open_fifo(session):
    """A FIFO, which nothing writes into, is neither plainly nor encrypted opened: each open
    says at once that it is not a regular file (reading it would wait for a writer for ever),
    the text stays, and the window still answers Exit."""
    fifo = session.tmp / "pipe"
    os.mkfifo(fifo)
    session.type_text("kept")
    session.expect_text("kept")

    both_opens_refused(session, fifo, "Not a regular file.")
    session.exit_without_saving()


def test_open_device(session):
    """The plain open of /dev/zero, a device that never ends, is refused at once as not a
    regular file, and the text stays."""
    session.type_text("kept")
    session.expect_text("kept")
    open_plain(session, "/dev/zero")
    expect_refused(session, "/dev/zero", "Not a regular file.")
    session.expect_text("kept")


def test_encrypt_question_stays(session):
    """"Do you want to encrypt your document?" answers only Yes or No: Escape, the window
    manager's close request and WM_DELETE_WINDOW itself each leave it up, with nothing saved
    and no Save As dialog. No then starts the plain save, whose Save As dialog shows;
    cancelling that keeps the window open with its text and writes nothing."""
    session.type_text("a private text")
    session.expect_text("a private text")
    before = session.snapshot_files()

    session.ask_to_close()
    session.key("alt+y")
    box = session.wait_dialog()
    session.expect_box(APP_TITLE, "Do you want to encrypt your document?")

    def still_asking() -> bool:
        return session.active_window() == box and not session.find_windows("Save As")

    def showing() -> str:
        return f"{session.describe(session.active_window())} active, the program's windows " \
               f"{[session.describe(w) for w in session.app_windows()]}"

    for backing_out, send in (("Escape", lambda: session.key("Escape")),
                              ("the window manager's close request",
                               lambda: session.close_window(box)),
                              ("WM_DELETE_WINDOW", lambda: session.delete_window(box))):
        send()
        session.wait_idle()
        session.hold(f"the box after {backing_out}", still_asking, seen=showing)
        session.expect_box(APP_TITLE, "Do you want to encrypt your document?")
    after = session.snapshot_files()
    assert after == before, f"files changed in {session.home}: {file_changes(before, after)}"

    session.key("alt+n")
    session.wait_dialog("Save As")
    session.key("Escape")
    session.wait_back()
    assert session.app_running(), "the program has ended"
    session.expect_text("a private text")
    after = session.snapshot_files()
    assert after == before, f"files changed in {session.home}: {file_changes(before, after)}"


def test_passwords_differ(session):
    """The encrypted save asks for the new password twice; two different entries say "The
    passwords do not match." and write nothing, from the menu as from the closing prompt, where
    the window then stays open with its text."""
    folder = session.tmp / "documents"
    folder.mkdir()
    file = folder / "secret.txt"
    session.type_text("my secret")
    session.expect_text("my secret")

    def mismatch(first: str, second: str) -> None:
        session.file_dialog_choose(file)
        session.enter_new_password(first, again=second)
        session.key("Return")
        session.wait_dialog()
        session.expect_box(APP_TITLE, "The passwords do not match.")
        session.key("Return")
        session.wait_back()

    session.key("ctrl+s")
    session.wait_dialog("Save As")
    mismatch("first", "second")
    assert not list_tree(folder), f"{folder} holds {list_tree(folder)}"
    session.expect_text("my secret")

    session.close_to_encrypted_save()
    mismatch("one", "two")
    assert session.app_running(), "the program has ended"
    assert not list_tree(folder), f"{folder} holds {list_tree(folder)}"
    session.expect_text("my secret")


# Drops every capability from the program, so that file modes bind it when it runs as root.
NO_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"]


def test_open_unreadable(x_session):
    """A regular file that the program may not read: the plain open and the encrypted open say
    "Cannot open <path>: Permission denied." (the encrypted one asks no password) and the text
    stays. As root the program runs without capabilities, where the file's mode binds."""
    session = x_session
    file = session.tmp / "locked.txt"
    file.write_bytes(b"not for you\r\n")
    file.chmod(0)
    prefix = []
    if os.geteuid() == 0:
        if not shutil.which("setpriv"):
            pytest.skip("running as root, and setpriv is not there to drop the capabilities")
        probe = subprocess.run([*NO_CAPABILITIES, "test", "-r", str(file)], check=False,
                               capture_output=True)
        if probe.returncode == 0:
            pytest.skip("running as root, and setpriv does not make a mode 000 file unreadable")
        if probe.returncode != 1:
            pytest.skip(f"setpriv cannot drop the capabilities here: {probe.stderr!r}")
        prefix = NO_CAPABILITIES
    session.start_veilnote(prefix=prefix)
    session.type_text("kept")
    session.expect_text("kept")

    both_opens_refused(session, file, "Permission denied.")


def test_no_traces(x_session):
    """Every command once (typing, plain save, encrypted save, plain open, encrypted open, about,
    new, exit) under a fresh HOME whose XDG folders are empty, the runtime folder elsewhere:
    nothing is left under HOME, and the documents' folder holds the two documents alone."""
    session = x_session
    home = session.home
    xdg = {"XDG_CONFIG_HOME": ".config", "XDG_DATA_HOME": ".local/share",
           "XDG_CACHE_HOME": ".cache", "XDG_STATE_HOME": ".local/state"}
    for relative in xdg.values():
        (home / relative).mkdir(parents=True)
    runtime = session.tmp / "runtime"  # the session's private one, beside HOME
    assert not runtime.is_relative_to(home)
    made = list_tree(home)
    documents = session.tmp / "documents"
    documents.mkdir()
    plain, encrypted = documents / "plain.txt", documents / "encrypted.txt"
    session.start_veilnote(env={name: str(home / relative) for name, relative in xdg.items()}
                           | {"HOME": str(home), "XDG_RUNTIME_DIR": str(runtime)})

    session.type_text("leave no trace")
    session.expect_text("leave no trace")
    session.file_item("SaveUn")
    session.wait_dialog("Save As")
    session.file_dialog_choose(plain)
    session.wait_back()
    session.expect_file(plain, b"leave no trace\r\n")

    session.save_encrypted(encrypted, "pw")
    session.expect_box(" ", "All done!")
    session.key("Return")
    session.wait_back()
    session.expect_encrypted(encrypted, "pw", "leave no trace")

    session.key("ctrl+n")
    open_plain(session, plain)
    session.wait_back()
    session.expect_text("leave no trace")
    session.key("ctrl+n")
    session.open_encrypted(encrypted, "pw")
    session.wait_back()
    session.expect_text("leave no trace")

    session.key("alt+a")
    session.wait_panel(shown=True)
    session.key("alt+a")
    session.wait_panel(shown=False)
    session.exit_without_saving()

    left = sorted(set(list_tree(home)) - set(made))
    assert not left, f"the program left {left} under HOME"
    assert list_tree(documents) == ["encrypted.txt", "plain.txt"], \
        f"the documents' folder holds {list_tree(documents)}"
    session.log(f"the runtime folder holds {list_tree(runtime)}")
