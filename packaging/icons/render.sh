#!/usr/bin/env bash
# Renders the program's picture (fixcorvane.svg) at the sizes of the hicolor icon theme into
# hicolor/<n>x<n>/apps/fixcorvane.png. Run it after a change to the picture and commit the results;
# the build itself only copies them. Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for n in 16 22 24 32 48 64 128 256; do
    mkdir -p "hicolor/${n}x${n}/apps"
    rsvg-convert -w "$n" -h "$n" fixcorvane.svg -o "hicolor/${n}x${n}/apps/fixcorvane.png"
done
