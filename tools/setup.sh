#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what Kartolin needs on Debian (where it is missing), then
# configures and builds it into ./build.
#
#   sh tools/setup.sh            what the program needs to build and run
#   sh tools/setup.sh --tests    that, and what its tests, bench and tools
#                                start beside it; ./build then has the tests
set -e
cd "$(dirname "$0")/.."

tests=OFF
case "${1-}" in
  "") ;;
  --tests) tests=ON ;;
  *) echo "usage: sh tools/setup.sh [--tests]" >&2; exit 2 ;;
esac

# The compiler and the libraries the program builds on and loads (CUPS's
# library, SQLite and libsecret are loaded when first used, their headers
# come with the -dev packages); the font the labels are set in; Qt's own
# German texts; man for the help window (F1) where no HTML manual was
# made, groff to make it (its html device); dpkg-dev for the Debian
# package (cpack).
packages="cmake g++ make pkgconf qt6-base-dev libcups2-dev libcurl4-openssl-dev libxml2-dev \
  libsqlite3-dev libxxhash-dev libsecret-1-dev libsecret-1-0 fonts-dejavu-core \
  qt6-translations-l10n man-db groff dpkg-dev"

# What the tests start and compare with: GoogleTest; a CUPS server of their
# own; an X server with a window manager and the tools that look at it; the
# PDF reader; the CardDAV servers, vdirsyncer and the address books that read
# our vCards (khard, abook, vobject); a keyring on a message bus of its own,
# and the accessibility bus (at-spi2-core) a screen reader reads the window by;
# the desktop's and Debian's checkers of the installed files and the
# package.  The bench's timers need Xlib and its test extension and GNU
# time, its references abook and ripgrep; tools/make_icon.py needs
# rsvg-convert.
if [ "$tests" = ON ]; then
  packages="$packages libgtest-dev \
    cups cups-client poppler-utils xvfb openbox x11-utils xclip xdotool \
    radicale xandikos vdirsyncer khard abook python3-vobject \
    dbus gnome-keyring libsecret-tools at-spi2-core \
    desktop-file-utils appstream shared-mime-info libxml2-utils libglib2.0-bin lintian \
    libx11-dev libxtst-dev time ripgrep librsvg2-bin"
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  echo "Installing:$missing"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARTOLIN_BUILD_TESTS=$tests
cmake --build build -j"$(nproc)"
