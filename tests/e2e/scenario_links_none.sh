# The about panel's links with no mail program and no browser registered anywhere (empty XDG
# folders, no BROWSER): xdg-open finds nothing, and a click shows nothing from the program,
# opens no window and changes neither the panel nor the document.
source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
e2e_begin
e2e_require xprop
e2e_isolate_links
# With no handler xdg-open falls back to a list of well-known browsers.
for browser in x-www-browser firefox iceweasel seamonkey mozilla epiphany konqueror chromium \
    chromium-browser google-chrome www-browser links2 elinks links lynx w3m; do
    ! command -v "$browser" >/dev/null || e2e_skip "the browser $browser is installed"
done

e2e_start_links_with_panel "my document"
windows=$(e2e_client_windows)

panel=$(e2e_px 30)
label_middle=$(($(e2e_px 255) / 2))
e2e_client_click $((panel + 20)) $((panel + $(e2e_px 480) + label_middle))
e2e_wait_xdg_open 1
e2e_client_click $((panel + 20)) $((panel + $(e2e_px 720) + label_middle))
e2e_wait_xdg_open 2
# xdg-open's status 3: no method available for opening the link.
[[ $(cut -d' ' -f1 "$E2E_XDG_OPEN_LOG" | tr '\n' ' ') == "3 3 " ]] \
    || e2e_fail "xdg-open did not fail for want of a handler: $(cat "$E2E_XDG_OPEN_LOG")"

# The program has handled the clicks once it handles the keys that follow them.
e2e_type "!"
e2e_expect_text "my document!"
e2e_is_active "$E2E_WIN" || e2e_fail "the main window lost the keyboard"
(($(e2e_app_windows) == 1)) || e2e_fail "the program shows $(e2e_app_windows) windows"
(($(e2e_client_windows) == windows)) || e2e_fail "a window has opened"
e2e_panel_shown || e2e_fail "a link click hid the panel"
e2e_pass
