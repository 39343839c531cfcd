#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the build directory with CPack, unpacks it
# and runs the unpacked executable.
#
#   check_package.sh BUILD_DIR VERSION
#
# Exit 0 when the package holds, 1 on a fault, 77 (skipped) when a tool the
# check needs is not installed.
set -u
build=$1
version=$2
id=de.kartolin.kartolin

for tool in cpack dpkg-deb dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (sh tools/setup.sh --tests installs it)"
        exit 77
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! (cd "$build" && cpack -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
deb=$(ls "$tmp"/out/kartolin_*.deb 2>/dev/null)
if [ ! -f "$deb" ]; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack made no kartolin package"
    exit 1
fi

[ "$(dpkg-deb -f "$deb" Package)" = kartolin ] || fail "the package is not called kartolin"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package version is not $version"
# The dependencies come from the shared libraries the executables link.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libqt6core6 libqt6widgets6 libcups2 fonts-dejavu-core; do
    echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$lib" ||
        fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x"
for f in usr/bin/kartolin usr/libexec/kartolin/kartolin-gui usr/share/applications/$id.desktop \
         usr/share/metainfo/$id.metainfo.xml usr/share/mime/packages/$id.xml \
         usr/share/man/man1/kartolin.1.gz usr/share/icons/hicolor/48x48/apps/$id.png; do
    [ -f "$tmp/root/$f" ] || fail "the package lacks /$f"
done
# Nothing of the build directory or the tests comes along.
extra=$(dpkg-deb -c "$deb" | grep -E 'test|bench|CMake' || true)
[ -z "$extra" ] || fail "the package holds build files: $extra"

# Debian's own check of the package: no error.
if command -v lintian >/dev/null 2>&1; then
    lintian -E --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1
    if grep -q '^E: ' "$tmp/lintian.log"; then
        cat "$tmp/lintian.log"
        fail "lintian reports errors"
    fi
    [ -f "$tmp/root/usr/share/doc/kartolin/copyright" ] || fail "the package lacks its copyright file"
fi

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$tmp/root/usr/bin/kartolin" --version 2>&1)
[ "$out" = "kartolin $version" ] || fail "the unpacked kartolin --version says '$out'"

[ "$failures" -eq 0 ] || exit 1
echo "package $(basename "$deb") checked"
