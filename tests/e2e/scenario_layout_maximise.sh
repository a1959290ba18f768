# The layout rule when the window is maximised and restored with openbox's real frame: maximised,
# the frame fills the screen and the text area covers the client area below the menu bar;
# restored, the frame and the text area have their former sizes again.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote
e2e_layout_begin

read -r client_w client_h <<<"$(e2e_window_size "$E2E_WIN")"
read -r left right top bottom <<<"$(e2e_frame_extents)"
e2e_wait_fitted $((client_w + left + right)) $((client_h + top + bottom))
frame_w=$E2E_FRAME_W frame_h=$E2E_FRAME_H text_w=$E2E_TEXT_W text_h=$E2E_TEXT_H

# No panel or dock reserves room on the test server, so a maximised frame is the whole screen.
read -r screen_w screen_h <<<"$(xdotool getdisplaygeometry)"
e2e_toggle_maximise
e2e_wait_fitted "$screen_w" "$screen_h"
e2e_screenshot layout-maximised

e2e_toggle_maximise
e2e_wait_fitted "$frame_w" "$frame_h"
((E2E_TEXT_W == text_w && E2E_TEXT_H == text_h)) \
    || e2e_fail "restored, the text area is ${E2E_TEXT_W}x$E2E_TEXT_H, not ${text_w}x$text_h"
e2e_screenshot layout-restored
e2e_pass
