# The layout rule in the real window, with the window manager's real frame: the text area covers
# the client area below the menu bar, at start, after the window is made larger, after it is
# minimised and brought back, and after it has been made as low as its menu bar.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote
e2e_layout_begin

# At start: the window's stored client area inside openbox's frame, the text area fitted to it.
read -r client_w client_h <<<"$(e2e_window_size "$E2E_WIN")"
read -r left right top bottom <<<"$(e2e_frame_extents)"
e2e_wait_fitted $((client_w + left + right)) $((client_h + top + bottom))
e2e_screenshot layout-start
start_w=$E2E_TEXT_W start_h=$E2E_TEXT_H

# 20 pixels wider and 10 taller: the text area follows by the same amounts and stays at 0, 0 (its
# left edge is the client area's first column).
xdotool windowsize "$E2E_WIN" $((client_w + 20)) $((client_h + 10))
e2e_wait_fitted $((E2E_FRAME_W + 20)) $((E2E_FRAME_H + 10))
((E2E_TEXT_W == start_w + 20 && E2E_TEXT_H == start_h + 10)) \
    || e2e_fail "the text area went from ${start_w}x$start_h to ${E2E_TEXT_W}x$E2E_TEXT_H"
[[ $(e2e_client_pixel 0 $((E2E_TEXT_H / 2))) != "$E2E_BACKGROUND" ]] \
    || e2e_fail "the text area has left the client area's left edge"
e2e_screenshot layout-larger

# Minimised, the window keeps its size (the client window's: openbox shrinks the frame itself
# while it animates the minimising); brought back, it has the size it had, fitted, and nothing
# else shows.
frame_w=$E2E_FRAME_W frame_h=$E2E_FRAME_H
client=$(e2e_window_size "$E2E_WIN")
e2e_minimise
[[ $(e2e_window_size "$E2E_WIN") == "$client" ]] \
    || e2e_fail "minimised, the window is $(e2e_window_size "$E2E_WIN"), not $client"
e2e_restore_minimised
e2e_wait_fitted "$frame_w" "$frame_h"
[[ $(e2e_app_windows) == 1 ]] || e2e_fail "$(e2e_app_windows) windows show after restoring"
e2e_title_is "Veilnote" || e2e_fail "the title is \"$(e2e_title)\" after restoring"

# Lower than the menu bar: the client is asked to be 1 pixel high, which the window manager raises
# to the menu bar's height. The window's own margins still fit in it, so nothing is refused and
# the window is not sent to 5000 x 5000 twips; made larger again, it is fitted as before.
_low() { local size; size=$(e2e_window_size "$E2E_WIN") && ((${size#* } <= E2E_CLIENT_Y)); }
xdotool windowsize "$E2E_WIN" "$client_w" 1
e2e_wait "the window to be as low as its menu bar" _low
xdotool windowsize "$E2E_WIN" "$client_w" "$client_h"
e2e_wait_fitted $((client_w + left + right)) $((client_h + top + bottom))
e2e_screenshot layout-low-and-back

e2e_type "still typing"
e2e_expect_text "still typing"
e2e_pass
