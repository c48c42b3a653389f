#!/usr/bin/env bash
# First run: installs what is missing, builds a release binary, renders the demo pair into
# demo/ and opens it in the viewer. "bash tools/demo.sh rectified" opens the rectified pair.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" --run
build="$top/build-release"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMBROK_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target zembrok make_demo_pair
"$build/tools/make_demo_pair" "$top/demo"
pair="$top/demo"
[ "${1:-}" = rectified ] && pair="$top/demo/rectified"
cd "$pair"
echo "zembrok left.pgm demo.fm right.pgm (in $pair): click a point, SPACE for the grid, ESC ends"
exec "$build/zembrok" left.pgm demo.fm right.pgm
