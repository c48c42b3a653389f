#!/bin/sh
# Writes tests/data/colmap/: a small synthetic text model (tools/make_colmap_model) and the
# binary model the reconstruction tool's own converter makes of it, so that the tests check
# the binary reader against files it did not write. Needs a build with make_colmap_model
# (first argument: the build folder, default build) and colmap on the PATH.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
out="$top/tests/data/colmap"
rm -rf "$out"
mkdir -p "$out/bin"
"$build/tools/make_colmap_model" "$out/text" 5 40 120 --text
colmap model_converter --input_path "$out/text" --output_path "$out/bin" --output_type BIN
