# The menus by keyboard: Alt+F opens the File list, Escape closes it, and its items run their
# commands.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

e2e_open_file_menu
e2e_screenshot file-menu 0
e2e_close_file_menu
e2e_type "abc"
e2e_expect_text "abc"

# New empties the text area without a question.
e2e_file_item New
e2e_type "q"
e2e_expect_text "q"

# Exit brings the closing prompt; Cancel keeps the window and its text.
e2e_file_item Exit
e2e_wait_dialog "Veilnote"
e2e_key Escape
e2e_wait_back
e2e_expect_text "q"
e2e_app_running || e2e_fail "the program has ended"
e2e_pass
