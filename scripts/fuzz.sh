#!/usr/bin/env bash
# Builds a fuzzer with clang's libFuzzer, address and undefined-behaviour
# checks, and runs it for a while from the committed seeds in fuzz/corpus/<target>/
# (made by fuzz/make-corpus.sh). The inputs it finds go to build-fuzz/, the seeds
# are only read. A finding ends the script with a failure.
#   bash scripts/fuzz.sh [seconds, default 120] [open|roundtrip|session, default open]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
seconds="${1:-120}"
fuzzer="${2:-open}"
out=build-fuzz
seeds="$PWD/fuzz/corpus/$fuzzer"
# Every target takes a whole file as its input: one without seeds of its own starts from open's.
[ -d "$seeds" ] || seeds="$PWD/fuzz/corpus/open"
mkdir -p "$out/corpus-$fuzzer"
clang++ -std=c++17 -g -O1 -D_FILE_OFFSET_BITS=64 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Iinclude -Isrc $(find src -name '*.cpp') "fuzz/${fuzzer}_fuzzer.cpp" -o "$out/${fuzzer}_fuzzer"
mkdir -p "$out/tmp"
cd "$out/tmp"
TMPDIR="$PWD" ASAN_OPTIONS=detect_leaks=1 "../${fuzzer}_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 "../corpus-$fuzzer" "$seeds"
