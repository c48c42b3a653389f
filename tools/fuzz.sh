#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer,
# no recovery) and runs each for a bounded time, all side by side (one a core), first on the
# inputs of past failures, then fuzzing from the seeds. Skips with a note when clang is absent.
#   usage: tools/fuzz.sh [seconds per target, default 30]
# The random seed is fixed (ZEMBROK_FUZZ_SEED, default 1) so that a failure in CI can be
# reproduced with the same command; set another seed to explore further.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
seed=${ZEMBROK_FUZZ_SEED:-1}
cxx=$(command -v clang++ || true)
if [ -z "$cxx" ]; then
    echo "fuzz: clang++ not found, fuzzing skipped"
    exit 0
fi
build="$top/build-fuzz"
cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DZEMBROK_SANITIZE=ON \
    -DZEMBROK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "building the fuzz targets with clang in build-fuzz/"
if ! cmake --build "$build" -j"$(nproc)" --target fuzzers >"$build/fuzz-build.log" 2>&1; then
    cat "$build/fuzz-build.log"
    exit 1
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target, first on the inputs of past failures, then from the seeds; its output goes to
# $work/<name>.log, its exit status to $work/<name>.status.
fuzz_one() {
    local fuzzer=$1 name corpus seeds regressions log status=0
    name=$(basename "$fuzzer")
    name=${name#fuzz_}
    corpus="$work/$name"
    mkdir -p "$corpus"
    seeds="$top/tests/fuzz/seeds/$name"
    regressions="$top/tests/fuzz/regressions/$name"
    # The matrix and hloc readers also start from the test fixtures (keep in step with
    # tests/fuzz/CMakeLists.txt). Only the first folder, our own copy, is written to.
    local data=()
    case "$name" in
        filestorage) data=("$top/tests/data/filestorage") ;;
        decode) data=("$top/tests/data/decode") ;;
        hloc) data=("$top/tests/data/hloc") ;;
        npy | matrix_text | matches) data=("$top/tests/data/matrices") ;;
        kitti) data=("$top/tests/data/cameras/kitti") ;;
        middlebury) data=("$top/tests/data/cameras/middlebury") ;;
        transforms) data=("$top/tests/data/cameras/nerfstudio" "$top/tests/data/cameras/instant-ngp") ;;
        openmvg) data=("$top/tests/data/cameras/openmvg") ;;
        rectification) data=("$top/tests/data/cameras/rectify" "$top/tests/data/filestorage") ;;
    esac
    [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
    log="$work/$name.log"
    : >"$log"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        "$fuzzer" -close_fd_mask=1 "$regressions"/* >"$log" 2>&1 || status=$?
    fi
    if [ $status -eq 0 ]; then
        # stdout is closed: the routines' own messages would only drown the report.
        "$fuzzer" "$corpus" "${data[@]}" -max_total_time="$seconds" -seed="$seed" -close_fd_mask=1 -timeout=10 \
            -rss_limit_mb=2048 -artifact_prefix="$work/$name-" -print_final_stats=1 \
            >>"$log" 2>&1 || status=$?
    fi
    echo "$status" >"$work/$name.status"
}

targets=()
for fuzzer in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    case "$fuzzer" in *_replay) continue ;; esac
    targets+=("$fuzzer")
done
# Side by side, one target a core, each for its full time; no more at once than the memory
# holds at each target's RSS limit.
parallel=$(nproc)
available_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo 2>/dev/null || true)
if [ -n "$available_mb" ] && [ $((available_mb / 2048)) -lt "$parallel" ]; then
    parallel=$((available_mb / 2048))
fi
[ "$parallel" -ge 1 ] || parallel=1
echo "fuzzing ${#targets[@]} targets for $seconds s each, $parallel at a time"
running=0
for fuzzer in "${targets[@]}"; do
    if [ "$running" -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_one "$fuzzer" &
    running=$((running + 1))
done
wait

failed=()
for fuzzer in "${targets[@]}"; do
    name=$(basename "$fuzzer")
    name=${name#fuzz_}
    log="$work/$name.log"
    status=$(cat "$work/$name.status" 2>/dev/null || echo "none")
    if [ "$status" = 0 ]; then
        echo "fuzz $name: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs, nothing found"
    else
        echo "fuzz $name: FAILED (status $status)"
        tail -n 60 "$log" 2>/dev/null || true
        for artifact in "$work/$name"-*; do
            [ -f "$artifact" ] || continue
            echo "input $(basename "$artifact"), base64: $(base64 -w0 "$artifact")"
        done
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz: failures in ${failed[*]}"
    exit 1
fi
