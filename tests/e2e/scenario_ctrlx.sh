# Ctrl+X with text selected runs Exit, not a cut: the closing prompt comes, Cancel returns to
# the text and the selection as they were; a second Ctrl+X asks again, and No ends the program.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

e2e_type "keep me"
e2e_expect_text "keep me" # leaves the whole text selected
e2e_set_clipboard "nothing copied"

e2e_key ctrl+x
e2e_wait_dialog "Veilnote"
e2e_screenshot closing-prompt 0
e2e_key Escape
e2e_wait_back

# Ctrl+C alone copies what is still selected.
copy_shows() { e2e_key ctrl+c && [[ $(e2e_clipboard) == "$1" ]]; }
e2e_poll "$E2E_TIMEOUT" copy_shows "keep me" \
    || e2e_fail "the selection after Ctrl+X is \"$(e2e_clipboard)\""
e2e_expect_text "keep me"

e2e_key ctrl+x
e2e_wait_dialog "Veilnote"
e2e_key alt+n
e2e_wait_app_exit
((E2E_APP_STATUS == 0)) || e2e_fail "the program ended with status $E2E_APP_STATUS"
e2e_pass
