# Alt+A shows the light grey about panel at 30, 30 twips of the client area, a second Alt+A hides
# it; while it shows, typing goes on in the text area under it.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote
e2e_client_origin

e2e_panel_hidden || e2e_fail "the panel shows at start"
e2e_key alt+a
e2e_wait "the about panel" e2e_panel_shown
e2e_screenshot about-shown

# Its top-left corner lies 2 pixels into the client area: grey from there, not one pixel above
# (at a point right of the credit label) nor one pixel left of it (at a point below the labels).
corner=$(e2e_px 30)
right=$((corner + $(e2e_px 3420)))
low=$((corner + $(e2e_px 1950)))
grey_at() { [[ $(e2e_client_pixel "$1" "$2") == "$E2E_PANEL_GREY" ]]; }
grey_at "$right" "$corner" || e2e_fail "the panel's top edge is not at $corner"
! grey_at "$right" $((corner - 1)) || e2e_fail "the panel starts above $corner"
grey_at "$corner" "$low" || e2e_fail "the panel's left edge is not at $corner"
! grey_at $((corner - 1)) "$low" || e2e_fail "the panel starts left of $corner"

e2e_type "typed under the panel"
e2e_expect_text "typed under the panel"
e2e_panel_shown || e2e_fail "typing hid the panel"

e2e_key alt+a
e2e_wait "the panel to hide" e2e_panel_hidden
e2e_screenshot about-hidden
e2e_key ctrl+End
e2e_type "!"
e2e_expect_text "typed under the panel!"
e2e_pass
