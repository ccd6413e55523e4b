#!/usr/bin/env bash
# End to end under Xvfb: the Linux build's options dialog, driven through the X server as a
# user drives it, against batch runs with the same settings.
#   linux_dialog_test.sh TRIVANE DIALOG_LAYOUT CLOSE_WINDOW MODEL WORK_DIR ARTIFACT_DIR
set -euo pipefail

TRIVANE=$1
LAYOUT_TOOL=$2
CLOSE_WINDOW=$3
MODEL=$4
WORK=$5
ARTIFACTS=$6
source "$(dirname "$0")/gui_lib.sh"

command -v xclip >/dev/null || fail "xclip is needed to read the controls' texts"
rm -rf "$WORK"
mkdir -p "$WORK" "$ARTIFACTS"
start_x_server

# Where the controls are: window size and client rectangles by template index.
"$LAYOUT_TOOL" >"$WORK/layout.txt" || fail "dialog_layout failed"
read -r _ WIN_W WIN_H < <(grep '^window ' "$WORK/layout.txt")
declare -A CX CY
while read -r _ index id x y w h; do
    # Centres, rounded to the nearest pixel.
    CX[$id]=$(((2 * x + w + 1) / 2))
    CY[$id]=$(((2 * y + h + 1) / 2))
done < <(grep '^control ' "$WORK/layout.txt" | awk '$3 != -1')

TITLE="Trivane Options"
DIALOG=""

open_dialog() {  # args: the program's arguments
    "$TRIVANE" "$@" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" &
    APP_PID=$!
    GUI_PIDS+=("$APP_PID")
    DIALOG=$(wait_window "$TITLE")
    # No window manager: keys go to the window under the pointer.
    xdotool mousemove --window "$DIALOG" 4 4
    xdotool windowfocus --sync "$DIALOG" 2>/dev/null || true
    sleep 0.2
    [[ "$(xdotool getwindowname "$DIALOG")" == "$TITLE" ]] || fail "dialog title"
    read -r w h < <(xwininfo -id "$DIALOG" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
    [[ "$w $h" == "$WIN_W $WIN_H" ]] || fail "dialog is ${w}x$h, layout says ${WIN_W}x$WIN_H"
}

click() {  # control id
    xdotool mousemove --window "$DIALOG" "${CX[$1]}" "${CY[$1]}" click 1
    sleep 0.2
}

set_text() {  # control id, text
    click "$1"
    xdotool key End shift+Home
    xdotool type --delay 20 "$2"
}

# The edit's text as the toolkit hands it to the clipboard.
edit_text() {
    click "$1"
    xdotool key ctrl+a ctrl+c
    sleep 0.2
    timeout 5 xclip -selection clipboard -o 2>/dev/null || true
}

batch() {  # expected output, model, settings...
    local out=$1 model=$2
    shift 2
    "$TRIVANE" --batch "$@" --output "$out" "$model" >/dev/null || fail "batch run $*"
}

# --- A host run: the defaults shown, settings chosen with the mouse, OK. ---------------
note "host run, OK"
EX="$WORK/host/exchange"
mkdir -p "$EX"
cp "$MODEL" "$EX/fhvout.tmp"
cat >"$WORK/host/registry.ini" <<EOF
[Software\\Brindlemark\\Formhaven\\path]
temp = $EX
EOF
export TRIVANE_REGISTRY_FILE="$WORK/host/registry.ini"
open_dialog
screenshot "$DIALOG" "$ARTIFACTS/dialog-linux.png"
for pair in 1000=2000 1001=1000000.000000 1002=0.000000 1003=1.000000; do
    got=$(edit_text "${pair%%=*}")
    [[ "$got" == "${pair#*=}" ]] || fail "edit ${pair%%=*} shows \"$got\", expected \"${pair#*=}\""
done
set_text 1000 "40%"
set_text 1001 "0.5"
click 1005  # Vertex
click 1008  # End or Mid
click 1010  # Preserve Mesh Quality
screenshot "$DIALOG" "$ARTIFACTS/dialog-linux-settings.png"
click 1  # OK
wait_exit "$APP_PID" 120 0
batch "$WORK/host/expected.fhv" "$MODEL" --goal 40% --max-error 0.5 --quadrics vertex \
    --placement end-or-mid --preserve-quality
same_bytes "$EX/fhvin.lod" "$WORK/host/expected.fhv"
[[ ! -e "$EX/fhvout.tmp" ]] || fail "fhvout.tmp was not removed after the host run"
# The same settings from the batch defaults differ: the dialog's choices were applied.
batch "$WORK/host/defaults.fhv" "$MODEL" --goal 40%
! cmp -s "$EX/fhvin.lod" "$WORK/host/defaults.fhv" || fail "the chosen settings had no effect"

# --- A command-line run on a path with a blank, by keyboard only. ---------------------
note "command-line run, keyboard"
CL="$WORK/cmdline/my models"
mkdir -p "$CL"
cp "$MODEL" "$CL/ship.fhv"
open_dialog "$CL/ship.fhv"
# The goal edit has the focus when the dialog opens; Tab moves through the edits.
xdotool key End shift+Home
xdotool type --delay 20 "1500"
xdotool key Tab Tab Tab
xdotool type --delay 20 "0.25"  # boundary weight: Tab selected the whole text
xdotool key Tab Down            # Plane -> Vertex, by arrow key
xdotool key Tab Down Down Down  # Optimal -> Line
xdotool key Tab Tab space       # Enable Area Weighting
# Back over Preserve Mesh Quality and the two chosen radio buttons to the weight again.
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab
xdotool type --delay 20 "0"
xdotool key Return
wait_exit "$APP_PID" 120 0
batch "$WORK/cmdline/expected.fhv" "$MODEL" --goal 1500 --boundary-weight 0 --quadrics vertex \
    --placement line --area-weighting
same_bytes "$CL/ship.fhv" "$WORK/cmdline/expected.fhv"
same_bytes "$CL/ship.bak" "$MODEL"
[[ ! -e "$CL/ship.tmp" ]] || fail "ship.tmp left behind"

# --- Cancel, Escape and the close box touch nothing. ---------------------------------
for how in cancel escape close; do
    note "host run, $how"
    cp "$MODEL" "$EX/fhvout.tmp"
    rm -f "$EX/fhvin.lod"
    before=$(folder_state "$EX")
    open_dialog
    set_text 1000 "10"  # a change that must not matter
    case $how in
        cancel) click 2 ;;
        escape) xdotool key Escape ;;
        close) "$CLOSE_WINDOW" "$DIALOG" || fail "cannot send the close request" ;;
    esac
    wait_exit "$APP_PID" 30 0
    [[ "$(folder_state "$EX")" == "$before" ]] || fail "$how changed the exchange folder"
done

# The message box of a failed run: its title and first line of text, then closed by Enter.
# The box puts its whole message on the clipboard on Ctrl+C, as message boxes do.
expect_message() {  # text, screenshot file (optional)
    local box message
    box=$(wait_window "Trivane")
    if [[ -n "${2:-}" ]]; then screenshot "$box" "$2"; fi
    xdotool mousemove --window "$box" 5 5 click 1
    xdotool key ctrl+c
    sleep 0.2
    message=$(timeout 5 xclip -selection clipboard -o 2>/dev/null || true)
    grep -qx "Trivane" <<<"$message" || fail "message box title: $message"
    grep -qxF "$1" <<<"$message" || fail "message box text: $message"
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended before the message was closed"
    xdotool key Return
    wait_no_window "Trivane"
    wait_exit "$APP_PID" 30 0
}

# --- A missing model, and a path past 259 characters: the message, nothing written. ----
note "command-line run on a missing file"
MISSING="$WORK/missing"
mkdir -p "$MISSING"
open_dialog "$MISSING/none.fhv"
click 1
expect_message "Can't read modelfile!!" "$ARTIFACTS/message-linux.png"
note "command-line run on a path longer than 259 characters"
LONG="$MISSING/$(printf 'm%.0s' $(seq 1 250)).fhv"
open_dialog "$LONG"
click 1
expect_message "Can't read modelfile!!"
[[ -z "$(ls -A "$MISSING")" ]] || fail "files appeared beside the missing models"

# --- A result that cannot be written: the message; nothing moved or deleted. -----------
expect_unwritable_host_output

note "all Linux dialog scenarios passed"
