# Save Encrypted by its shortcut: Ctrl+S, a path typed into the Save As dialog and a password in
# the password box write an encrypted document that stores the password and the text, line breaks
# as CR LF; "All done!" shows once the file is written and the caption is "Veilnote" again.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_start_veilnote

file=$E2E_TMP/diary.txt
password="two words"
e2e_type "Dear diary,"
e2e_key Return Return
e2e_type "all is well."
e2e_expect_text $'Dear diary,\n\nall is well.'

e2e_save_encrypted "$file" "$password"
e2e_screenshot all-done 0
e2e_expect_box_text "All done!"
e2e_title_is "Veilnote" || e2e_fail "the caption is \"$(e2e_title)\" while \"All done!\" shows"
e2e_expect_encrypted "$file" "$password" 'Dear diary,\r\n\r\nall is well.'
e2e_key Return
e2e_wait_back
e2e_wait_title "Veilnote"

# The first encrypted save of a run draws its fillers from the generator's fixed start, so the
# file is exactly the one the codec gives.
printf 'Dear diary,\r\n\r\nall is well.' >"$E2E_TMP/text"
"$E2E_HELPERS/e2e_codectool" first "$password" "$E2E_TMP/text" "$E2E_TMP/first.enc" \
    || e2e_fail "the codec could not encode the text"
cmp -s "$file" "$E2E_TMP/first.enc" || e2e_fail "$file is not the codec's first document"
e2e_expect_text $'Dear diary,\n\nall is well.'
e2e_pass
