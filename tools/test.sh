#!/usr/bin/env bash
# Builds zembrok with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh"
build="$top/build-test"
cmake -S "$top" -B "$build" -DZEMBROK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
# Each fuzz target for a bounded time, in a separate clang build (skipped without clang).
bash "$top/tools/fuzz.sh" "${ZEMBROK_FUZZ_SECONDS:-30}"
