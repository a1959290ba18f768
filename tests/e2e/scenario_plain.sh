# Save Unencrypted and Open Unencrypted through the menu and the real file dialog: the file
# holds the text with CR LF line ends and a final CR LF, and opening it gives the text back.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

file=$E2E_TMP/plain.txt
e2e_type "line one"
e2e_key Return
e2e_type "two"
e2e_expect_text $'line one\ntwo'

e2e_file_item SaveUn
e2e_wait_dialog
e2e_screenshot save-dialog 0
e2e_choose_file "$file"
e2e_wait_back
e2e_expect_file "$file" 'line one\r\ntwo\r\n'

e2e_key ctrl+n
e2e_file_item OpenUn
e2e_wait_dialog
e2e_choose_file "$file"
e2e_wait_back
e2e_expect_text $'line one\ntwo'
e2e_pass
