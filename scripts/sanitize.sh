#!/usr/bin/env bash
# Builds everything with clang's address and undefined-behaviour checks in
# build-sanitize/ and runs the test suite there. JOBS sets how many compile and
# test jobs run at once (default: one per processor).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="${JOBS:-$(nproc)}"
bash scripts/setup.sh
checks="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# The Python extension is left out: Debian's interpreter cannot load the checks' runtime.
CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DM4A_BUILD_PYTHON=OFF \
    -DCMAKE_C_FLAGS="$checks" -DCMAKE_CXX_FLAGS="$checks" \
    -DCMAKE_EXE_LINKER_FLAGS="$checks -fsanitize-link-c++-runtime -lstdc++" \
    -DCMAKE_SHARED_LINKER_FLAGS="$checks"
cmake --build build-sanitize -j"$jobs"
# One test asks for an impossible allocation on purpose and expects a null answer.
ASAN_OPTIONS=allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
