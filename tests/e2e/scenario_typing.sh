# Typed text lands in the text area, Enter starts a new line, editing keys work, and Ctrl+N
# empties it without a question.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

e2e_type "Hello, world!"
e2e_key Return
e2e_type "second linee"
e2e_key BackSpace
e2e_expect_text $'Hello, world!\nsecond line'

e2e_key End ctrl+n
e2e_type "z"
e2e_expect_text "z"
e2e_app_running || e2e_fail "the program has ended"
e2e_pass
