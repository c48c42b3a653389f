#!/usr/bin/env bash
# The time from PageDown to the new pair on the screen, stepping through a model of 6000 x 4500
# JPEGs (bench/model_walk_bench.cpp), on two cores as the target is stated for (150 ms).
# Builds build-release/ when it has no bench yet; the model is written once into DIR.
#
#   bash tools/walk-timing.sh [DIR] [STEPS]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-release/model-walk}
steps=${2:-6}
bench=$root/build-release/bench/model_walk_bench
if [[ ! -x "$bench" ]]; then
    cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build-release" -j8 --target model_walk_bench >/dev/null
fi
mkdir -p "$dir"
cores=0,1
if ! taskset -c "$cores" true 2>/dev/null; then
    cores=$(taskset -pc $$ | sed 's/.*: //')
    echo "walk-timing: cores 0 and 1 are not ours; running on $cores" >&2
fi
taskset -c "$cores" "$bench" "$dir" "$steps" | grep -E '^(start-up|PageDown)'
