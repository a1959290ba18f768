"""The text area's view in the real window: edits move the pixels below them and draw only what
is new; what the screen shows afterwards is what a repaint of the whole window draws."""

from veilnote_e2e import fail


def differences(a, b, width: int, height: int) -> tuple[int, int, int, int] | None:
    """The bounding box (left, top, right, bottom) of the pixels in which two pictures of the
    same size differ within their top-left width x height, or None."""
    box = None
    for y in range(height):
        row = y * a.width * 3
        if a.rgb[row : row + width * 3] == b.rgb[row : row + width * 3]:
            continue
        for x in range(width):
            i = row + x * 3
            if a.rgb[i : i + 3] != b.rgb[i : i + 3]:
                box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y),
                                                        max(box[2], x), max(box[3], y))
    return box


def test_edits_repaint(session):
    """Enter, the Backspace that joins two lines and pastes of lines, with the view scrolled
    part of the way: the pixels on screen then equal those of the window drawn afresh after a
    maximise and a restore, but for the caret, which blinks."""
    lines = [f"line {i} of the text, with a few words" for i in range(60)]
    session.set_clipboard("\n".join(lines))
    session.key("ctrl+v", "ctrl+Home")
    for _ in range(25):
        session.key("Down")
    session.key("Up", "Up", "End", "Return")
    session.type_text("new")
    session.key("Down", "Home", "BackSpace", "Down", "Down", "Home")
    session.set_clipboard("a pasted line\nand another\n")
    session.key("ctrl+v", "Up", "Up", "Up", "Up", "Home", "BackSpace")
    session.wait_idle()
    top = session.client_y
    geometry = session.main_window_geometry()
    before = session.pixels(0, top, geometry.width, geometry.height - top)

    session.toggle_maximise()
    session.wait_idle()
    session.toggle_maximise()
    session.wait_idle()
    after = session.pixels(0, top, geometry.width, geometry.height - top)
    # The text's pixels, without the scroll bars (whose buttons the maximise may leave lit).
    bars = session.scaled(20)
    box = differences(before, after, before.width - bars, before.height - bars)
    if box is not None and (box[2] - box[0] > 3 or box[3] - box[1] > 40):
        (session.out / "view-before-repaint.png").write_bytes(before.png())
        (session.out / "view-after-repaint.png").write_bytes(after.png())
        fail(f"the edits left pixels that a repaint draws otherwise, within {box}")
    session.expect_text("\n".join(lines[:23] + [lines[23] + "new" + lines[24], lines[25]]
                                  + ["a pasted line", "and another"] + lines[26:]))
