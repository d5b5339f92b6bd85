#!/usr/bin/env bash
# Installs the build and test tools that are missing (Debian/Ubuntu, apt-get).
# Does nothing when everything is already there.
set -euo pipefail

packages=(
    cmake make g++ pkg-config libgtest-dev          # build and unit tests
    libcli11-dev nlohmann-json3-dev                 # the m4a tool
    python3-dev pybind11-dev python3-pybind11       # the Python package
    python3-setuptools python3-pip python3-pytest python3-mypy
    ffmpeg python3-mutagen libimage-exiftool-perl mediainfo jq  # other readers the tests compare with
    clang clang-14 libclang-rt-14-dev               # sanitizers and libFuzzer (clang, clang++)
)

installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
    echo "setup: please install: ${missing[*]}" >&2
    exit 1
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
