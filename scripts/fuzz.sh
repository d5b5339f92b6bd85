#!/usr/bin/env bash
# Builds the open/modify/optimize fuzzer with clang's libFuzzer, address and
# undefined-behaviour checks, and runs it on the fixtures for a while.
#   bash scripts/fuzz.sh [seconds, default 120]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-120}"
out=build-fuzz
mkdir -p "$out/corpus"
cp -n tests/fixtures/*.m4a tests/fixtures/*.mp4 samples/demo.m4a "$out/corpus/" 2>/dev/null || true
clang++ -std=c++17 -g -O1 -D_FILE_OFFSET_BITS=64 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Iinclude -Isrc $(find src -name '*.cpp') fuzz/open_fuzzer.cpp -o "$out/open_fuzzer"
mkdir -p "$out/tmp"
cd "$out/tmp"
TMPDIR="$PWD" ASAN_OPTIONS=detect_leaks=1 ../open_fuzzer -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 ../corpus
