#!/usr/bin/env bash
# Installs what is missing, builds the m4a tool and shows its main job on the
# bundled sample: read it, then tag, add a cover to and optimize a copy.
# M4A_TOOL names a tool already built, which skips the build (the tests run
# the demo so); M4A_DEMO_DIR is where the copy goes (default build/demo).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ -z "${M4A_TOOL:-}" ]; then
    bash scripts/setup.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build --target m4a_tool -j "$(nproc)"
fi

m4a="${M4A_TOOL:-build/tools/m4a/m4a}"
copy="${M4A_DEMO_DIR:-build/demo}/demo.m4a"

# Prints each command as a user would type it, then runs it.
show() {
    local shown=() arg
    for arg in "$@"; do
        if [[ "$arg" == *" "* ]]; then shown+=("'$arg'"); else shown+=("$arg"); fi
    done
    printf '\n$ m4a %s\n' "${shown[*]}"
    "$m4a" "$@"
}

show info samples/demo.m4a
mkdir -p "$(dirname "$copy")"
cp samples/demo.m4a "$copy"
echo
echo "# The steps below change the copy $copy; samples/demo.m4a stays as it is."
show set "$copy" "title=A Tone for Two" artist=First artist=Second
show cover "$copy" add samples/cover.png
show optimize "$copy"
show info --json "$copy"
