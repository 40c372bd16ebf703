#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Fix Corvane Database need, through
# apt-get (and sudo when not run as root). Packages already installed are left alone; when all of them
# are, nothing is fetched.
set -euo pipefail

packages=(
    # the build
    build-essential cmake ninja-build qt6-base-dev libgl1-mesa-dev libsqlite3-dev sqlite3
    libgtest-dev libgmock-dev
    # the format check of the sources
    clang-format
    # the checks of the release's desktop entry and AppStream metainfo
    desktop-file-utils appstream
    # the tests of the windows: a virtual X server, a window manager, input, screenshots, fonts, and a
    # session bus with the accessibility bus, through which a screen reader reads the window
    xvfb xauth openbox xdotool imagemagick x11-utils fonts-dejavu-core dbus-daemon at-spi2-core
)

missing=()
for p in "${packages[@]}"; do
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" != installed ]; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages are installed."
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps: these packages are missing: ${missing[*]}" >&2
        echo "Installing them needs root, and sudo is not installed: run this script as root," \
            "or install sudo first." >&2
        exit 1
    fi
    sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
