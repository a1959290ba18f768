# The about panel's links through the real xdg-open, with no desktop environment: a click on
# the e-mail address starts the registered mail program with "mailto:" and the address, a click
# on the home-page address the registered browser with "http://" and the address. Each program
# gets exactly its own link, once; the panel stays shown and the document is unchanged.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_isolate_links
e2e_register_handler mailto mail
e2e_register_handler http browser

e2e_start_links_with_panel "my document"

# The two labels, in pixels of the client area: the panel at 30, 30 twips, Label2 at 0, 480
# and Label3 at 0, 720 in it, each 255 twips high.
panel=$(e2e_px 30)
label_height=$(e2e_px 255)
mail_top=$((panel + $(e2e_px 480)))
web_top=$((panel + $(e2e_px 720)))
for label in "$mail_top $(e2e_px 1455)" "$web_top $(e2e_px 3375)"; do
    blue=$(e2e_client_count '#0000ff' "$panel" ${label% *} ${label#* } "$label_height")
    ((blue > 0)) || e2e_fail "no blue text in the label at $panel, ${label% *}"
done

expect_got()
{
    local got=$E2E_XDG/$1.got
    [[ -f $got && $(cat "$got") == "$2" ]] || e2e_fail "$1 got \"$(cat "$got" 2>&1)\", not \"$2\""
}

e2e_client_click $((panel + 20)) $((mail_top + label_height / 2))
e2e_wait_xdg_open 1
expect_got mail "mailto:mail@veilnote.test"
[[ ! -e $E2E_XDG/browser.got ]] || e2e_fail "the e-mail link started the browser"

e2e_client_click $((panel + 20)) $((web_top + label_height / 2))
e2e_wait_xdg_open 2
expect_got browser "http://www.veilnote.test"
expect_got mail "mailto:mail@veilnote.test"
[[ $(cut -d' ' -f1 "$E2E_XDG_OPEN_LOG" | tr '\n' ' ') == "0 0 " ]] \
    || e2e_fail "xdg-open failed: $(cat "$E2E_XDG_OPEN_LOG")"

e2e_panel_shown || e2e_fail "a link click hid the panel"
e2e_is_active "$E2E_WIN" || e2e_fail "the main window lost the keyboard"
e2e_type "!"
e2e_expect_text "my document!"
e2e_pass
