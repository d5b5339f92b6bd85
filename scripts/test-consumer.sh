#!/usr/bin/env bash
# Installs a build of the project into a fresh prefix and builds the example
# host examples/host.c the three ways a host project can: with pkg-config and
# with find_package(m4a) against that prefix, and with add_subdirectory() of
# the source tree. Each host reads samples/demo.m4a and sets a title on a copy.
#   bash scripts/test-consumer.sh BUILD_DIR
# CC, CXX, CFLAGS, CXXFLAGS and LDFLAGS, when set, are used for every consumer
# build, so that a sanitizer build links consumers the same way.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: test-consumer.sh BUILD_DIR}" && pwd)"
work="$build/consumer"
prefix="$work/prefix"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

fail() { echo "test-consumer: $*" >&2; exit 1; }

# Runs a command quietly; shows its output only when it fails.
quietly() {
    local log="$work/last.log"
    "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}

expect_line() { # output, line
    grep -qxF -- "$2" <<<"$1" || { printf '%s\n' "$1" >&2; fail "expected the line '$2'"; }
}

# The host must load the installed library (or the parent's own build of it)
# by its soname. grep reads all of its input: one that stops at the first match
# would end the writer with SIGPIPE, which pipefail reports as a failure.
expect_library() { # host, directory the library must come from
    readelf -d "$1" | grep 'NEEDED.*\[libm4a\.so\.1\]' >/dev/null || fail "$1 does not need libm4a.so.1"
    ldd "$1" | grep -F "$2/libm4a.so.1 " >/dev/null || { ldd "$1" >&2; fail "$1 does not load $2/libm4a.so.1"; }
}

check_host() { # name, host binary
    local name="$1" host="$2" copy="$work/$1.m4a" output
    output="$("$host" "$root/samples/demo.m4a")" || fail "$name: reading the sample failed"
    expect_line "$output" "duration:    4 s"
    expect_line "$output" "channels:    2"
    expect_line "$output" "sample rate: 44100 Hz"
    expect_line "$output" "title:       Demo Tone"
    expect_line "$output" "artist:      libm4a"
    expect_line "$output" "album:       (none)"

    cp "$root/samples/demo.m4a" "$copy"
    output="$("$host" "$copy" "Title from $name")" || fail "$name: setting the title failed"
    expect_line "$output" "title:       Title from $name"
    expect_line "$output" "artist:      libm4a"
    output="$("$host" "$copy")"
    expect_line "$output" "title:       Title from $name"

    if output="$("$host" "$root/README.md" 2>&1)"; then fail "$name: a text file was read"; fi
    expect_line "$output" "$root/README.md: cannot read (error code 22)"
    echo "test-consumer: $name host reads and writes through libm4a"
}

mkdir -p "$work"
rm -rf "$prefix" "$work/find-package" "$work"/*.m4a
quietly cmake --install "$build" --prefix "$prefix"
library="$(find "$prefix" -name libm4a.so.1 -print -quit)"
[ -n "$library" ] || fail "no libm4a.so.1 installed below $prefix"
libdir="$(dirname "$library")"
[ -f "$libdir/pkgconfig/m4a.pc" ] || fail "no m4a.pc installed in $libdir/pkgconfig"
[ -f "$prefix/include/m4a.h" ] || fail "no m4a.h installed in $prefix/include"

# The installed tool, when the build has one, runs from the prefix alone.
if [ -x "$prefix/bin/m4a" ]; then
    output="$("$prefix/bin/m4a" info "$root/samples/demo.m4a")" || fail "the installed m4a tool failed"
    grep -qF "Demo Tone" <<<"$output" || fail "the installed m4a tool does not show the sample's title"
fi

# 1. pkg-config, the line the README gives.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086 # the flags are meant to split into words
quietly "${CC:-cc}" ${CFLAGS:-} -Wall -Wextra -Werror "$root/examples/host.c" \
    $(pkg-config --cflags --libs m4a) -Wl,-rpath,"$(pkg-config --variable=libdir m4a)" \
    ${LDFLAGS:-} -o "$work/host-pkg-config"
expect_library "$work/host-pkg-config" "$libdir"
check_host pkg-config "$work/host-pkg-config"

# 2. find_package(m4a) in a project of its own.
quietly cmake -S "$root/tests/consumer" -B "$work/find-package" -DCMAKE_PREFIX_PATH="$prefix"
quietly cmake --build "$work/find-package" -j "$jobs"
expect_library "$work/find-package/host" "$libdir"
check_host find-package "$work/find-package/host"

# 3. add_subdirectory() of the source tree. Its build is kept between runs,
# so only what changed is rebuilt; -U lets each run see the defaults. Tests,
# benchmarks, the tool and the Python package (with what they need, such as
# CLI11) stay out by default.
quietly cmake -S "$root/tests/consumer/parent" -B "$work/parent" -U 'M4A_BUILD_*'
for part in tests bench tools python; do
    [ ! -e "$work/parent/m4a/$part" ] || fail "a parent project gets the $part without asking"
done
quietly cmake --build "$work/parent" -j "$jobs"
expect_library "$work/parent/host" "$work/parent/m4a"
check_host add-subdirectory "$work/parent/host"
