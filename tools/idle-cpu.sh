#!/usr/bin/env bash
# The viewer's processor time while it waits: each pair (640 x 480 and 4000 x 3000, written
# here) is opened under a private Xvfb, and once start-up is over the viewer's CPU time is
# read from /proc/<pid>/stat (and, to the microsecond, from the schedstat of its threads)
# across 5 s in which nothing happens. The target is below 0.5 % of one core at both sizes.
#
#   bash tools/idle-cpu.sh [path/to/zembrok] [seconds]
#
# Without a path it takes build-release/zembrok (tools/demo.sh builds it), else the first
# build*/zembrok found.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-}
seconds=${2:-5}
# shellcheck source=tools/xvfb-run-common.sh
source "$root/tools/xvfb-run-common.sh"
binary=$(find_zembrok_binary idle-cpu "$root" "$binary")
command -v Xvfb >/dev/null || { echo "idle-cpu: Xvfb is needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrok-idle-XXXXXX")
xvfb_pid=
viewer_pid=
cleanup() {
    [[ -n "$viewer_pid" ]] && kill "$viewer_pid" 2>/dev/null || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A pair of grey PGMs and a rectified matrix in a directory.
write_pair() {
    local dir=$1 width=$2 height=$3
    mkdir -p "$dir"
    for name in left right; do
        { printf 'P5\n%d %d\n255\n' "$width" "$height"; head -c $((width * height)) /dev/urandom; } \
            >"$dir/$name.pgm"
    done
    printf '// rectified\n0 0 0\n0 0 1\n0 -1 0\n' >"$dir/pair.fm"
}

# utime + stime of the whole process, in clock ticks.
ticks_of() {
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    echo $((fields[11] + fields[12]))
}

# Time on the processor of all its threads, in nanoseconds.
nanoseconds_of() {
    local total=0 on_cpu rest
    for task in /proc/"$1"/task/*/schedstat; do
        read -r on_cpu rest <"$task" || continue
        total=$((total + on_cpu))
    done
    echo "$total"
}

switches_of() {
    awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"
}

# Xvfb picks a free display and writes its number.
start_private_xvfb idle-cpu "$work" 1600x1000x24

clock_ticks=$(getconf CLK_TCK)
echo "zembrok: $binary"
echo "idle over ${seconds} s under Xvfb $display:"
for size in 640x480 4000x3000; do
    width=${size%x*}
    height=${size#*x}
    dir="$work/$size"
    write_pair "$dir" "$width" "$height"
    (cd "$dir" && DISPLAY=$display SDL_VIDEODRIVER=x11 WAYLAND_DISPLAY= \
        exec "$binary" left.pgm pair.fm right.pgm >"$work/out-$size.txt" 2>&1) &
    viewer_pid=$!
    # Start-up is over once half a second goes by without processor time.
    last=-1
    quiet=0
    for _ in $(seq 240); do
        kill -0 "$viewer_pid" 2>/dev/null || { echo "idle-cpu: zembrok ended:" >&2; cat "$work/out-$size.txt" >&2; exit 1; }
        now=$(ticks_of "$viewer_pid")
        if [[ "$now" == "$last" ]]; then quiet=$((quiet + 1)); else quiet=0; fi
        last=$now
        ((quiet >= 2)) && break
        sleep 0.25
    done
    ticks_before=$(ticks_of "$viewer_pid")
    ns_before=$(nanoseconds_of "$viewer_pid")
    switches_before=$(switches_of "$viewer_pid")
    sleep "$seconds"
    ticks=$(($(ticks_of "$viewer_pid") - ticks_before))
    ns=$(($(nanoseconds_of "$viewer_pid") - ns_before))
    switches=$(($(switches_of "$viewer_pid") - switches_before))
    awk -v size="${width} x ${height}" -v ticks="$ticks" -v hz="$clock_ticks" -v ns="$ns" \
        -v s="$seconds" -v wakeups="$switches" 'BEGIN {
            printf "  %-12s %6.3f %% of one core (%d ticks of 1/%d s; %.3f ms on the processor), %d wake-ups\n",
                   size, 100 * ns / (s * 1e9), ticks, hz, ns / 1e6, wakeups }'
    kill "$viewer_pid" 2>/dev/null || true
    wait "$viewer_pid" 2>/dev/null || true
    viewer_pid=
done
