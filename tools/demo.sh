#!/usr/bin/env bash
# First run: installs what is missing, builds a release binary, renders the demo pairs into
# demo/ and opens one in the viewer:
#   bash tools/demo.sh             the general pair (epipoles inside both images)
#   bash tools/demo.sh rectified   the rectified pair (epipoles at infinity)
#   bash tools/demo.sh large       a 1600 x 1200 PNG pair, scaled to fit smaller screens
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" --run
build="$top/build-release"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMBROK_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target zembrok make_demo_pair
"$build/tools/make_demo_pair" "$top/demo"
pair="$top/demo"
left=left.pgm
right=right.pgm
case "${1:-}" in
    rectified) pair="$top/demo/rectified" ;;
    large) pair="$top/demo/large" left=left.png right=right.png ;;
    "") ;;
    *) echo "usage: bash tools/demo.sh [rectified|large]" >&2; exit 2 ;;
esac
cd "$pair"
echo "zembrok $left demo.fm $right (in $pair): click a point, SPACE for the grid, H for help, ESC ends"
exec "$build/zembrok" "$left" demo.fm "$right"
