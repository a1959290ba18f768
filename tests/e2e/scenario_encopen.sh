# Open Encrypted by its shortcut with the right password gives back the text as it was saved,
# line breaks, an empty line and a final line break included, in place of what the window held.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

file=$E2E_TMP/notes.txt
password="tenletters"
text='First line\n  indented second\n\nfourth, after an empty line\n'
e2e_type "First line"
e2e_key Return
e2e_type "  indented second"
e2e_key Return Return
e2e_type "fourth, after an empty line"
e2e_key Return
e2e_expect_text_bytes "$text"

e2e_save_encrypted "$file" "$password"
e2e_expect_box_text "All done!"
e2e_key Return
e2e_wait_back
e2e_expect_encrypted "$file" "$password" "${text//\\n/\\r\\n}"

e2e_key ctrl+n
e2e_type "scratch"
e2e_expect_text "scratch"

e2e_open_encrypted "$file" "$password"
e2e_wait_back
e2e_expect_text_bytes "$text"
e2e_wait_title "Veilnote"
e2e_pass
