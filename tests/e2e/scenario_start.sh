# The window at start: titled "Veilnote", its client area at the stored size, and the caret in
# the empty text area.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

e2e_title_is "Veilnote" || e2e_fail "the title is \"$(e2e_title)\""
e2e_screenshot start
e2e_screenshot start-screen 0

# The client area, menu bar included, is 449 pixels wide at 96 DPI.
geometry=$(xdotool getwindowgeometry "$E2E_WIN" | sed -n 's/.*Geometry: //p')
[[ ${geometry%x*} == 449 ]] || e2e_fail "the window is $geometry"

# What is typed first is all the text there is: the area was empty and had the keyboard.
e2e_type "x"
e2e_expect_text "x"
e2e_pass
