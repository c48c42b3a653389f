#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that zembrok needs, skipping those already present.
# Uses sudo when not run as root.
#   tools/install-deps.sh          everything: build, run, tests, benchmarks, fuzzing
#   tools/install-deps.sh --run    only what building and running the viewer needs
set -euo pipefail

# Building and running the viewer.
required=(build-essential cmake pkg-config libsdl2-dev libsdl2-image-dev
          libjpeg-dev libpng-dev libtiff-dev libwebp-dev libeigen3-dev nlohmann-json3-dev
          libsqlite3-dev libhdf5-dev)
# Tests and measurements. A release that lacks one of these only loses what needs it: the
# end-to-end tests and fuzzers report themselves skipped, the benchmarks are not built.
testing=(googletest libgtest-dev libbenchmark-dev clang libclang-rt-dev
         xvfb xdotool x11-utils x11-apps netpbm imagemagick libxtst-dev
         libjpeg-turbo-progs dbus-daemon)

packages=("${required[@]}")
[ "${1:-}" = --run ] || packages+=("${testing[@]}")

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
installable=()
for p in "${missing[@]}"; do
    if apt-cache show "$p" >/dev/null 2>&1; then
        installable+=("$p")
    else
        echo "install-deps: package $p is not available here, skipping it"
    fi
done
[ ${#installable[@]} -eq 0 ] && exit 0
echo "installing: ${installable[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${installable[@]}"
