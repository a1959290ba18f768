"""The layout rule in the real window, with the window manager's real frame: the text area is
the frame's size less 8 pixels across and 46 down."""

from veilnote_e2e import APP_TITLE, px


def test_layout(session):
    """The text area fits the frame at start, after the window is made larger, and after it is
    minimised and brought back; a window made lower than 46 pixels is sent to 5000 x 5000 twips
    and the text area fitted to that."""
    layout = session.layout()

    # At start: the window's stored client area inside openbox's frame, the text area fitted.
    client = session.main_window_geometry()
    extents = session.frame_extents()
    start = layout.wait_fitted(client.width + extents.left + extents.right,
                               client.height + extents.top + extents.bottom)
    session.screenshot("layout-start")

    # 20 pixels wider and 10 taller: the text area follows by the same amounts and stays at 0, 0
    # (its left edge is the client area's first column).
    session.resize_window(client.width + 20, client.height + 10)
    larger = layout.wait_fitted(start.frame_width + 20, start.frame_height + 10)
    assert (larger.text_width, larger.text_height) == (start.text_width + 20,
                                                       start.text_height + 10), \
        f"the text area went from {start.text_width}x{start.text_height} to " \
        f"{larger.text_width}x{larger.text_height}"
    left = session.pixel(0, layout.client_y + larger.text_height // 2)
    assert left != layout.background, \
        f"the text area has left the client area's left edge: {left} there"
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

    # Lower than the bottom margin: the client is asked to be 1 pixel high, which the window
    # manager raises to the menu bar's height, so the frame is lower than 46 pixels and the text
    # area would get a negative height. The window is then sent to 5000 x 5000 twips, 333 1/3
    # pixels, which rounds to 333 (334 if rounded up), and the text area is fitted to that.
    session.resize_window(client.width, 1)
    layout.wait_fitted(px(5000), px(5000), slack=1)
    session.screenshot("layout-fallback")

    session.type_text("still typing")
    session.expect_text("still typing")


def test_layout_maximise(session):
    """Maximised, the frame fills the screen and the text area is the screen's size less the
    margins; restored, the frame and the text area have their former sizes again."""
    layout = session.layout()
    client = session.main_window_geometry()
    extents = session.frame_extents()
    start = layout.wait_fitted(client.width + extents.left + extents.right,
                               client.height + extents.top + extents.bottom)

    # No panel or dock reserves room on the test server, so a maximised frame is the whole
    # screen.
    screen_w, screen_h = session.screen_size()
    session.toggle_maximise()
    layout.wait_fitted(screen_w, screen_h)
    session.screenshot("layout-maximised")

    session.toggle_maximise()
    restored = layout.wait_fitted(start.frame_width, start.frame_height)
    assert (restored.text_width, restored.text_height) == (start.text_width,
                                                           start.text_height), \
        f"restored, the text area is {restored.text_width}x{restored.text_height}, " \
        f"not {start.text_width}x{start.text_height}"
    session.screenshot("layout-restored")
