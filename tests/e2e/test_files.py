"""Saving and opening documents, plain and encrypted, through the real dialogs."""

import time

from veilnote_e2e import APP_TITLE, SCREEN, encode_document, first_document, shown


def test_plain(session):
    """Save Unencrypted and Open Unencrypted through the menu and the real file dialog: the file
    holds the text with CR LF line ends and a final CR LF, and opening it gives the text back."""
    file = session.tmp / "plain.txt"
    session.type_text("line one")
    session.key("Return")
    session.type_text("two")
    session.expect_text("line one\ntwo")

    session.file_item("SaveUn")
    session.wait_dialog()
    session.screenshot("save-dialog", SCREEN)
    session.file_dialog_choose(file)
    session.wait_back()
    session.expect_file(file, b"line one\r\ntwo\r\n")

    session.key("ctrl+n")
    session.file_item("OpenUn")
    session.wait_dialog()
    session.file_dialog_choose(file)
    session.wait_back()
    session.expect_text("line one\ntwo")


def test_encsave(session):
    """Save Encrypted by its shortcut: Ctrl+S, a path typed into the Save As dialog and a
    password in the password box write an encrypted document that stores the password and the
    text, line breaks as CR LF; "All done!" shows once the file is written and the caption is
    "Veilnote" again."""
    file = session.tmp / "diary.txt"
    password = "two words"
    stored = b"Dear diary,\r\n\r\nall is well."
    session.type_text("Dear diary,")
    session.key("Return", "Return")
    session.type_text("all is well.")
    session.expect_text("Dear diary,\n\nall is well.")

    session.save_encrypted(file, password)
    session.screenshot("all-done", SCREEN)
    session.expect_box_text("All done!")
    assert session.title() == APP_TITLE, \
        f'the caption is {session.title()!r} while "All done!" shows'
    session.expect_encrypted(file, password, stored)
    session.key("Return")
    session.wait_back()
    session.wait_title(APP_TITLE)

    # The first encrypted save of a run draws its fillers from the generator's fixed start, so
    # the file is exactly the one the codec gives.
    got, wanted = file.read_bytes(), first_document(password.encode(), stored)
    differ = next((i for i, (a, b) in enumerate(zip(got, wanted)) if a != b),
                  min(len(got), len(wanted)))
    assert got == wanted, (
        f"{file} is not the codec's first document: {len(got)} bytes against {len(wanted)}, "
        f"first different at byte {differ}: {shown(got[differ:differ + 12])} against "
        f"{shown(wanted[differ:differ + 12])}")
    session.expect_text("Dear diary,\n\nall is well.")


def test_alldone_title(session):
    """"All done!" after an encrypted save is shown with a blank title, not the application
    title that the other boxes show (an empty caption would be replaced by the program's name,
    so the blank title is a lone space)."""
    session.type_text("x")
    session.save_encrypted(session.tmp / "x.txt", "pw")
    session.expect_box(" ", "All done!")
    session.key("Return")
    session.wait_back()


def test_encopen(session):
    """Open Encrypted by its shortcut with the right password gives back the text as it was
    saved, line breaks, an empty line and a final line break included, in place of what the
    window held."""
    file = session.tmp / "notes.txt"
    password = "tenletters"
    text = "First line\n  indented second\n\nfourth, after an empty line\n"
    session.type_text("First line")
    session.key("Return")
    session.type_text("  indented second")
    session.key("Return", "Return")
    session.type_text("fourth, after an empty line")
    session.key("Return")
    session.expect_text(text)

    session.save_encrypted(file, password)
    session.expect_box_text("All done!")
    session.key("Return")
    session.wait_back()
    session.expect_encrypted(file, password, text.replace("\n", "\r\n"))

    session.key("ctrl+n")
    session.type_text("scratch")
    session.expect_text("scratch")

    session.open_encrypted(file, password)
    session.wait_back()
    session.expect_text(text)
    session.wait_title(APP_TITLE)


def test_encopen_wrong(session):
    """Open Encrypted with a wrong password shows "Wrong Password." under the application title
    and keeps the text the window held before; a password that differs only by a trailing space
    is wrong too. The file is written by the tests' own encoder, with fillers of its own."""
    file = session.tmp / "locked.txt"
    file.write_bytes(encode_document(b"right", b"the stored text"))

    session.type_text("what was here")
    session.expect_text("what was here")
    for wrong in ("wrong", "right "):
        session.open_encrypted(file, wrong)
        session.wait_dialog()
        session.screenshot("wrong-password", SCREEN)
        session.expect_box(APP_TITLE, "Wrong Password.")
        session.key("Return")
        session.wait_back()
        session.expect_text("what was here")

    # The same file opens with the right password.
    session.open_encrypted(file, "right")
    session.wait_back()
    session.expect_text("the stored text")


def test_caption(session):
    """A caption set by a command shows at once: saving a large document encrypted, the title
    goes to "Please wait... I have not crashed." before the file exists and back to "Veilnote"
    before "All done!" shows."""
    caption = "Please wait... I have not crashed."
    source = session.tmp / "large.txt"
    target = session.tmp / "large.enc"
    # 16 MB in lines of 80 characters, ending with the CR LF that the plain open takes off.
    document = (bytes(range(48, 126)) + b"\r\n") * 200_000
    source.write_bytes(document)

    session.file_item("OpenUn")
    session.wait_dialog()
    session.file_dialog_choose(source)
    session.wait_back(timeout=60)
    # The window answers pings while the open works and drops the keys sent meanwhile: Ctrl+S
    # again until its dialog shows, once the text is in.
    session.wait_until("the Save As dialog", lambda: session.key("ctrl+s") or session.poll(
        lambda: session.title(session.active_window()) == "Save As", timeout=1.0), timeout=60)
    session.wait_dialog("Save As")
    session.file_dialog_choose(target)
    password_box = session.enter_new_password("large")

    # From the keystroke on, the title is read as fast as the X server answers, until the next
    # box has the keyboard.
    enter = session.key_in_background("Return")
    titles = [session.title()]
    shown_at = back_at = None
    file_there = shot_late = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        title, now = session.title(), time.monotonic()
        if title != titles[-1]:
            titles.append(title)
        if title == caption and shown_at is None:
            shown_at, file_there = now, target.exists()
            session.screenshot("caption-while-busy", SCREEN)
        elif title == caption and not shot_late and now - shown_at > 0.1:
            # Again once the window manager has had time to draw the caption.
            session.screenshot("caption-while-busy", SCREEN)
            shot_late = True
        elif title != caption and shown_at is not None and back_at is None:
            back_at = now
        if session.active_window() not in (session.main_window, password_box, 0):
            break
    if session.title() != titles[-1]:  # set back just before the box showed
        titles.append(session.title())
    enter.wait(10)

    assert titles == [APP_TITLE, caption, APP_TITLE], \
        f"the title went {titles} while the document was saved"
    assert not file_there, f"{target} was there when the title first showed {caption!r}"
    if back_at is not None:
        session.log(f"the caption showed for {back_at - shown_at:.3f} s at least")

    session.wait_dialog()
    session.expect_box(" ", "All done!")
    session.expect_encrypted(target, "large", document[:-2])
    session.key("Return")
    session.wait_back()


# Long enough for a text area over QPlainTextEdit, which takes about a minute here (minutes on a
# slower or busier machine) over a document whose lines end in LF alone.
LARGE_FILE_TIMEOUT = 600


def test_large_lf_file(session):
    """A 10 MB file whose lines end in LF alone: the plain open takes it in, characters typed
    at its end (Ctrl+End) and at its start (Ctrl+Home) land there, and the plain save writes it
    back byte for byte, every LF kept as it was, the typed characters in their places: the
    final LF, which the open takes off, comes after them again."""
    source = session.tmp / "unix.txt"
    target = session.tmp / "unix-saved.txt"
    # 131072 numbered lines of 80 bytes: 10 MiB, each line telling where it belongs.
    filler = bytes(range(40, 111))
    document = b"".join(b"%07d %s\n" % (n, filler) for n in range(131072))
    source.write_bytes(document)

    session.file_item("OpenUn")
    session.wait_dialog("Open")
    session.file_dialog_choose(source)
    session.wait_back(timeout=LARGE_FILE_TIMEOUT)
    # The window answers pings while the open works and drops the keys sent meanwhile: the
    # text's last character is copied again until it comes, once the text is in.
    session.expect_copied(["ctrl+End", "shift+Left", "ctrl+c"], filler[-1:],
                          "the last character of the text")
    session.key("ctrl+End")
    session.wait_idle(timeout=LARGE_FILE_TIMEOUT)
    session.type_text("the end")
    session.wait_idle(timeout=LARGE_FILE_TIMEOUT)
    session.key("ctrl+Home")
    session.wait_idle(timeout=LARGE_FILE_TIMEOUT)
    session.type_text("Start: ")
    session.wait_idle(timeout=LARGE_FILE_TIMEOUT)

    session.file_item("SaveUn", timeout=LARGE_FILE_TIMEOUT)
    session.wait_dialog("Save As", timeout=LARGE_FILE_TIMEOUT)
    session.file_dialog_choose(target)
    session.wait_back(timeout=LARGE_FILE_TIMEOUT)
    session.expect_file(target, b"Start: " + document[:-1] + b"the end\n",
                        timeout=LARGE_FILE_TIMEOUT)
