"""The file dialog in the real window: where it shows, where it starts, and the keyboard after
it, also after its own question before replacing a file."""

import pytest

from veilnote_e2e import SCREEN, Session

SAVES = 5


def expect_over_main_window(session: Session, dialog: int) -> None:
    """The dialog, larger than the window at start, covers it from the window's own corner,
    inside the screen, rather than hang out at the screen's corner."""
    session.frame_of(dialog)
    main, main_frame = session.main_window_geometry(), session.frame_extents()
    box, box_frame = session.window_geometry(dialog), session.frame_extents(dialog)
    main_corner = (main.x - main_frame.left, main.y - main_frame.top)
    box_corner = (box.x - box_frame.left, box.y - box_frame.top)
    box_end = (box.x + box.width + box_frame.right, box.y + box.height + box_frame.bottom)
    screen = session.screen_size()
    assert all(abs(a - b) <= 2 for a, b in zip(box_corner, main_corner)), \
        f"the dialog's frame starts at {box_corner}, the window's at {main_corner}"
    assert box_end[0] <= screen[0] and box_end[1] <= screen[1], \
        f"the dialog's frame ends at {box_end}, outside the {screen[0]}x{screen[1]} screen"


def replace_again_and_again(session: Session) -> None:
    """Save Unencrypted onto an existing file several times in a row, each time answering the
    dialog's own question with Yes: the main window has the keyboard after each save, and what
    is typed then goes into the text. The first save types the file's full path, in another
    folder than the one the dialog shows; the later ones type its name alone, which the dialog
    takes in the folder of the file chosen last, and so does the Open dialog after them."""
    folder = session.tmp / "elsewhere" / "notes"
    folder.mkdir(parents=True)
    file = folder / "notes.txt"
    file.write_bytes(b"old\r\n")
    text = "a"
    session.type_text(text)
    for save in range(SAVES):
        session.file_item("SaveUn")
        dialog = session.wait_dialog("Save As")
        if save == 0:
            session.screenshot(f"{session.name}-dialog", SCREEN)
            expect_over_main_window(session, dialog)
        session.file_dialog_choose(file if save == 0 else file.name)
        session.wait_dialog("Save As")
        session.key("alt+y")
        session.wait_back()
        session.expect_file(file, text.encode() + b"\r\n")
        typed = str(save)
        session.type_text(typed)
        text += typed
    session.expect_text(text)

    session.key("ctrl+n")
    session.file_item("OpenUn")
    session.wait_dialog("Open")
    session.file_dialog_choose(file.name)
    session.wait_back()
    session.type_text("!")
    session.expect_text("!" + text[:-1])


def test_replace_keyboard(session):
    """At 96 DPI."""
    replace_again_and_again(session)


@pytest.mark.desktop(dpi=192)
def test_replace_keyboard_192dpi(session):
    """At 192 DPI, where every logical pixel is 2 x 2."""
    replace_again_and_again(session)
