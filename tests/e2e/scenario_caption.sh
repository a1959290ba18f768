# A caption set by a command shows at once, while the command keeps the event loop blocked.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin

caption="Please wait... I have not crashed."
e2e_start_app captionprobe "$E2E_HELPERS/e2e_captionprobe" "$caption" "$E2E_TMP/go" "$E2E_TMP/done"

touch "$E2E_TMP/go"
e2e_poll "$E2E_TIMEOUT" e2e_title_is "$caption" "$E2E_WIN"
seen=$?
e2e_screenshot caption-while-busy 0
touch "$E2E_TMP/done"
e2e_wait_app_exit
((seen == 0)) || e2e_fail "the title stayed \"$(e2e_title)\" while the command worked"
((E2E_APP_STATUS == 0)) || e2e_fail "the probe was not released (status $E2E_APP_STATUS)"
e2e_pass
