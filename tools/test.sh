#!/usr/bin/env bash
# Builds zembrok with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, then
# the checks that need a binary without sanitizers (memory limits), then the fuzzers.
#   ZEMBROK_FUZZ_SECONDS=N   seconds per fuzz target (default 30; 0 skips fuzzing)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${ZEMBROK_FUZZ_SECONDS:-30}
step() { echo "== $*"; }

step "checking the packages (installs what is missing; a minute or two on a new machine)"
bash "$top/tools/install-deps.sh"

build="$top/build-test"
step "building with the sanitizers in build-test/ (a few minutes the first time)"
cmake -S "$top" -B "$build" -DZEMBROK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"

step "running the tests (about a minute; the window tests use SDL's offscreen driver and Xvfb)"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
step "running a sample of them as a desktop terminal would, with a display and a session bus" \
    "of their own standing for the user's (ten seconds)"
bash "$top/tools/desktop-terminal.sh" "$build"

# Address space limits cannot be tested on a sanitizer build, which reserves terabytes.
release="$top/build-release"
step "building a release binary in build-release/ for the memory-limit checks"
cmake -S "$top" -B "$release" -DCMAKE_BUILD_TYPE=Release -DZEMBROK_TESTS=OFF >/dev/null
cmake --build "$release" -j"$jobs" --target zembrok
step "running the memory-limit checks on it (a few seconds)"
ZEMBROK_TEST_BINARY="$release/zembrok" ctest --test-dir "$build" -R '^Limits\.' --output-on-failure

if [ "$fuzz_seconds" -gt 0 ]; then
    targets=$(ls "$top"/tests/fuzz/fuzz_*.cpp | wc -l)
    rounds=$(((targets + jobs - 1) / jobs))
    step "fuzzing $targets targets for $fuzz_seconds s each, side by side on $jobs cores:" \
        "about $((rounds * fuzz_seconds / 60 + 1)) min (ZEMBROK_FUZZ_SECONDS=5 shortens it, 0 skips it)"
    bash "$top/tools/fuzz.sh" "$fuzz_seconds"
fi
step "all tests passed"
