#!/usr/bin/env bash
# Makes the README's pictures from the real viewer on the demo pair, under a private Xvfb:
# docs/screenshot.png (a point clicked in image 1, its epipolar line across image 2) and
# docs/grid.png (grid mode). Both windows side by side, at 1:1.
#   bash tools/screenshot.sh [BUILD-DIR]     (default build-release, built when missing)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-release}
for tool in Xvfb xdotool xwd xwdtopnm pnmcut pnmtopng; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh needs $tool (bash tools/install-deps.sh)"; exit 1; }
done
if [ ! -x "$build/zembrok" ] || [ ! -x "$build/tools/make_demo_pair" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMBROK_TESTS=OFF
    cmake --build "$build" -j"$(nproc)" --target zembrok make_demo_pair
fi

work=$(mktemp -d)
xpid="" vpid=""
cleanup() {
    [ -n "$vpid" ] && kill "$vpid" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/make_demo_pair" "$work/pair" >/dev/null
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xpid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
export SDL_VIDEODRIVER=x11

(cd "$work/pair" && exec "$build/zembrok" left.pgm demo.fm right.pgm >"$work/log") &
vpid=$!
window() {
    for _ in $(seq 100); do
        id=$(xdotool search --name "^image <$1>\$" 2>/dev/null | head -n1) && [ -n "$id" ] && {
            echo "$id"
            return
        }
        sleep 0.1
    done
    echo "no window <$1>" >&2
    exit 1
}
w1=$(window 'left\.pgm')
w2=$(window 'right\.pgm')
# The screen rather than each window: the windows may have a direct-colour visual, whose
# dumps carry a colour map that the converter misapplies; the screen's pixels are the same.
# Without a window manager the windows stand at (0, 0) and (width 1, 0).
grab() {
    sleep 0.5
    xwd -silent -root | xwdtopnm 2>/dev/null | pnmcut 0 0 "$((w1_width + w2_width))" "$height" |
        pnmtopng -compression 9 >"$top/docs/$1"
    echo "docs/$1"
}
size() { xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p'; }
read -r w1_width h1 <<<"$(size "$w1")"
read -r w2_width h2 <<<"$(size "$w2")"
height=$((h1 > h2 ? h1 : h2))
mkdir -p "$top/docs"
# The top-left front corner of the box on the right.
xdotool mousemove --window "$w1" 362 180 click 1
grab screenshot.png
xdotool windowfocus "$w1"
xdotool key space
grab grid.png
xdotool key Escape
wait "$vpid"
vpid=""
