#!/usr/bin/env bash
# End to end under wine and Xvfb: the Windows build (trivane.exe), in a fresh wine prefix,
# driven through the X server; what it writes is held against batch runs.
#   wine_dialog_test.sh TRIVANE_EXE WINTOOL_EXE LINUX_TRIVANE MODEL WORK_DIR ARTIFACT_DIR
set -euo pipefail

TRIVANE_EXE=$1
WINTOOL=$2
LINUX_TRIVANE=$3
MODEL=$4
WORK=$5
ARTIFACTS=$6
source "$(dirname "$0")/gui_lib.sh"

command -v wine >/dev/null || fail "wine is not installed"
rm -rf "$WORK"
mkdir -p "$WORK" "$ARTIFACTS"
start_x_server

# ANSI dialog texts follow the locale's code page: the Japanese one shows the Cancel text.
locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' ||
    fail "the ja_JP.UTF-8 locale is missing (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)"
export LANG=ja_JP.UTF-8 LC_MESSAGES=C.UTF-8
export WINEPREFIX="$WORK/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installers while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

note "making a wine prefix"
timeout 300 wineboot -i >"$WORK/wineboot.log" 2>&1 || fail "wineboot failed: $(tail -5 "$WORK/wineboot.log")"
timeout 120 wineserver -w
reg_add() { timeout 60 wine reg add "$@" /f >/dev/null 2>>"$WORK/reg.log" || fail "reg add $*"; }
# The template's face, and the system's face for captions and message boxes in a Japanese
# locale, drawn with the installed Japanese proportional Gothic.
reg_add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /t REG_SZ /d IPAPGothic
reg_add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS UI Gothic' /t REG_SZ /d IPAPGothic
# The caption buttons' symbols come from wine's Marlett, which this prefix does not find by
# itself. Only their look depends on it.
marlett=$(dpkg -L fonts-wine 2>/dev/null | grep -m 1 '/marlett\.ttf$' || true)
if [[ -n "$marlett" ]]; then cp "$marlett" "$WINEPREFIX/drive_c/windows/Fonts/"; fi
# Without a window manager wine draws the caption and the close box itself.
reg_add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N

winpath() { echo "Z:${1//\//\\}"; }
wintool() { timeout 60 wine "$WINTOOL" "$@" 2>/dev/null | tr -d '\r'; }

TITLE="Trivane Options"
DIALOG=""

open_dialog() {  # args: the program's arguments
    wine "$TRIVANE_EXE" "$@" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" &
    APP_PID=$!
    GUI_PIDS+=("$APP_PID")
    DIALOG=$(wait_window "$TITLE" 60)
    focus "$DIALOG"
}

# Without a window manager a wine window takes input once it has the X focus.
focus() {
    xdotool mousemove --window "$1" 40 4
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    sleep 0.5
}

click() {  # control id [window title]
    local title=${2:-$TITLE} x y
    read -r x y < <(wintool where "$title" "$1") || fail "no control $1 in $title"
    [[ -n "$x" && -n "$y" ]] || fail "no control $1 in $title"
    xdotool mousemove "$x" "$y" click 1
    sleep 0.3
}

set_text() {  # control id, text
    click "$1"
    xdotool key End shift+Home
    xdotool type --delay 20 "$2"
}

wine_batch() {  # output, model, settings...
    local out=$1 model=$2
    shift 2
    timeout 120 wine "$TRIVANE_EXE" --batch "$@" --output "$(winpath "$out")" "$(winpath "$model")" \
        >/dev/null 2>&1 || fail "batch run of trivane.exe $*"
}

# --- A host run: every control checked through the window manager, settings, OK. -------
note "host run, OK"
EX="$WORK/host/exchange"
mkdir -p "$EX"
cp "$MODEL" "$EX/fhvout.tmp"
reg_add 'HKLM\Software\Brindlemark\Formhaven\path' /v temp /t REG_SZ /d "$(winpath "$EX")"
open_dialog
wintool check "$TITLE" >"$WORK/check.txt" || {
    cat "$WORK/check.txt" >&2
    fail "the dialog differs from template 101"
}
screenshot "$DIALOG" "$ARTIFACTS/dialog-wine.png"
set_text 1000 "40%"
set_text 1001 "0.5"
click 1005  # Vertex
click 1008  # End or Mid
click 1010  # Preserve Mesh Quality
screenshot "$DIALOG" "$ARTIFACTS/dialog-wine-settings.png"
click 1
wait_exit "$APP_PID" 120 0
settings=(--goal 40% --max-error 0.5 --quadrics vertex --placement end-or-mid --preserve-quality)
wine_batch "$WORK/host/expected.fhv" "$MODEL" "${settings[@]}"
same_bytes "$EX/fhvin.lod" "$WORK/host/expected.fhv"
[[ ! -e "$EX/fhvout.tmp" ]] || fail "fhvout.tmp was not removed after the host run"
# Both builds compute the same model.
"$LINUX_TRIVANE" --batch "${settings[@]}" --output "$WORK/host/linux.fhv" "$MODEL" >/dev/null
same_bytes "$EX/fhvin.lod" "$WORK/host/linux.fhv"

# --- A command-line run on a quoted path with a blank; Enter presses OK. ---------------
note "command-line run, quoted path"
CL="$WORK/cmdline/my models"
mkdir -p "$CL"
cp "$MODEL" "$CL/ship.fhv"
# wine puts an argument with a blank in double quotes on the command line.
open_dialog "$(winpath "$CL/ship.fhv")"
set_text 1000 "1500"
xdotool key Tab Tab Tab
xdotool type --delay 20 "0"  # boundary weight: the dialog manager selected the whole text
xdotool key Return
wait_exit "$APP_PID" 120 0
wine_batch "$WORK/cmdline/expected.fhv" "$MODEL" --goal 1500 --boundary-weight 0
same_bytes "$CL/ship.fhv" "$WORK/cmdline/expected.fhv"
same_bytes "$CL/ship.bak" "$MODEL"
[[ ! -e "$CL/ship.tmp" ]] || fail "ship.tmp left behind"

# The message box of a failed run, found through the window manager: its text and its one
# button; then closed with that button.
expect_message() {  # text, screenshot file (optional)
    local box
    box=$(wait_window "Trivane" 60)
    wintool texts "Trivane" >"$WORK/message.txt"
    grep -qF "Static -1 $1" "$WORK/message.txt" || fail "message text: $(cat "$WORK/message.txt")"
    [[ "$(grep -c '^Button ' "$WORK/message.txt")" == 1 ]] &&
        grep -q "^Button 1 OK$" "$WORK/message.txt" ||
        fail "message buttons: $(cat "$WORK/message.txt")"
    if [[ -n "${2:-}" ]]; then screenshot "$box" "$2"; fi
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended before the message was closed"
    focus "$box"
    click 1 "Trivane"
    wait_exit "$APP_PID" 60 0
}

# --- A missing model, and a path past 259 characters: the message, nothing written. ----
note "command-line run on a missing file"
MISSING="$WORK/missing files"
mkdir -p "$MISSING"
open_dialog "$(winpath "$MISSING/none.fhv")"
click 1
expect_message "Can't read modelfile!!" "$ARTIFACTS/message-wine.png"
note "command-line run on a path longer than 259 characters"
open_dialog "$(winpath "$MISSING/$(printf 'm%.0s' $(seq 1 250)).fhv")"
click 1
expect_message "Can't read modelfile!!"
[[ -z "$(ls -A "$MISSING")" ]] || fail "files appeared beside the missing models"

# --- A result that cannot be written: the message; nothing moved or deleted. -----------
expect_unwritable_host_output
rmdir "$EX/fhvin.lod"

# --- Cancel and the close box touch nothing. --------------------------------------------
for how in cancel escape close; do
    note "host run, $how"
    cp "$MODEL" "$EX/fhvout.tmp"
    rm -f "$EX/fhvin.lod"
    before=$(folder_state "$EX")
    open_dialog
    set_text 1000 "10"
    case $how in
        cancel) click 2 ;;
        escape) xdotool key Escape ;;
        close)
            # The close box sits at the right end of the caption wine draws.
            read -r w < <(xwininfo -id "$DIALOG" | awk '/Width:/ {print $2}')
            xdotool mousemove --window "$DIALOG" $((w - 12)) 10 click 1
            ;;
    esac
    wait_exit "$APP_PID" 60 0
    [[ "$(folder_state "$EX")" == "$before" ]] || fail "$how changed the exchange folder"
done

timeout 60 wineserver -w || true
note "all wine dialog scenarios passed"
