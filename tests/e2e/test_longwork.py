"""Long work in the real window: while a save writes a large text the window keeps painting and
answering the window manager, and what the user types meanwhile is dropped, not typed
afterwards."""

import contextlib
import time

from veilnote_e2e import FILE_ITEMS, SCREEN, Geometry, Image, Session, fail

# A text whose encrypted save takes a good part of a second: lines of 100 characters, CR LF
# each, 500 MB in all.
LINE = b"0123456789" * 9 + b"abcdefgh\r\n"
LINES = 5_000_000
WAIT_CAPTION = "Please wait... I have not crashed."
# How long the window may take to answer a ping while it works (desktops offer to kill a
# window after some seconds; the program's aim is a quarter of a second).
PING_LIMIT = 0.5
# How soon the place where a dialog stood shows the window again once the dialog has gone.
REPAINT_LIMIT = 0.3


def open_menu_when_ready(session: Session) -> None:
    """Opens the File list once the program takes keys again: keys sent while a command works
    are dropped, so Alt+F is sent again until the list shows."""
    deadline = time.monotonic() + 60
    while True:
        session.key("alt+f")
        if session.poll(lambda: len(session.app_windows()) == 2, timeout=1.0):
            return
        if time.monotonic() > deadline:
            fail("the File list did not open within 60 s: the program takes no keys")


def expect_ping_answered(session: Session, answered: int) -> float:
    """Sends a ping and waits for its answer, at most PING_LIMIT; gives how long it took."""
    with contextlib.closing(session.ping()) as ping:
        sent = time.monotonic()
        while not ping.answered():
            waited = time.monotonic() - sent
            if waited > PING_LIMIT:
                fail(f"a ping during the save had no answer after {waited:.2f} s "
                     f"({answered} answered before)")
            ping.wait(PING_LIMIT - waited)
        return time.monotonic() - sent


def same_pixels(a: Image, b: Image) -> float:
    """The share of the pixels that two pictures of one size have alike."""
    alike = sum(a.rgb[i:i + 3] == b.rgb[i:i + 3] for i in range(0, len(a.rgb), 3))
    return alike / (a.width * a.height)


def region(session: Session, place: Geometry) -> Image:
    return session.pixels(place.x, place.y, place.width, place.height, SCREEN)


def test_pings_during_save(session):
    """The encrypted save of 500 MB: the place where the password box stood shows the window
    again within 0.3 s, every ping sent while the save writes is answered within half a second,
    and a key typed meanwhile is not in the text afterwards."""
    source = session.tmp / "large.txt"
    with open(source, "wb") as file:
        block = LINE * 10_000
        for _ in range(LINES // 10_000):
            file.write(block)
    text_size = source.stat().st_size - 2  # the final CR LF is the file's line end
    open_menu_when_ready(session)
    session.key(*["Down"] * FILE_ITEMS.index("OpenUn"), "Return")
    session.wait_dialog("Open")
    session.file_dialog_choose(source)

    open_menu_when_ready(session)
    session.close_file_menu()
    target = session.tmp / "saved.enc"
    session.key("ctrl+s")
    session.wait_dialog("Save As")
    session.file_dialog_choose(target)
    box = session.enter_new_password("pw")
    place = session.window_geometry(box)
    shown = region(session, place)
    session.key("Return")
    session.wait_until("the caption of the encrypted save",
                       lambda: session.title() == WAIT_CAPTION, seen=session.title)
    # Where the password box stood shows the window again at once, while the save works.
    session.wait_until("the password box to go", lambda: box not in session.app_windows())
    left: list[float] = [1.0]

    def repainted() -> bool:
        left[0] = same_pixels(region(session, place), shown)
        return left[0] < 0.1

    session.wait_until("the place of the password box to show the window", repainted,
                       timeout=REPAINT_LIMIT, seen=lambda: f"{left[0]:.0%} of it as it was")
    session.key("z")
    # The key reached the program before this ping's answer, while the save still worked.
    expect_ping_answered(session, 0)
    if session.title() != WAIT_CAPTION:
        fail("the save ended before a key could be typed during it; make the text larger")

    answered = 0
    slowest = 0.0
    started = time.monotonic()
    while session.title() == WAIT_CAPTION:
        slowest = max(slowest, expect_ping_answered(session, answered))
        answered += 1
        time.sleep(0.05)
    session.log(f"{answered} pings answered during the save of {time.monotonic() - started:.2f} s,"
                f" the slowest in {slowest:.3f} s")
    session.wait_dialog()
    session.expect_box(" ", "All done!")
    session.key("Return")
    session.wait_back()
    # The body holds three bytes for each character of the password field and of the text.
    if target.stat().st_size != 3 * (10 + text_size) + 2:
        fail(f"the encrypted file has {target.stat().st_size} bytes for a text of {text_size}")

    # The text still starts as the file did: the key typed during the save went nowhere.
    session.expect_copied(["ctrl+Home", "shift+Right", "ctrl+c"], "0", "the first character")
