#!/usr/bin/env bash
# Builds the library and the example host, then shows the bundled sample.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target m4a_info -j "$(nproc)"
build/m4a_info samples/demo.m4a
