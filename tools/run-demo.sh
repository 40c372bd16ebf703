#!/usr/bin/env bash
# Installs what the build needs, builds Fix Corvane Database (Release, in build/), writes a demo
# database build/bin/Corvane.mdb beside the program if there is none, and starts build/bin/fixcorvane.
# Run it from anywhere in a clone; it works in the repository's root folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

has_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }
if ! has_display; then
    echo "run-demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the program will be built," \
        "but it cannot be started here."
fi

tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target fixcorvane corvane-sample

if [ -e build/bin/Corvane.mdb ]; then
    echo "run-demo: using the database already in build/bin/Corvane.mdb."
else
    build/bin/corvane-sample build/bin/Corvane.mdb
fi

if ! has_display; then
    echo "run-demo: cannot start build/bin/fixcorvane: there is no display (neither DISPLAY nor" \
        "WAYLAND_DISPLAY is set). Run this command again from a desktop session." >&2
    exit 1
fi
exec build/bin/fixcorvane
