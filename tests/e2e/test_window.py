"""The main window at start, typing, the menus by keyboard and Ctrl+X."""

from veilnote_e2e import APP_TITLE, SCREEN


def test_start(session):
    """The window at start: titled "Veilnote", its client area at the stored size, and the caret
    in the empty text area."""
    assert session.title() == APP_TITLE, f"the title is {session.title()!r}"
    session.screenshot("start")
    session.screenshot("start-screen", SCREEN)

    # The client area, menu bar included, is 449 pixels wide at 96 DPI.
    geometry = session.main_window_geometry()
    assert geometry.width == 449, f"the window is {geometry.width}x{geometry.height}"

    # What is typed first is all the text there is: the area was empty and had the keyboard.
    session.type_text("x")
    session.expect_text("x")


def test_typing(session):
    """Typed text lands in the text area, Enter starts a new line, editing keys work, and Ctrl+N
    empties it without a question."""
    session.type_text("Hello, world!")
    session.key("Return")
    session.type_text("second linee")
    session.key("BackSpace")
    session.expect_text("Hello, world!\nsecond line")

    session.key("End", "ctrl+n")
    session.type_text("z")
    session.expect_text("z")
    assert session.app_running(), "the program has ended"


def test_menus(session):
    """The menus by keyboard: Alt+F opens the File list, Escape closes it, the keys come back
    to the text area however the menu bar was left, and its items run their commands."""
    session.open_file_menu()
    session.screenshot("file-menu", SCREEN)
    session.close_file_menu()
    session.type_text("abc")
    session.expect_text("abc")

    # Escape that closes only the list leaves the menu bar with the keyboard; the menu bar
    # entered again that way and left keeps it, as Qt leaves it: keys still reach the text area.
    session.open_file_menu()
    session.key("Escape")
    session.wait_idle()
    session.open_file_menu()
    session.close_file_menu()
    session.wait_idle()
    session.key("End")  # the copy above selected everything
    session.type_text("d")
    session.expect_text("abcd")

    # New empties the text area without a question.
    session.file_item("New")
    session.type_text("q")
    session.expect_text("q")

    # Exit brings the closing prompt; Cancel keeps the window and its text.
    session.file_item("Exit")
    session.wait_dialog(APP_TITLE)
    session.key("Escape")
    session.wait_back()
    session.expect_text("q")
    assert session.app_running(), "the program has ended"


def test_ctrlx(session):
    """Ctrl+X with text selected runs Exit, not a cut: the closing prompt comes, Cancel returns
    to the text and the selection as they were; a second Ctrl+X asks again, and No ends the
    program."""
    session.type_text("keep me")
    session.expect_text("keep me")  # leaves the whole text selected
    session.set_clipboard("nothing copied")

    session.key("ctrl+x")
    session.wait_dialog(APP_TITLE)
    session.screenshot("closing-prompt", SCREEN)
    session.key("Escape")
    session.wait_back()

    # Ctrl+C alone copies what is still selected; a cut would have put it there already.
    session.expect_selection("keep me")
    session.expect_text("keep me")

    session.key("ctrl+x")
    session.wait_dialog(APP_TITLE)
    session.key("alt+n")
    status = session.wait_app_exit()
    assert status == 0, f"the program ended with status {status}"
