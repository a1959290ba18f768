# Exit, Yes to saving, Yes to encrypting, then Escape in the Save As dialog: nothing is saved,
# so the window stays open with its text, and the next Exit asks again.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

e2e_type "keep all of this"
e2e_expect_text "keep all of this"
before=$(e2e_snapshot_files "$HOME")

e2e_close_to_encrypted_save
e2e_key Escape
e2e_wait_back

e2e_app_running || e2e_fail "the program has ended"
e2e_expect_text "keep all of this"
after=$(e2e_snapshot_files "$HOME")
[[ $after == "$before" ]] || e2e_fail "files changed in $HOME: $(diff <(echo "$before") <(echo "$after"))"

e2e_key ctrl+x
e2e_wait_dialog
e2e_expect_box "Veilnote" "Do you want to save your document?"
e2e_key Escape
e2e_wait_back
e2e_app_running || e2e_fail "the program has ended"
e2e_pass
