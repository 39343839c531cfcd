#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary DESTDIR and checks what the desktop
# reads there with the desktop's own tools: the desktop entry, the metainfo,
# the address-file type, the icons, the manual page and the executable.
#
#   check_install.sh BUILD_DIR VERSION
#
# Exit 0 when everything holds, 1 on the first fault, 77 (skipped) when a
# tool the check needs is not installed.
set -u
# The tools answer in English, whatever the desktop speaks.
LC_ALL=C.UTF-8
export LC_ALL
unset LANGUAGE
build=$1
version=$2
id=de.kartolin.kartolin

for tool in desktop-file-validate update-desktop-database appstreamcli xmllint update-mime-database gio \
            man cmake; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (sh tools/setup.sh --tests installs it)"
        exit 77
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
share=$root/usr/share
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi

for f in usr/bin/kartolin usr/libexec/kartolin/kartolin-gui usr/libexec/kartolin/kartolin-sync \
         usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
         usr/share/mime/packages/$id.xml usr/share/man/man1/kartolin.1.gz \
         usr/share/icons/hicolor/scalable/apps/$id.svg; do
    [ -f "$root/$f" ] || fail "$f is not installed"
done
[ -x "$root/usr/bin/kartolin" ] || fail "usr/bin/kartolin is not executable"
[ -x "$root/usr/libexec/kartolin/kartolin-gui" ] || fail "kartolin-gui is not executable"

# The desktop entry: valid without a single remark, and what the menu and
# the file manager need of it.
desktop=$share/applications/$id.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
[ -z "$out" ] || fail "desktop-file-validate: $out"
for line in 'Exec=kartolin %f' 'MimeType=application/x-kartolin-adb;' "Icon=$id" 'Name=Kartolin' \
            'Type=Application'; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks '$line'"
done
grep -qE '^Categories=(.*;)?Office;(.*;)?ContactManagement;' "$desktop" ||
    fail "desktop entry is not in Office and ContactManagement"
grep -qE '^Comment=.*(Adress|Anschrift)' "$desktop" || fail "desktop entry has no German comment"

# The metainfo: valid with warnings counted as faults, with the installed
# desktop entry beside it, and released in the build's version.
metainfo=$share/metainfo/$id.metainfo.xml
out=$(appstreamcli validate --no-net --pedantic --strict "$metainfo" 2>&1) ||
    fail "appstreamcli validate: $out"
echo "$out" | grep -qE '^[EWIP]:' && fail "appstreamcli validate remarks: $out"
out=$(appstreamcli validate-tree --no-net --pedantic "$root" 2>&1) ||
    fail "appstreamcli validate-tree: $out"
echo "$out" | grep -qE '^[EWIP]:' && fail "appstreamcli validate-tree remarks: $out"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$metainfo" ||
    fail "metainfo names no release $version"
for lang in '' ' xml:lang="de"'; do
    grep -q "<summary$lang>" "$metainfo" || fail "metainfo has no summary$lang"
    grep -q "<p$lang>" "$metainfo" || fail "metainfo has no description$lang"
done

# The address-file type: the package parses, the database builds from it
# without a complaint, and GIO (as file managers use it) gives address files
# the type while an Ada source of the same extension stays Ada.
mime=$share/mime/packages/$id.xml
xmllint --noout "$mime" || fail "xmllint rejects the MIME package"
# What the packages' triggers do on installation: the MIME database and the
# desktop entries' type cache.
out=$(XDG_DATA_DIRS=$share:/usr/share update-mime-database "$share/mime" 2>&1) ||
    fail "update-mime-database failed"
[ -z "$out" ] || fail "update-mime-database: $out"
out=$(update-desktop-database "$share/applications" 2>&1) || fail "update-desktop-database failed"
[ -z "$out" ] || fail "update-desktop-database: $out"
mkdir -p "$tmp/files" "$tmp/home"
record() { # a 304-byte address record
    { printf 'Herr\0'; head -c 299 /dev/zero; } >"$1"
}
record "$tmp/files/ADRESSEN.ADB"
record "$tmp/files/x.adb"
printf 'procedure X is\nbegin\n   null;\nend X;\n' >"$tmp/files/haupt.adb"
type_of() {
    XDG_DATA_HOME=$tmp/home XDG_DATA_DIRS=$share:/usr/share \
        gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
}
for f in ADRESSEN.ADB x.adb; do
    t=$(type_of "$tmp/files/$f")
    [ "$t" = application/x-kartolin-adb ] || fail "$f has the type '$t'"
done
t=$(type_of "$tmp/files/haupt.adb")
[ "$t" = text/x-adasrc ] || fail "an Ada source named haupt.adb has the type '$t'"
# The file manager's "open with": the entry is the type's application (GIO
# lists only entries whose program is on the PATH).
apps=$(PATH=$root/usr/bin:$PATH XDG_DATA_HOME=$tmp/home XDG_DATA_DIRS=$share:/usr/share \
       gio mime application/x-kartolin-adb 2>&1)
echo "$apps" | grep -qF "Default application for “application/x-kartolin-adb”: $id.desktop" ||
    fail "the entry is not the type's application: $apps"
for lang in '' ' xml:lang="de"'; do
    grep -q "<comment$lang>" "$mime" || fail "MIME package has no comment$lang"
done

# Every icon size, in its pixel size; the scalable one parses.
for size in 16 24 32 48 64 128 256; do
    png=$share/icons/hicolor/${size}x${size}/apps/$id.png
    if [ ! -f "$png" ]; then
        fail "no $size pixel icon"
        continue
    fi
    magic=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
    [ "$magic" = 89504e470d0a1a0a ] || fail "the $size pixel icon is not a PNG"
    dims=$(od -An -tu4 --endian=big -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
    [ "$dims" = "$size $size" ] || fail "the $size pixel icon measures '$dims'"
done
xmllint --noout "$share/icons/hicolor/scalable/apps/$id.svg" || fail "the SVG icon does not parse"

# The manual page renders without a warning and covers the window, the
# commands, the files and the exit statuses.
page=$share/man/man1/kartolin.1.gz
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l "$page" >"$tmp/man.txt" 2>"$tmp/man.err" ||
    fail "man cannot render the page"
[ -s "$tmp/man.err" ] && fail "man warns: $(cat "$tmp/man.err")"
for word in 'KARTOLIN(1)' 'DAS FENSTER' 'Datenerfassung' 'EXIT-STATUS' 'KARTOL.CFG' 'win.ini' \
            'KARTOL.$$$' 'kartolin export' 'kartolin import' 'kartolin check' 'kartolin search' \
            'kartolin labels' "kartolin $version"; do
    grep -qF "$word" "$tmp/man.txt" || fail "the manual page does not mention '$word'"
done

# The installed executable answers without a display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$root/usr/bin/kartolin" --version 2>&1)
[ "$out" = "kartolin $version" ] || fail "kartolin --version says '$out'"

[ "$failures" -eq 0 ] || exit 1
echo "installed tree checked"
