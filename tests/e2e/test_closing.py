"""Closing the window: the closing prompt and the saves it leads to."""

from veilnote_e2e import file_changes


def test_exit_no(session):
    """Exit by its shortcut, then No: the program ends at once with status 0 and writes no
    file."""
    session.type_text("never saved")
    session.expect_text("never saved")
    before = session.snapshot_files()

    session.exit_without_saving()
    after = session.snapshot_files()
    assert after == before, f"files changed in {session.home}: {file_changes(before, after)}"


def test_exit_cancel_dialog(session):
    """Exit, Yes to saving, Yes to encrypting, then Escape in the Save As dialog: nothing is
    saved, so the window stays open with its text, and the next Exit asks again."""
    session.type_text("keep all of this")
    session.expect_text("keep all of this")
    before = session.snapshot_files()

    session.close_to_encrypted_save()
    session.key("Escape")
    session.wait_back()

    assert session.app_running(), "the program has ended"
    session.expect_text("keep all of this")
    after = session.snapshot_files()
    assert after == before, f"files changed in {session.home}: {file_changes(before, after)}"

    session.ask_to_close()
    session.key("Escape")
    session.wait_back()
    assert session.app_running(), "the program has ended"


def test_exit_save(session):
    """Exit, Yes to saving, Yes to encrypting, a path and a password: the encrypted document is
    written, "All done!" is answered, and then the window closes and the program ends with
    status 0."""
    file = session.tmp / "last-words.txt"
    session.type_text("saved on the way out")
    session.expect_text("saved on the way out")

    session.close_to_encrypted_save()
    session.file_dialog_choose(file)
    session.enter_new_password("bye")
    session.key("Return")
    session.wait_dialog()
    session.expect_box_text("All done!")
    assert session.app_running(), 'the program ended before "All done!" was answered'
    session.key("Return")
    status = session.wait_app_exit()
    assert status == 0, f"the program ended with status {status}"
    session.expect_encrypted(file, "bye", "saved on the way out")
