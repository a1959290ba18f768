"""The about panel and its links through the real xdg-open."""

import shutil

import pytest

from veilnote_e2e import LINK_BLUE, PANEL_GREY, px


def test_about(session):
    """Alt+A shows the light grey about panel at 30, 30 twips of the client area, a second Alt+A
    hides it; while it shows, typing goes on in the text area under it."""
    assert not session.panel_shown(), "the panel shows at start"
    session.key("alt+a")
    session.wait_panel(shown=True)
    session.screenshot("about-shown")

    # Its top-left corner lies 2 pixels into the client area: grey from there, not one pixel
    # above (at a point right of the credit label) nor one pixel left of it (at a point below
    # the labels).
    corner = px(30)
    right = corner + px(3420)
    low = corner + px(1950)
    for x, y, grey, what in (
        (right, corner, True, f"the panel's top edge is not at {corner}"),
        (right, corner - 1, False, f"the panel starts above {corner}"),
        (corner, low, True, f"the panel's left edge is not at {corner}"),
        (corner - 1, low, False, f"the panel starts left of {corner}"),
    ):
        colour = session.client_pixel(x, y)
        assert (colour == PANEL_GREY) == grey, f"{what}: {colour} at {x}, {y} of the client area"

    session.type_text("typed under the panel")
    session.expect_text("typed under the panel")
    assert session.panel_shown(), f"typing hid the panel: {session.panel_colour()} where it shows"

    session.key("alt+a")
    session.wait_panel(shown=False)
    session.screenshot("about-hidden")
    session.key("ctrl+End")
    session.type_text("!")
    session.expect_text("typed under the panel!")


# The two labels, in pixels of the client area: the panel at 30, 30 twips, Label2 at 0, 480 and
# Label3 at 0, 720 in it, each 255 twips high.
PANEL = px(30)
LABEL_HEIGHT = px(255)
MAIL_TOP = PANEL + px(480)
WEB_TOP = PANEL + px(720)


def start_with_panel(session, links, text):
    """Starts the program with the isolated link set-up, types the text and shows the about
    panel over it."""
    session.start_veilnote(env=links.env)
    session.type_text(text)
    session.expect_text(text)
    session.key("ctrl+End")
    session.key("alt+a")
    session.wait_panel(shown=True)


def test_links(x_session):
    """The about panel's links through the real xdg-open, with no desktop environment: a click
    on the e-mail address starts the registered mail program with "mailto:" and the address, a
    click on the home-page address the registered browser with "http://" and the address. Each
    program gets exactly its own link, once; the panel stays shown and the document is
    unchanged."""
    session = x_session
    links = session.isolate_links()
    links.register_handler("mailto", "mail")
    links.register_handler("http", "browser")
    start_with_panel(session, links, "my document")

    for top, width in ((MAIL_TOP, px(1455)), (WEB_TOP, px(3375))):
        blue = session.client_count(LINK_BLUE, PANEL, top, width, LABEL_HEIGHT)
        assert blue > 0, f"no blue text in the label at {PANEL}, {top}"

    session.client_click(PANEL + 20, MAIL_TOP + LABEL_HEIGHT // 2)
    links.wait_calls(1)
    mail = "mailto:mail@veilnote.test\n"
    assert links.got("mail") == mail, f"the mail program got {links.got('mail')!r}"
    assert links.got("browser") is None, "the e-mail link started the browser"

    session.client_click(PANEL + 20, WEB_TOP + LABEL_HEIGHT // 2)
    statuses = links.wait_calls(2)
    web = "http://www.veilnote.test\n"
    assert links.got("browser") == web, f"the browser got {links.got('browser')!r}"
    assert links.got("mail") == mail, f"the mail program got {links.got('mail')!r}"
    assert statuses == [0, 0], f"xdg-open failed: {links.calls()}"

    assert session.panel_shown(), "a link click hid the panel"
    assert session.active_window() == session.main_window, \
        f"the main window lost the keyboard to {session.describe(session.active_window())}"
    session.type_text("!")
    session.expect_text("my document!")


def test_links_none(x_session):
    """The about panel's links with no mail program and no browser registered anywhere (empty
    XDG folders, no BROWSER): xdg-open finds nothing, and a click shows nothing from the
    program, opens no window and changes neither the panel nor the document."""
    session = x_session
    links = session.isolate_links()
    # With no handler xdg-open falls back to a list of well-known browsers.
    for browser in ("x-www-browser", "firefox", "iceweasel", "seamonkey", "mozilla", "epiphany",
                    "konqueror", "chromium", "chromium-browser", "google-chrome", "www-browser",
                    "links2", "elinks", "links", "lynx", "w3m"):
        if shutil.which(browser):
            pytest.skip(f"the browser {browser} is installed")
    start_with_panel(session, links, "my document")
    windows = session.client_list()

    session.client_click(PANEL + 20, MAIL_TOP + LABEL_HEIGHT // 2)
    links.wait_calls(1)
    session.client_click(PANEL + 20, WEB_TOP + LABEL_HEIGHT // 2)
    statuses = links.wait_calls(2)
    # xdg-open's status 3: no method available for opening the link.
    assert statuses == [3, 3], f"xdg-open did not fail for want of a handler: {links.calls()}"

    # The program has handled the clicks once it handles the keys that follow them.
    session.type_text("!")
    session.expect_text("my document!")
    assert session.active_window() == session.main_window, \
        f"the main window lost the keyboard to {session.describe(session.active_window())}"
    shown = session.app_windows()
    assert shown == [session.main_window], f"the program shows {len(shown)} windows"
    assert len(session.client_list()) == len(windows), \
        f"a window has opened: {len(windows)} managed windows, now {len(session.client_list())}"
    assert session.panel_shown(), "a link click hid the panel"
