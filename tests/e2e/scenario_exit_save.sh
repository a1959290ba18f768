# Exit, Yes to saving, Yes to encrypting, a path and a password: the encrypted document is
# written, "All done!" is answered, and then the window closes and the program ends with status 0.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

file=$E2E_TMP/last-words.txt
e2e_type "saved on the way out"
e2e_expect_text "saved on the way out"

e2e_close_to_encrypted_save
e2e_choose_file "$file"
e2e_enter_new_password "bye"
e2e_expect_box_text "All done!"
e2e_app_running || e2e_fail "the program ended before \"All done!\" was answered"
e2e_key Return
e2e_wait_app_exit
((E2E_APP_STATUS == 0)) || e2e_fail "the program ended with status $E2E_APP_STATUS"
e2e_expect_encrypted "$file" "bye" "saved on the way out"
e2e_pass
