"""The layout rule in the real window, with the window manager's real frame: the text area covers
the client area below the menu bar exactly, its scroll bars inside it, whatever the caption
bar's height and the screen's density."""

import pytest

from veilnote_e2e import APP_TITLE, Extents, Fit, Layout, Session


def fitted_at_start(session: Session, layout: Layout) -> Fit:
    """The window's stored client area inside openbox's frame, the text area covering it."""
    client = session.main_window_geometry()
    extents = session.frame_extents()
    return layout.wait_fitted(client.width + extents.left + extents.right,
                              client.height + extents.top + extents.bottom)


def resize_and_maximise(session: Session) -> None:
    """The text area covers the client area at start, after the window is made larger, once it
    is maximised and once it is restored, where the frame has its former size again."""
    layout = session.layout()
    start = fitted_at_start(session, layout)
    session.screenshot(f"{session.name}-start")

    # Larger by 20 logical pixels across and 10 down: the text area follows by the same amounts.
    across, down = session.scaled(20), session.scaled(10)
    client = session.main_window_geometry()
    session.resize_window(client.width + across, client.height + down)
    larger = layout.wait_fitted(start.frame_width + across, start.frame_height + down)
    grown = (larger.text_width - start.text_width, larger.text_height - start.text_height)
    assert abs(grown[0] - across) < layout.band and abs(grown[1] - down) < layout.band, \
        f"the window grew by {across}x{down}, the text area by {grown[0]}x{grown[1]}"
    session.screenshot(f"{session.name}-larger")

    # No panel or dock reserves room on the test server, so a maximised frame is the whole
    # screen.
    session.toggle_maximise()
    layout.wait_fitted(*session.screen_size())
    session.screenshot(f"{session.name}-maximised")

    session.toggle_maximise()
    restored = layout.wait_fitted(larger.frame_width, larger.frame_height)
    assert (restored.text_width, restored.text_height) == (larger.text_width,
                                                           larger.text_height), \
        f"restored, the text area is {restored.text_width}x{restored.text_height}, " \
        f"not {larger.text_width}x{larger.text_height}"
    session.screenshot(f"{session.name}-restored")


def test_layout(session):
    """The text area covers the client area at start, after the window is made larger, and after
    it is minimised and brought back. A window asked to be 1 pixel high goes as low as it can,
    which leaves no room under the menu bar, and keeps its width: with the real margins the text
    area never gets a negative size, so the window is not sent to 5000 x 5000 twips. Made
    larger again, the text area covers the client area again."""
    layout = session.layout()
    start = fitted_at_start(session, layout)
    session.screenshot("layout-start")

    # 20 pixels wider and 10 taller: the text area follows by the same amounts.
    client = session.main_window_geometry()
    session.resize_window(client.width + 20, client.height + 10)
    larger = layout.wait_fitted(start.frame_width + 20, start.frame_height + 10)
    assert (larger.text_width, larger.text_height) == (start.text_width + 20,
                                                       start.text_height + 10), \
        f"the text area went from {start.text_width}x{start.text_height} to " \
        f"{larger.text_width}x{larger.text_height}"
    session.screenshot("layout-larger")

    # Minimised, the window keeps its size (the client window's: openbox shrinks the frame
    # itself while it animates the minimising); brought back, it has the size it had, fitted,
    # and nothing else shows.
    before = session.main_window_geometry()
    session.minimise()
    minimised = session.main_window_geometry()
    assert minimised[2:] == before[2:], \
        f"minimised, the window is {minimised.width}x{minimised.height}, " \
        f"not {before.width}x{before.height}"
    session.restore_minimised()
    layout.wait_fitted(larger.frame_width, larger.frame_height)
    shown = session.app_windows()
    assert shown == [session.main_window], f"{len(shown)} windows show after restoring"
    assert session.title() == APP_TITLE, f"the title is {session.title()!r} after restoring"

    # Asked for 1 pixel, the client window gets the height of its menu bar, the least that Qt
    # allows: the frame is then lower than the 46 pixels that fixed margins took, and the
    # client area under the menu bar is empty.
    session.resize_window(client.width, 1)
    low = session.wait_until(
        "the window to be as low as it goes",
        lambda: (g := session.main_window_geometry()).height < client.height and g,
        seen=session.main_window_geometry)
    session.wait_idle()
    session.type_text("still typing")
    session.expect_text("still typing")
    after = session.main_window_geometry()
    frame_w, frame_h = layout.frame_size()
    session.screenshot("layout-low")
    assert after == low, f"the low window changed from {low} to {after}"
    assert after.width == client.width, \
        f"the window went from {client.width} to {after.width} pixels wide"
    assert after.height == layout.client_y, \
        f"asked for 1 pixel, the window is {after.height} high, not {layout.client_y} " \
        "(the menu bar alone)"
    assert frame_h < 46, f"the frame is {frame_w}x{frame_h}, not lower than 46 pixels"

    session.resize_window(client.width, client.height)
    layout.wait_fitted(start.frame_width, start.frame_height)
    session.screenshot("layout-back")
    session.key("ctrl+End")
    session.type_text("!")
    session.expect_text("still typing!")


def test_layout_maximise(session):
    """Maximised, the frame fills the screen and the text area covers the client area; restored,
    the frame has its former size and the text area covers the client area again."""
    resize_and_maximise(session)


@pytest.mark.desktop(theme="veilnote-tall")
def test_layout_tall_title(session):
    """Under a theme with a caption bar 32 pixels high the text area covers the client area, its
    scroll bars inside it, at start, made larger, maximised and restored."""
    extents = session.frame_extents()
    assert extents == Extents(1, 1, 34, 6), \
        f"the frame extents are {extents}, not the tall theme's 1, 1, 34, 6"
    resize_and_maximise(session)


@pytest.mark.desktop(dpi=192)
def test_layout_192dpi(session):
    """At 192 DPI (Xft.dpi 192, so Qt draws every logical pixel as 2 x 2) the text area covers the
    client area, its scroll bars inside it, at start, made larger, maximised and restored."""
    client = session.main_window_geometry()
    assert client.width == 2 * 449, \
        f"the window is {client.width} pixels wide, not the 898 of 449 logical pixels at 2x"
    resize_and_maximise(session)
