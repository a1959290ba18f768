# "All done!" after an encrypted save is shown with a blank title, not the application title
# that the other boxes show (an empty caption would be replaced by the program's name, so the
# blank title is a lone space).
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

e2e_type "x"
e2e_save_encrypted "$E2E_TMP/x.txt" "pw"
e2e_expect_box " " "All done!"
e2e_key Return
e2e_wait_back
e2e_pass
