# Open Encrypted with a wrong password shows "Wrong Password." under the application title and
# keeps the text the window held before; a password that differs only by a trailing space is
# wrong too.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin

file=$E2E_TMP/locked.txt
printf 'the stored text' >"$E2E_TMP/text"
"$E2E_HELPERS/e2e_codectool" first "right" "$E2E_TMP/text" "$file" \
    || e2e_fail "the codec could not encode the text"

e2e_start_veilnote
e2e_type "what was here"
e2e_expect_text "what was here"

for wrong in "wrong" "right "; do
    e2e_open_encrypted "$file" "$wrong"
    e2e_wait_next_dialog
    e2e_screenshot wrong-password 0
    e2e_expect_box "Veilnote" "Wrong Password."
    e2e_key Return
    e2e_wait_back
    e2e_expect_text "what was here"
done

# The same file opens with the right password.
e2e_open_encrypted "$file" "right"
e2e_wait_back
e2e_expect_text "the stored text"
e2e_pass
