#!/usr/bin/env bash
# Installs what the build needs, builds Fix Corvane Database (Release, in build/) and packs the release:
# build/release/fixcorvane-<version>-linux-x86_64.tar.gz, one folder to copy beside a customer's
# Corvane.mdb (what it holds: packaging/CMakeLists.txt). Run it from anywhere in a clone; it works in
# the repository's root folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target fixcorvane
cpack --config build/CPackConfig.cmake -B build/release
ls -l build/release/fixcorvane-*-linux-*.tar.gz
