# Shared by the scripts that run the real viewer under a private Xvfb (sourced, not run).

# The binary to measure: the path given, else build-release/zembrok, else the first
# build*/zembrok; exits with status 2 (after a line naming the script) when there is none.
find_zembrok_binary() {
    local script=$1 root=$2 given=$3 candidate
    if [[ -z "$given" ]]; then
        for candidate in "$root/build-release/zembrok" "$root"/build*/zembrok; do
            if [[ -x "$candidate" ]]; then
                given=$candidate
                break
            fi
        done
    fi
    if [[ -z "$given" || ! -x "$given" ]]; then
        echo "$script: no zembrok binary (give its path)" >&2
        exit 2
    fi
    echo "$(cd "$(dirname "$given")" && pwd)/$(basename "$given")"
}

# Starts Xvfb with the screen (WxHxD) on a display it picks itself; sets xvfb_pid and
# display, or exits with status 1.
start_private_xvfb() {
    local script=$1 work=$2 screen=$3
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" \
        >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s "$work/display" ]] && break
        sleep 0.1
    done
    [[ -s "$work/display" ]] || { echo "$script: Xvfb did not start" >&2; exit 1; }
    display=":$(tr -d '\n' <"$work/display")"
}
