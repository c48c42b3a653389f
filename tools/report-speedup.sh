#!/usr/bin/env bash
# How the report of a whole model gains from more cores: `zembrok --report` on the benchmark
# model of 5000 images, 1000000 points and 5000000 observations (written once into DIR by
# tools/make_colmap_model), on one core and on eight (taskset), run after run in turn; prints
# the best wall time of each and their ratio. The target is 5 or more.
#
#   bash tools/report-speedup.sh [DIR] [RUNS]
#
# Builds build-release/ when it has no zembrok yet. The machine is best left quiet meanwhile:
# other work on the same cores lengthens either side.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-release/report-model}
runs=${2:-7}
build=$root/build-release
if [[ ! -x "$build/zembrok" || ! -x "$build/tools/make_colmap_model" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j8 --target zembrok make_colmap_model >/dev/null
fi
if [[ ! -f "$dir/points3D.bin" ]]; then
    "$build/tools/make_colmap_model" "$dir" 5000 1000000 5000000 >/dev/null
fi
ours=$(taskset -pc $$ | sed 's/.*: //')
if ! taskset -c 0-7 true 2>/dev/null; then
    echo "report-speedup: this process may not run on cores 0 to 7 (it has $ours)" >&2
    exit 2
fi

# The wall time of one report, in seconds, on the cores given.
report_seconds() {
    local start end
    start=$(date +%s%N)
    taskset -c "$1" "$build/zembrok" --report --model "$dir" >/dev/null 2>&1
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }'
}

# Whether $1 < $2, as numbers.
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

best_one=
best_eight=
report_seconds 0-7 >/dev/null  # the files into the page cache
for ((run = 0; run < runs; ++run)); do
    one=$(report_seconds 0)
    eight=$(report_seconds 0-7)
    echo "run $((run + 1)): one core $one s, eight cores $eight s"
    if [[ -z "$best_one" ]] || less "$one" "$best_one"; then best_one=$one; fi
    if [[ -z "$best_eight" ]] || less "$eight" "$best_eight"; then best_eight=$eight; fi
done
echo "report: best of $runs: one core $best_one s, eight cores $best_eight s:" \
    "$(awk -v a="$best_one" -v b="$best_eight" 'BEGIN { printf "%.2f", a / b }') x (target 5 x or more)"
