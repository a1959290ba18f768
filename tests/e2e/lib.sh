# Helpers for the end-to-end scenarios: the real veilnote on its own Xvfb server under openbox,
# driven with xdotool, read back through the window title, files and the clipboard.
#
# A scenario is a bash script that sources this file and runs its steps:
#
#     source "${BASH_SOURCE[0]%/*}/lib.sh" || exit 1
#     e2e_begin                  # tools, scratch folder, X server and window manager
#     e2e_start_veilnote         # the program; E2E_WIN is its main window
#     e2e_type "hello"
#     e2e_expect_text "hello"
#     e2e_pass
#
# Everything started through e2e_spawn is stopped by process id when the script exits, however
# it exits. Every wait polls a condition against a time limit (E2E_TIMEOUT seconds by default).
#
# Environment (set by ctest): VEILNOTE, the program; E2E_HELPERS, the folder of the helper
# programs; E2E_OUT, where screenshots go.

set -u -o pipefail

E2E_TIMEOUT=${E2E_TIMEOUT:-10}
E2E_NAME=${0##*/}
E2E_NAME=${E2E_NAME%.sh}
E2E_NAME=${E2E_NAME#scenario_}
E2E_PIDS=()
E2E_TMP=
E2E_WIN=
E2E_DIALOG=
E2E_APP_PID=
E2E_APP_STATUS=

e2e_log() { printf '[%s] %s\n' "$E2E_NAME" "$*" >&2; }

e2e_fail()
{
    e2e_log "FAIL: $*"
    exit 1
}

e2e_skip()
{
    e2e_log "SKIP: $*"
    exit 77
}

# A step that calls a command which does not exist must fail the scenario, not pass over it.
# Bash runs this handler in an environment of its own, so it leaves a mark for e2e_pass.
command_not_found_handle()
{
    printf '%s: command not found\n' "$1" >&2
    [[ -n $E2E_TMP ]] && printf '%s\n' "$1" >>"$E2E_TMP/missing-commands"
    return 127
}

e2e_pass()
{
    [[ -s $E2E_TMP/missing-commands ]] \
        && e2e_fail "called commands that do not exist: $(sort -u "$E2E_TMP/missing-commands" | xargs)"
    e2e_log "PASS"
    exit 0
}

# e2e_alive PID: the process runs (an ended child that has not been waited for does not).
e2e_alive()
{
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

_e2e_dead() { ! e2e_alive "$1"; }

# Stops what the scenario started, newest first, by process id: TERM, then KILL after a grace
# period. On failure the logs of the started processes are shown.
e2e_cleanup()
{
    local status=$?
    local i pid
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${E2E_PIDS[i]}
        if e2e_alive "$pid"; then
            kill -TERM "$pid" 2>/dev/null
            e2e_poll 2 _e2e_dead "$pid" || kill -KILL "$pid" 2>/dev/null
        fi
        wait "$pid" 2>/dev/null
    done
    if [[ -n $E2E_TMP && -d $E2E_TMP ]]; then
        if ((status != 0 && status != 77)); then
            local log
            for log in "$E2E_TMP"/*.log; do
                [[ -s $log ]] || continue
                e2e_log "--- ${log##*/}"
                tail -n 20 "$log" >&2
            done
        fi
        rm -rf "$E2E_TMP"
    fi
    exit "$status"
}

# e2e_spawn NAME COMMAND...: starts COMMAND in the background with its output in NAME.log;
# its pid is in E2E_LAST_PID and is stopped at the end.
e2e_spawn()
{
    local name=$1
    shift
    "$@" >"$E2E_TMP/$name.log" 2>&1 &
    E2E_LAST_PID=$!
    E2E_PIDS+=("$E2E_LAST_PID")
}

# e2e_poll SECONDS COMMAND...: true as soon as COMMAND succeeds, false when the time is up.
e2e_poll()
{
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    while true; do
        "$@" && return 0
        ((SECONDS >= end)) && return 1
        sleep 0.05
    done
}

# e2e_wait DESCRIPTION COMMAND...: polls COMMAND for E2E_TIMEOUT seconds, fails the scenario
# if it never succeeds.
e2e_wait()
{
    local what=$1
    shift
    e2e_poll "$E2E_TIMEOUT" "$@" || e2e_fail "timed out waiting for $what"
}

e2e_require()
{
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || e2e_fail "$tool is not installed"
    done
}

# The X server on a display that it picks itself, then the window manager.
e2e_start_x()
{
    local displayfile=$E2E_TMP/display
    : >"$displayfile"
    e2e_spawn xvfb Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$displayfile"
    e2e_wait "the X server" test -s "$displayfile"
    export DISPLAY=":$(head -n1 "$displayfile")"
    e2e_log "X server on $DISPLAY"
    # openbox keeps its settings and cache in the scratch folder.
    e2e_spawn openbox env XDG_CONFIG_HOME="$E2E_TMP/config" XDG_CACHE_HOME="$E2E_TMP/cache" \
        openbox --sm-disable
    e2e_wait "the window manager" e2e_quiet xdotool get_num_desktops
}

e2e_quiet() { "$@" >/dev/null 2>&1; }

e2e_begin()
{
    command -v Xvfb >/dev/null || e2e_skip "Xvfb is not installed"
    command -v xdotool >/dev/null || e2e_skip "xdotool is not installed"
    e2e_require openbox xclip
    [[ -x ${VEILNOTE:-} ]] || e2e_fail "VEILNOTE does not name the program"
    E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/veilnote-e2e.XXXXXX")
    trap e2e_cleanup EXIT
    trap 'exit 130' INT TERM
    mkdir -p -m 700 "$E2E_TMP/runtime"
    export XDG_RUNTIME_DIR=$E2E_TMP/runtime
    export HOME=$E2E_TMP/home
    mkdir -p "$HOME"
    cd "$HOME" || e2e_fail "no scratch folder"
    export QT_QPA_PLATFORM=xcb
    unset QT_IM_MODULE XMODIFIERS
    E2E_OUT=${E2E_OUT:-$E2E_TMP/out}
    mkdir -p "$E2E_OUT"
    e2e_start_x
}

# e2e_window_of PID TITLE-REGEX: the visible window of PID whose title matches, if any.
e2e_window_of()
{
    xdotool search --all --pid "$1" --onlyvisible --name "$2" 2>/dev/null | head -n1
}

e2e_active_window() { xdotool getactivewindow 2>/dev/null; }

e2e_title() { xdotool getwindowname "${1:-$E2E_WIN}" 2>/dev/null; }

# e2e_title_is TEXT [WINDOW]
e2e_title_is() { [[ $(e2e_title "${2:-$E2E_WIN}") == "$1" ]]; }

# e2e_wait_title TEXT [WINDOW]
e2e_wait_title() { e2e_wait "the title \"$1\"" e2e_title_is "$1" "${2:-$E2E_WIN}"; }

e2e_is_active() { [[ $(e2e_active_window) == "$1" ]]; }

# e2e_wait_active WINDOW: waits until WINDOW has the keyboard.
e2e_wait_active() { e2e_wait "window $1 to be active" e2e_is_active "$1"; }

_e2e_find_main() { E2E_WIN=$(e2e_window_of "$E2E_APP_PID" '^Veilnote$') && [[ -n $E2E_WIN ]]; }

# e2e_start_app NAME COMMAND...: starts a program of the main window (the real one or a test
# helper around it) and waits for the window, titled "Veilnote", to show; E2E_APP_PID is the
# program and E2E_WIN its window.
e2e_start_app()
{
    e2e_spawn "$@"
    E2E_APP_PID=$E2E_LAST_PID
    e2e_wait "the main window" _e2e_find_main
}

# Starts the program and waits for its main window to show and take the keyboard.
e2e_start_veilnote()
{
    e2e_start_app veilnote "$VEILNOTE" "$@"
    e2e_wait_active "$E2E_WIN"
}

e2e_app_running() { e2e_alive "$E2E_APP_PID"; }

# e2e_key KEY...: key strokes (xdotool names: ctrl+x, alt+f, Return, Escape) to the window
# that has the keyboard.
e2e_key() { xdotool key --clearmodifiers "$@"; }

e2e_type() { xdotool type --clearmodifiers --delay 15 -- "$1"; }

e2e_clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null; }

_e2e_clipboard_is() { [[ $(e2e_clipboard) == "$1" ]]; }

# e2e_set_clipboard TEXT: xclip owns the clipboard until another client takes it.
e2e_set_clipboard()
{
    local text=$1
    printf '%s' "$text" >"$E2E_TMP/clip"
    e2e_spawn xclip xclip -quiet -selection clipboard -i "$E2E_TMP/clip"
    e2e_wait "the clipboard to hold \"$text\"" _e2e_clipboard_is "$text"
}

_e2e_copy_shows() { e2e_key ctrl+a ctrl+c && _e2e_clipboard_is "$1"; }

# e2e_expect_text TEXT: the text area's whole text, copied with Ctrl+A Ctrl+C (Ctrl+X is the
# Exit command), becomes TEXT. Leaves the whole text selected.
e2e_expect_text()
{
    e2e_poll "$E2E_TIMEOUT" _e2e_copy_shows "$1" \
        || e2e_fail "the text area holds \"$(e2e_clipboard)\", not \"$1\""
}

_e2e_other_active() { local w; w=$(e2e_active_window) && [[ -n $w && $w != "$1" ]]; }

# e2e_wait_dialog [TITLE]: waits for a window other than the main window to take the
# keyboard and, given TITLE, checks its title; E2E_DIALOG is its id.
e2e_wait_dialog()
{
    e2e_wait "a dialog${1:+ titled \"$1\"}" _e2e_other_active "$E2E_WIN"
    E2E_DIALOG=$(e2e_active_window)
    [[ $# == 0 ]] || e2e_title_is "$1" "$E2E_DIALOG" \
        || e2e_fail "the dialog is titled \"$(e2e_title "$E2E_DIALOG")\", not \"$1\""
}

# e2e_choose_file PATH: in the file dialog that has the keyboard, types PATH into the file name
# field and accepts it.
e2e_choose_file()
{
    e2e_type "$1"
    e2e_key Return
}

_e2e_file_is() { [[ -f $1 ]] && cmp -s "$1" "$2"; }

# e2e_expect_file PATH BYTES: waits until the file PATH holds exactly BYTES (printf escapes
# such as \r\n allowed).
e2e_expect_file()
{
    printf "$2" >"$E2E_TMP/expected"
    e2e_poll "$E2E_TIMEOUT" _e2e_file_is "$1" "$E2E_TMP/expected" \
        || e2e_fail "$1 does not hold the expected bytes: $(od -c "$1" 2>&1 | head -n 5)"
}

# e2e_wait_back: waits until the main window has the keyboard again (a dialog has closed).
e2e_wait_back() { e2e_wait_active "$E2E_WIN"; }

# The program's visible windows: the main window, plus an open menu list or dialog.
e2e_app_windows() { xdotool search --all --pid "$E2E_APP_PID" --onlyvisible 2>/dev/null | wc -l; }

_e2e_app_windows_are() { [[ $(e2e_app_windows) == "$1" ]]; }

# e2e_open_file_menu: Alt+F, then waits for the File list; it opens on its first item.
e2e_open_file_menu()
{
    e2e_key alt+f
    e2e_wait "the File list" _e2e_app_windows_are 2
}

# e2e_close_file_menu: Escape closes the list, a second Escape leaves the menu bar.
e2e_close_file_menu()
{
    e2e_key Escape
    e2e_wait "the File list to close" _e2e_app_windows_are 1
    e2e_key Escape
}

# e2e_file_item NAME: chooses an item of the File list by keyboard (New, SaveEnc, SaveUn,
# OpenEnc, OpenUn, Exit), as a user without the shortcuts would.
e2e_file_item()
{
    local items=(New SaveEnc SaveUn OpenEnc OpenUn Exit) i
    for ((i = 0; i < ${#items[@]}; i++)); do
        [[ ${items[i]} == "$1" ]] && break
    done
    ((i < ${#items[@]})) || e2e_fail "no File item $1"
    e2e_open_file_menu
    local downs=()
    for ((; i > 0; i--)); do downs+=(Down); done
    e2e_key "${downs[@]}" Return
}

# e2e_wait_app_exit: waits for the program to end; E2E_APP_STATUS is its exit status.
e2e_wait_app_exit()
{
    e2e_wait "the program to end" _e2e_dead "$E2E_APP_PID"
    wait "$E2E_APP_PID"
    E2E_APP_STATUS=$?
}

# e2e_screenshot NAME [WINDOW]: saves WINDOW (the main window by default; 0 for the whole
# screen) as E2E_OUT/NAME.png.
e2e_screenshot()
{
    local out=$E2E_OUT/$1.png
    "$E2E_HELPERS/e2e_grabwindow" "${2:-$E2E_WIN}" "$out" || e2e_fail "could not save $out"
    e2e_log "screenshot: $out"
}

# ---- Dialogs by their text ----

# e2e_wait_next_dialog [TITLE]: like e2e_wait_dialog, for the dialog that follows the one in
# E2E_DIALOG (a file dialog, then the password box): waits for a window that is neither the main
# window nor that dialog to take the keyboard.
_e2e_next_active()
{
    local w
    w=$(e2e_active_window) && [[ -n $w && $w != "$E2E_WIN" && $w != "$E2E_DIALOG" ]]
}

e2e_wait_next_dialog()
{
    e2e_wait "the next dialog${1:+ titled \"$1\"}" _e2e_next_active
    E2E_DIALOG=$(e2e_active_window)
    [[ $# == 0 ]] || e2e_title_is "$1" "$E2E_DIALOG" \
        || e2e_fail "the dialog is titled \"$(e2e_title "$E2E_DIALOG")\", not \"$1\""
}

e2e_primary() { timeout 5 xclip -o -selection primary 2>/dev/null; }

_e2e_primary_is() { [[ $(e2e_primary) == "$1" ]]; }
_e2e_primary_is_not() { ! _e2e_primary_is "$1"; }

# One try at selecting the text of a message box: a triple click on a pixel of its text selects
# the whole text, which becomes the primary selection.
_e2e_select_box_text()
{
    local box=$1 sentinel=$2 spot
    spot=$("$E2E_HELPERS/e2e_grabwindow" --text-spot "$box" 2>/dev/null) || return 1
    xdotool mousemove --window "$box" ${spot% *} ${spot#* } click --repeat 3 --delay 60 1
    e2e_poll 1 _e2e_primary_is_not "$sentinel"
}

# e2e_select_box_text [WINDOW]: selects the whole text of the message box WINDOW (E2E_DIALOG by
# default), which makes it the primary selection (read it with e2e_primary). Message boxes let
# the mouse select their text.
e2e_select_box_text()
{
    local box=${1:-$E2E_DIALOG} sentinel="e2e-nothing-selected-$RANDOM"
    printf '%s' "$sentinel" >"$E2E_TMP/primary"
    e2e_spawn xclip-primary xclip -quiet -selection primary -i "$E2E_TMP/primary"
    e2e_wait "the primary selection" _e2e_primary_is "$sentinel"
    e2e_poll "$E2E_TIMEOUT" _e2e_select_box_text "$box" "$sentinel" \
        || e2e_fail "could not select the text of window $box"
}

# e2e_expect_box_text TEXT: the message box in E2E_DIALOG shows TEXT. Call it after
# e2e_wait_dialog or e2e_wait_next_dialog.
e2e_expect_box_text()
{
    e2e_select_box_text "$E2E_DIALOG"
    # The double click within the triple click selects a word first.
    e2e_poll "$E2E_TIMEOUT" _e2e_primary_is "$1" \
        || e2e_fail "the box shows \"$(e2e_primary)\", not \"$1\""
}

# e2e_expect_box TITLE TEXT: the message box in E2E_DIALOG is titled TITLE and shows TEXT.
e2e_expect_box()
{
    e2e_title_is "$1" "$E2E_DIALOG" \
        || e2e_fail "the box is titled \"$(e2e_title "$E2E_DIALOG")\", not \"$1\""
    e2e_expect_box_text "$2"
}

# e2e_close_to_encrypted_save: asks the window to close (Ctrl+X), answers Yes to saving and Yes
# to encrypting, and waits for the Save As dialog of the encrypted save.
e2e_close_to_encrypted_save()
{
    e2e_key ctrl+x
    e2e_wait_dialog
    e2e_expect_box "Veilnote" "Do you want to save your document?"
    e2e_key alt+y
    e2e_wait_next_dialog
    e2e_expect_box "Veilnote" "Do you want to encrypt your document?"
    e2e_key alt+y
    e2e_wait_next_dialog "Save As"
}

# ---- Text and files as bytes ----

_e2e_clipboard_bytes_are() { e2e_key ctrl+a ctrl+c && e2e_clipboard | cmp -s - "$1"; }

# e2e_expect_text_bytes BYTES: like e2e_expect_text, byte for byte (printf escapes allowed), a
# final line break included. The clipboard gives each line break of the text area as LF.
e2e_expect_text_bytes()
{
    printf "$1" >"$E2E_TMP/expected-text"
    e2e_poll "$E2E_TIMEOUT" _e2e_clipboard_bytes_are "$E2E_TMP/expected-text" \
        || e2e_fail "the text area holds $(e2e_clipboard | od -c | head -n 5)"
}

# e2e_expect_encrypted PATH PASSWORD BYTES: the file PATH is a whole encrypted document that
# stores PASSWORD and the text BYTES (printf escapes allowed).
e2e_expect_encrypted()
{
    local file=$1 password=$2
    printf "$3" >"$E2E_TMP/expected-text"
    "$E2E_HELPERS/e2e_codectool" decode "$file" "$E2E_TMP/got-password" "$E2E_TMP/got-text" \
        || e2e_fail "$file is no encrypted document"
    [[ $(cat "$E2E_TMP/got-password") == "$password" ]] \
        || e2e_fail "$file stores the password \"$(cat "$E2E_TMP/got-password")\""
    cmp -s "$E2E_TMP/got-text" "$E2E_TMP/expected-text" \
        || e2e_fail "$file stores the text $(od -c "$E2E_TMP/got-text" | head -n 5)"
}

# e2e_snapshot_files DIR: a listing of every file under DIR with its size and change time. The
# program keeps no state of its own, its file dialog's included, so only saved documents change
# it.
e2e_snapshot_files()
{
    find "$1" -type f -printf '%P %s %C@\n' | sort
}

# e2e_enter_new_password PASSWORD: PASSWORD in the password box and again in the box that asks
# for it a second time; returns when the next dialog (normally "All done!") has the keyboard, in
# E2E_DIALOG.
e2e_enter_new_password()
{
    e2e_wait_next_dialog "Veilnote"
    e2e_type "$1"
    e2e_key Return
    e2e_wait_next_dialog "Veilnote"
    e2e_type "$1"
    e2e_key Return
    e2e_wait_next_dialog
}

# e2e_save_encrypted PATH PASSWORD: Ctrl+S, PATH in the Save As dialog, PASSWORD twice in the
# password boxes; returns when the next dialog (normally "All done!") has the keyboard, in
# E2E_DIALOG.
e2e_save_encrypted()
{
    e2e_key ctrl+s
    e2e_wait_dialog "Save As"
    e2e_choose_file "$1"
    e2e_enter_new_password "$2"
}

# e2e_open_encrypted PATH PASSWORD: Ctrl+O, PATH in the Open dialog, PASSWORD in the password
# box. The caller waits for what follows.
e2e_open_encrypted()
{
    e2e_key ctrl+o
    e2e_wait_dialog "Open"
    e2e_choose_file "$1"
    e2e_wait_next_dialog "Veilnote"
    e2e_type "$2"
    e2e_key Return
}

# ---- Pixels of the main window ----

# e2e_px TWIPS: twips as pixels at 96 DPI, the resolution of the test server.
e2e_px() { echo $((($1 + 7) / 15)); }

# e2e_pixel X Y [WINDOW]: the colour (#rrggbb) at X, Y of WINDOW, the main window by default.
e2e_pixel() { "$E2E_HELPERS/e2e_grabwindow" --pixel "${3:-$E2E_WIN}" "$1" "$2"; }

# e2e_client_origin: E2E_CLIENT_Y, the top of the client area in the main window (the height of
# the menu bar above it), from the window's height and the stored client height.
e2e_client_origin()
{
    local height
    height=$(xdotool getwindowgeometry "$E2E_WIN" | sed -n 's/.*Geometry: [0-9]*x//p')
    E2E_CLIENT_Y=$((height - $(e2e_px 4215)))
    ((E2E_CLIENT_Y > 0 && E2E_CLIENT_Y < 60)) \
        || e2e_fail "the window is $height pixels high, no room for a menu bar above the client area"
}

# e2e_client_pixel X Y: the colour at X, Y of the client area (needs e2e_client_origin).
e2e_client_pixel() { e2e_pixel "$1" $(($2 + E2E_CLIENT_Y)); }

# e2e_client_count COLOUR X Y W H: how many pixels of that rectangle of the client area have
# exactly COLOUR.
e2e_client_count()
{
    "$E2E_HELPERS/e2e_grabwindow" --count "$E2E_WIN" "$1" "$2" $(($3 + E2E_CLIENT_Y)) "$4" "$5"
}

# e2e_client_click X Y: a left click at X, Y of the client area.
e2e_client_click()
{
    xdotool mousemove --window "$E2E_WIN" "$1" $(($2 + E2E_CLIENT_Y)) click 1
}

# The about panel: light grey, at 30, 30 twips of the client area. Its top-right corner, right of
# the credit label, is plain background.
E2E_PANEL_GREY='#c0c0c0'
_e2e_panel_spot() { e2e_client_pixel $(($(e2e_px 30) + $(e2e_px 3420))) $(($(e2e_px 30) + 2)); }
e2e_panel_shown() { [[ $(_e2e_panel_spot) == "$E2E_PANEL_GREY" ]]; }
e2e_panel_hidden() { local c; c=$(_e2e_panel_spot) && [[ $c != "$E2E_PANEL_GREY" ]]; }

# The managed top-level windows of the whole display, as the window manager lists them (xprop
# comes with x11-utils).
e2e_client_windows() { xprop -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*' | wc -l; }

# ---- Links through xdg-open ----

# e2e_isolate_links: a desktop of no kind for the program: empty XDG folders of its own, no
# BROWSER, no desktop-environment variables, no session bus. E2E_LINK_ENV is the command prefix
# that starts a program in it. A wrapper first on its PATH runs the real xdg-open and logs each
# call with its exit status to E2E_XDG_OPEN_LOG, so the scenario can wait for the call to end.
e2e_isolate_links()
{
    local real
    real=$(command -v xdg-open) || e2e_skip "xdg-open is not installed"
    E2E_XDG=$E2E_TMP/xdg
    mkdir -p "$E2E_XDG"/{bin,data/applications,config,system-data,system-config}
    E2E_XDG_OPEN_LOG=$E2E_XDG/xdg-open.log
    : >"$E2E_XDG_OPEN_LOG"
    cat >"$E2E_XDG/bin/xdg-open" <<EOS
#!/bin/sh
"$real" "\$@"
status=\$?
printf '%s %s\n' "\$status" "\$*" >>"$E2E_XDG_OPEN_LOG"
exit \$status
EOS
    chmod +x "$E2E_XDG/bin/xdg-open"
    E2E_LINK_ENV=(env -u BROWSER -u DEFAULT_BROWSER -u XDG_CURRENT_DESKTOP -u XDG_SESSION_DESKTOP
        -u DESKTOP_SESSION -u DESKTOP -u KDE_FULL_SESSION -u KDE_SESSION_VERSION
        -u GNOME_DESKTOP_SESSION_ID -u MATE_DESKTOP_SESSION_ID -u LXQT_SESSION_CONFIG
        -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u SNAP -u XDG_MENU_PREFIX
        PATH="$E2E_XDG/bin:$PATH"
        XDG_DATA_HOME="$E2E_XDG/data" XDG_CONFIG_HOME="$E2E_XDG/config"
        XDG_DATA_DIRS="$E2E_XDG/system-data" XDG_CONFIG_DIRS="$E2E_XDG/system-config")
}

# e2e_register_handler SCHEME NAME: a stand-in program registered as the default for links of
# SCHEME; it appends each link it is given, one a line, to $E2E_XDG/NAME.got.
e2e_register_handler()
{
    local scheme=$1 name=$2
    local program=$E2E_XDG/bin/$name-standin
    printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$E2E_XDG/$name.got" >"$program"
    chmod +x "$program"
    printf '%s\n' '[Desktop Entry]' 'Type=Application' "Name=$name stand-in" "Exec=$program %u" \
        "MimeType=x-scheme-handler/$scheme;" 'NoDisplay=true' \
        >"$E2E_XDG/data/applications/e2e-$name.desktop"
    local list=$E2E_XDG/config/mimeapps.list
    [[ -s $list ]] || echo '[Default Applications]' >"$list"
    echo "x-scheme-handler/$scheme=e2e-$name.desktop" >>"$list"
}

_e2e_xdg_open_calls_are() { [[ $(wc -l <"$E2E_XDG_OPEN_LOG") == "$1" ]]; }

# e2e_start_links_with_panel TEXT: starts the program with the isolated link set-up, types TEXT
# and shows the about panel over it; E2E_CLIENT_Y then gives the top of the client area.
e2e_start_links_with_panel()
{
    e2e_start_app veilnote "${E2E_LINK_ENV[@]}" "$VEILNOTE"
    e2e_wait_active "$E2E_WIN"
    e2e_client_origin
    e2e_type "$1"
    e2e_expect_text "$1"
    e2e_key ctrl+End
    e2e_key alt+a
    e2e_wait "the about panel" e2e_panel_shown
}

# e2e_wait_xdg_open COUNT: waits until xdg-open has finished COUNT calls in all.
e2e_wait_xdg_open()
{
    e2e_wait "xdg-open call $1 to finish" _e2e_xdg_open_calls_are "$1"
}

# ---- The layout rule: the frame and the text area, in pixels ----
#
# The rule fits the text area to the window's outer size, the window manager's frame included,
# less the margins that the frame, caption bar and menu bar take, so a fitted text area covers
# the client area below the menu bar exactly: the client window's width, and its height less
# E2E_CLIENT_Y. The program's widgets cannot be asked from outside, so the text area's size is
# read from its pixels: it starts at the client area's top-left corner and ends where its scroll
# bars end, the vertical one on the right and the horizontal one at the bottom; beyond them the
# window's background shows.

# e2e_window_size WINDOW: "WIDTH HEIGHT" of WINDOW.
e2e_window_size()
{
    xdotool getwindowgeometry "$1" 2>/dev/null \
        | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p' | grep .
}

# e2e_frame_extents: "LEFT RIGHT TOP BOTTOM", the frame's borders round the main window.
e2e_frame_extents()
{
    xprop -id "$E2E_WIN" _NET_FRAME_EXTENTS 2>/dev/null \
        | sed -n 's/.* = \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)$/\1 \2 \3 \4/p' | grep .
}

_e2e_framed()
{
    local tree parent root
    tree=$(xwininfo -id "$E2E_WIN" -tree 2>/dev/null) || return 1
    parent=$(sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$tree")
    root=$(sed -n 's/^ *Root window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$tree")
    [[ -n $parent && $parent != "$root" ]] && e2e_quiet e2e_frame_extents || return 1
    E2E_FRAME=$parent
}

# e2e_layout_begin: call after e2e_start_veilnote. E2E_FRAME is the window manager's frame round
# the main window (its parent window under openbox), whose size is the window's outer size;
# E2E_CLIENT_Y the top of the client area (e2e_client_origin); E2E_BACKGROUND the colour of the
# window behind the text area, as the menu bar shows it at its right end.
e2e_layout_begin()
{
    e2e_client_origin
    e2e_wait "the window manager's frame" _e2e_framed
    local size
    size=$(e2e_window_size "$E2E_WIN") || e2e_fail "no size for window $E2E_WIN"
    E2E_BACKGROUND=$(e2e_pixel $((${size% *} - 1)) 2) || e2e_fail "cannot read the menu bar"
}

# e2e_text_size: "WIDTH HEIGHT" of the text area from its pixels: its right edge is the last
# pixel that is not background on a row through the vertical scroll bar, its bottom edge the
# last one on a column through the horizontal scroll bar. A text area that reaches the window's
# right or bottom edge, or runs past it, measures as far as the window goes.
e2e_text_size()
{
    local right bottom
    right=$("$E2E_HELPERS/e2e_grabwindow" --reach "$E2E_WIN" "$E2E_BACKGROUND" 0 \
        $((E2E_CLIENT_Y + 20)) across 2>/dev/null) || return 1
    bottom=$("$E2E_HELPERS/e2e_grabwindow" --reach "$E2E_WIN" "$E2E_BACKGROUND" 20 \
        "$E2E_CLIENT_Y" down 2>/dev/null) || return 1
    ((right >= 0 && bottom >= E2E_CLIENT_Y)) || return 1
    echo "$((right + 1)) $((bottom + 1 - E2E_CLIENT_Y))"
}

# _e2e_near VALUE WANTED SLACK: VALUE is WANTED up to SLACK pixels more ('*' wants any value).
_e2e_near() { [[ $2 == '*' ]] || (($1 >= $2 && $1 <= $2 + $3)); }

_e2e_fitted()
{
    local frame client text fw fh cw ch tw th
    frame=$(e2e_window_size "$E2E_FRAME") && client=$(e2e_window_size "$E2E_WIN") \
        && text=$(e2e_text_size) || return 1
    read -r fw fh <<<"$frame"
    read -r cw ch <<<"$client"
    read -r tw th <<<"$text"
    E2E_LAYOUT="frame ${fw}x$fh, client window ${cw}x$ch, text area ${tw}x$th"
    E2E_FRAME_W=$fw E2E_FRAME_H=$fh E2E_TEXT_W=$tw E2E_TEXT_H=$th
    _e2e_near "$fw" "$1" "$3" && _e2e_near "$fh" "$2" "$3" \
        && ((tw == cw && th == ch - E2E_CLIENT_Y))
}

# e2e_wait_fitted WIDTH HEIGHT [SLACK]: waits until the frame is WIDTH x HEIGHT (each up to SLACK
# pixels more; '*' for any) and the text area covers the client area below the menu bar. Sets
# E2E_FRAME_W, E2E_FRAME_H, E2E_TEXT_W and E2E_TEXT_H to what it saw last.
e2e_wait_fitted()
{
    E2E_LAYOUT="nothing readable"
    e2e_poll "$E2E_TIMEOUT" _e2e_fitted "$1" "$2" "${3:-0}" \
        || e2e_fail "wanted a frame of $1x$2 with a text area that covers the client area below" \
            "the menu bar ($E2E_CLIENT_Y pixels); saw $E2E_LAYOUT (frame extents" \
            "$(e2e_frame_extents))"
}

# e2e_wm_state: the main window's _NET_WM_STATE atoms, and Iconic while it is minimised.
e2e_wm_state()
{
    xprop -id "$E2E_WIN" _NET_WM_STATE WM_STATE 2>/dev/null \
        | sed -n 's/^_NET_WM_STATE(ATOM) = //p; s/.*window state: //p' | tr '\n' ' '
}

_e2e_maximised() { [[ $(e2e_wm_state) == *_MAXIMIZED_VERT*_MAXIMIZED_HORZ* ]]; }
_e2e_not_maximised() { ! _e2e_maximised; }
_e2e_iconic() { [[ $(e2e_wm_state) == *Iconic* ]]; }
_e2e_normal() { [[ $(e2e_wm_state) == *Normal* ]]; }

# e2e_toggle_maximise: a double click on the frame's caption bar, which maximises a window in
# its normal state and restores a maximised one; waits for the window manager's state to change.
e2e_toggle_maximise()
{
    local now=_e2e_maximised what=maximised extents frame
    _e2e_maximised && now=_e2e_not_maximised what=restored
    extents=$(e2e_frame_extents) || e2e_fail "the main window has no frame extents"
    frame=$(e2e_window_size "$E2E_FRAME") || e2e_fail "no size for the frame"
    extents=${extents#* * }
    xdotool mousemove --window "$E2E_FRAME" $((${frame% *} / 2)) $((${extents% *} / 2)) \
        click --repeat 2 --delay 80 1
    e2e_wait "the window to be $what" "$now"
}

# e2e_minimise: minimises the main window and waits until the window manager has done it.
e2e_minimise()
{
    xdotool windowminimize "$E2E_WIN"
    e2e_wait "the window to be minimised" _e2e_iconic
}

# e2e_restore_minimised: brings a minimised main window back and waits until it has the keyboard.
e2e_restore_minimised()
{
    xdotool windowactivate "$E2E_WIN"
    e2e_wait "the window to be restored" _e2e_normal
    e2e_wait_active "$E2E_WIN"
}
