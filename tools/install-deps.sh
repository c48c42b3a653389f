#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that building, testing and running zembrok need,
# skipping those already present. Uses sudo when not run as root.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    libsdl2-dev
    googletest libgtest-dev libbenchmark-dev
    clang libclang-rt-dev
    xvfb xdotool x11-utils x11-apps netpbm
)

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
