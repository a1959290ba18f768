# Exit by its shortcut, then No: the program ends at once with status 0 and writes no file.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

e2e_type "never saved"
e2e_expect_text "never saved"
before=$(e2e_snapshot_files "$HOME")

e2e_key ctrl+x
e2e_wait_dialog
e2e_expect_box "Veilnote" "Do you want to save your document?"
e2e_key alt+n
e2e_wait_app_exit
((E2E_APP_STATUS == 0)) || e2e_fail "the program ended with status $E2E_APP_STATUS"
after=$(e2e_snapshot_files "$HOME")
[[ $after == "$before" ]] || e2e_fail "files changed in $HOME: $(diff <(echo "$before") <(echo "$after"))"
e2e_pass
