# Shared by the end-to-end dialog tests: a private X server, waiting for windows and
# processes, and file checks. Sourced by bash scripts running with `set -euo pipefail`.

GUI_PIDS=()

# In the sanitizer build the X and font libraries' process-long memory is not our leak.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
XVFB_PID=""

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

note() { echo "-- $*"; }

cleanup() {
    local pid
    for pid in "${GUI_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    if [[ -n "$XVFB_PID" ]]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Starts Xvfb on a free display (the server picks it) and exports DISPLAY. Retried: a
# server that does not come up within its time is replaced.
start_x_server() {
    local attempt fd_file
    for attempt in 1 2 3; do
        fd_file=$(mktemp)
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fd_file" \
            >/dev/null 2>&1 &
        XVFB_PID=$!
        local i
        for i in $(seq 1 100); do
            if [[ -s "$fd_file" ]]; then break; fi
            sleep 0.1
        done
        if [[ -s "$fd_file" ]]; then
            export DISPLAY=":$(tr -d '\n' <"$fd_file")"
            rm -f "$fd_file"
            if timeout 10 xdotool getdisplaygeometry >/dev/null 2>&1; then
                note "X server on $DISPLAY"
                return 0
            fi
        fi
        rm -f "$fd_file"
        kill "$XVFB_PID" 2>/dev/null || true
        XVFB_PID=""
        note "X server did not start (attempt $attempt)"
    done
    fail "cannot start Xvfb"
}

# The id of the top-level window titled exactly $1 once it is on the screen, waiting up to $2
# seconds (default 30).
wait_window() {
    local title=$1 seconds=${2:-30} id i
    id=$(timeout "$seconds" xdotool search --sync --name "^${title}\$" 2>/dev/null | head -n 1) ||
        true
    [[ -n "$id" ]] || fail "no window \"$title\" within ${seconds}s"
    for i in $(seq 1 $((seconds * 10))); do
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    fail "window \"$title\" never became visible"
}

# Waits until no window is titled $1 (up to $2 seconds).
wait_no_window() {
    local title=$1 seconds=${2:-30} i
    for i in $(seq 1 $((seconds * 10))); do
        if ! xdotool search --name "^${title}\$" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    fail "window \"$title\" still there after ${seconds}s"
}

# Waits for background process $1 to end within $2 seconds; its exit status must be $3.
wait_exit() {
    local pid=$1 seconds=$2 want=$3 i status
    for i in $(seq 1 $((seconds * 10))); do
        if ! kill -0 "$pid" 2>/dev/null; then break; fi
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        fail "process $pid still running after ${seconds}s"
    fi
    status=0
    wait "$pid" || status=$?
    [[ "$status" == "$want" ]] || fail "exit status $status, expected $want"
}

# A listing of a folder's files with their checksums, to show that nothing changed.
folder_state() {
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}

same_bytes() {
    cmp -s "$1" "$2" || fail "$1 and $2 differ"
}

# Saves a picture of window $1 as $2 (PNG).
screenshot() {
    import -window "$1" "$2" || fail "cannot take a screenshot of window $1"
    note "screenshot $2"
}

# A host run whose output name is taken by a folder: "Can't write modelfile!!", and the
# exchange folder $EX keeps exactly what it held. Uses the calling script's open_dialog,
# click and expect_message, and $MODEL.
expect_unwritable_host_output() {
    note "host run whose output name is taken by a folder"
    cp "$MODEL" "$EX/fhvout.tmp"
    rm -f "$EX/fhvin.lod"
    mkdir "$EX/fhvin.lod"
    local before
    before=$(folder_state "$EX")
    open_dialog
    click 1
    expect_message "Can't write modelfile!!"
    [[ "$(folder_state "$EX")" == "$before" && -d "$EX/fhvin.lod" ]] ||
        fail "a failed write changed the exchange folder"
    [[ "$(ls -A "$EX")" == "$(printf 'fhvin.lod\nfhvout.tmp')" ]] ||
        fail "left behind: $(ls -A "$EX")"
}
