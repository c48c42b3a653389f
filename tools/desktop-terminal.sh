#!/usr/bin/env bash
# Runs a sample of the tests as a desktop terminal has them, with a display and a session bus
# and with one of them only: windows of a test process on the offscreen driver, the program
# started by the tests, the whole program under its own X server. A private Xvfb stands for
# the user's display and a private dbus-daemon (where installed) for the user's bus; the tests
# must pass as they do without either, using neither, with no leak of a system library
# reported.
#   usage: tools/desktop-terminal.sh BUILD_DIR (a build with the tests, as tools/test.sh makes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tools/desktop-terminal.sh BUILD_DIR}" && pwd)
# shellcheck source=tools/xvfb-run-common.sh
source "$root/tools/xvfb-run-common.sh"

command -v Xvfb >/dev/null || { echo "desktop-terminal: Xvfb is needed" >&2; exit 2; }
sample='^(Partner\.|ModelWalkSession\.EveryPress|Program\.ChoosesTheInputFiles|ViewerUnderX\.WindowsStandSideBySide|ViewerUnderX\.StartsNoOther|ViewerWithoutDisplay\.|fuzz_decode_replay)'

work=$(mktemp -d)
xvfb_pid=
bus_pid=
cleanup() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_private_xvfb desktop-terminal "$work" 1024x768x24
bus=
if command -v dbus-daemon >/dev/null; then
    dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus-pid"
    bus=$(head -n1 "$work/bus")
    bus_pid=$(head -n1 "$work/bus-pid")
else
    echo "desktop-terminal: dbus-daemon is not installed; the runs with a session bus are skipped"
fi

# The connections the bus has had so far (with dbus-send; -1 without it): the unique name it
# gives a new one counts them, and the newest name it lists is the asker's own.
bus_connections() {
    command -v dbus-send >/dev/null || { echo -1; return; }
    DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.ListNames |
        grep -o '":1\.[0-9]*"' | tr -d '":' | cut -d. -f2 | sort -n | tail -n1
}

# The sample with the terminal's display and bus as given (an empty one unset), nothing else of
# the user's session: no runtime folder, where a bus of the session could be found. No test
# may connect to the bus.
failed=0
run_sample() {
    local what=$1 display=$2 address=$3 before=-1 after
    local -a env=(env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR)
    [[ -n "$display" ]] && env+=("DISPLAY=$display")
    [[ -n "$address" ]] && env+=("DBUS_SESSION_BUS_ADDRESS=$address") && before=$(bus_connections)
    if "${env[@]}" ctest --test-dir "$build" -R "$sample" --output-on-failure -j"$(nproc)" \
        >"$work/log" 2>&1; then
        echo "desktop-terminal: $what: $(grep -E 'tests passed' "$work/log")"
    else
        cat "$work/log"
        echo "desktop-terminal: $what: FAILED"
        failed=1
    fi
    if [[ "$before" -ge 0 ]]; then
        after=$(bus_connections)
        if [[ "$after" -ne $((before + 1)) ]]; then
            echo "desktop-terminal: $what: the tests made $((after - before - 1)) connections to the bus"
            failed=1
        fi
    fi
}
run_sample "a display, no session bus" "$display" ""
if [[ -n "$bus" ]]; then
    run_sample "a display and a session bus" "$display" "$bus"
    run_sample "a session bus, no display" "" "$bus"
fi
exit "$failed"
