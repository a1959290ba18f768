"""Slips of the hand that must not cost the text: a word typed into the closing prompt, clicks
on the about panel that are not a click on OK, a file named on the command line."""

from veilnote_e2e import APP_TITLE, file_changes, px


def prompt_stays(session, box: int, text: str) -> None:
    """The box stays up with the keyboard and the program runs on, after it has handled the
    keys typed into it."""
    session.wait_idle(box)
    session.hold(f"the box {text!r} staying up",
                 lambda: session.app_running() and session.active_window() == box,
                 seen=lambda: (f"{session.describe(session.active_window())} active, the program "
                               f"{'running' if session.app_running() else 'ended'}"))
    session.expect_box(APP_TITLE, text)


def test_exit_typed_word(session):
    """Ctrl+X pressed to cut, then a word typed on ("now"): no letter answers "Do you want to
    save your document?", so the window stays with its text; Esc then keeps the window, and the
    next Exit asks again and is answered with Alt+N."""
    session.type_text("a text to cut")
    session.expect_text("a text to cut")
    before = session.snapshot_files()

    box = session.ask_to_close()
    session.type_text("now")
    prompt_stays(session, box, "Do you want to save your document?")
    session.key("Escape")
    session.wait_back()
    session.expect_text("a text to cut")

    session.exit_without_saving()
    after = session.snapshot_files()
    assert after == before, f"files changed in {session.home}: {file_changes(before, after)}"


def test_encrypt_typed_word(session):
    """Yes to "Do you want to save your document?", then "no" typed: no letter answers "Do you
    want to encrypt your document?", so no plain save starts; Alt+Y then leads to the encrypted
    save's Save As dialog, and Esc there keeps the window with its text."""
    session.type_text("private")
    session.expect_text("private")
    before = session.snapshot_files()

    session.ask_to_close()
    session.key("Return")
    box = session.wait_dialog()
    session.expect_box(APP_TITLE, "Do you want to encrypt your document?")
    session.type_text("no")
    prompt_stays(session, box, "Do you want to encrypt your document?")
    session.key("alt+y")
    session.wait_dialog("Save As")
    session.key("Escape")
    session.wait_back()

    assert session.app_running(), "the program has ended"
    session.expect_text("private")
    after = session.snapshot_files()
    assert after == before, f"files changed in {session.home}: {file_changes(before, after)}"


# The OK button in pixels of the client area: the panel at 30, 30 twips, OK at 120, 1080 in it,
# 3135 by 840 twips.
OK_LEFT = px(30) + px(120)
OK_TOP = px(30) + px(1080)
OK_MIDDLE = (OK_LEFT + px(3135) // 2, OK_TOP + px(840) // 2)


def test_about_ok_presses(session):
    """Presses on the about panel's OK that are not a click on it (a right click, a middle
    click, a left press dragged off the panel before its release) leave the panel up and the
    keyboard with the text area: what is typed after each goes into the text. A plain click on
    OK then hides the panel, and typing goes on."""
    session.key("alt+a")
    session.wait_panel(shown=True)
    client_y = session.client_y
    x, y = OK_MIDDLE[0], OK_MIDDLE[1] + client_y
    off = (px(3700), px(2300) + client_y)  # right of the panel and below it, on the text area

    typed = ""
    for what, word, press in (
        ("right click", "one", lambda: session.click(x, y, button=3)),
        ("middle click", " two", lambda: session.click(x, y, button=2)),
        ("left press dragged off", " three", lambda: session.drag(x, y, *off, button=1)),
    ):
        press()
        session.wait_idle()
        typed += word
        session.type_text(word)
        session.expect_text(typed)
        assert session.panel_shown(), f"the {what} on OK hid the panel"
        session.key("ctrl+End")

    session.click(x, y)
    session.wait_panel(shown=False)
    session.type_text("!")
    session.expect_text(typed + "!")


def test_argument_note(x_session):
    """A file named on the command line is not opened: one line on standard error says that
    Veilnote takes no arguments and that files are opened from the File menu, and the window
    opens as usual, empty, and takes typing."""
    session = x_session
    notes = session.home / "notes.txt"
    notes.write_bytes(b"what the file holds\r\n")
    session.start_veilnote(args=[str(notes), "--help"])
    session.wait_idle()

    note = "Veilnote takes no arguments: files are opened from its File menu."
    lines = session.program_output().splitlines()
    assert lines.count(note) == 1, f"the program wrote {lines!r}, not the note {note!r} once"
    session.type_text("typed")
    session.expect_text("typed")
    assert notes.read_bytes() == b"what the file holds\r\n", "the named file has changed"
    session.exit_without_saving()
