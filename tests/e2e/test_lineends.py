"""Plain files come back as they were: whatever their final line end, a plain open and save
gives the same bytes; and a save does not replace unasked a file changed on disk since."""

from veilnote_e2e import Session


def open_and_save(session: Session, source, target) -> None:
    session.file_item("OpenUn")
    session.wait_dialog("Open")
    session.file_dialog_choose(source)
    session.wait_back()
    session.file_item("SaveUn")
    session.wait_dialog("Save As")
    session.file_dialog_choose(target)
    session.wait_back()


def test_line_ends_round_trip(session):
    """An LF script, a text ending in a lone CR and one with no final line end are the same
    bytes after Open Unencrypted and Save Unencrypted; a typed text ends in CR LF."""
    files = {
        "script.sh": b"#!/bin/sh\necho one\n",
        "mac.txt": b"one\rtwo\r",
        "bare.txt": b"one\r\ntwo",
    }
    for name, data in files.items():
        (session.tmp / name).write_bytes(data)
        open_and_save(session, session.tmp / name, session.tmp / f"saved-{name}")
        session.expect_file(session.tmp / f"saved-{name}", data)

    session.key("ctrl+n")
    session.type_text("typed")
    session.file_item("SaveUn")
    session.wait_dialog("Save As")
    session.file_dialog_choose(session.tmp / "typed.txt")
    session.wait_back()
    session.expect_file(session.tmp / "typed.txt", b"typed\r\n")


def replace_question(session: Session, file) -> None:
    """Save Unencrypted over file: the dialog's own question answered Yes, then waits for the
    question that follows it."""
    session.file_item("SaveUn")
    session.wait_dialog("Save As")
    session.file_dialog_choose(file)
    session.wait_dialog("Save As")
    session.key("alt+y")
    session.wait_dialog()


def test_changed_on_disk(session):
    """A file rewritten by another program after the open: the save over it asks whether to
    replace it; Enter (No, the default) keeps the other program's bytes, Yes replaces them."""
    file = session.tmp / "notes.txt"
    file.write_bytes(b"mine\r\n")
    session.file_item("OpenUn")
    session.wait_dialog("Open")
    session.file_dialog_choose(file)
    session.wait_back()
    session.expect_text("mine")
    theirs = b"written by another program, longer than mine\r\n"
    file.write_bytes(theirs)

    question = f"{file} has changed on disk since Veilnote opened it. Replace it anyway?"
    replace_question(session, file)
    session.expect_box("Veilnote", question)
    session.key("Return")
    session.wait_back()
    session.hold("the other program's file", lambda: file.read_bytes() == theirs, 0.5)

    replace_question(session, file)
    session.expect_box("Veilnote", question)
    session.key("alt+y")
    session.wait_back()
    session.expect_file(file, b"mine\r\n")
