#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what Kartolin needs on Debian (where it is missing), then
# configures and builds it into ./build.
set -e
cd "$(dirname "$0")/.."

packages="cmake g++ make qt6-base-dev libgtest-dev fonts-dejavu-core \
  cups cups-client libcups2-dev poppler-utils ripgrep time xvfb xauth xclip xdotool openbox x11-utils \
  desktop-file-utils appstream shared-mime-info libxml2-utils libglib2.0-bin man-db groff-base groff \
  dpkg-dev lintian librsvg2-bin x11-utils python3-vobject abook openbox qt6-translations-l10n libx11-dev libxtst-dev \
  libcurl4-openssl-dev libxml2-dev radicale xandikos vdirsyncer libsqlite3-dev libxxhash-dev khard \
  libsecret-1-dev libsecret-1-0 gnome-keyring libsecret-tools dbus"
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

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
