#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Opens an address file the way a file manager does: the installed desktop
# entry is launched by GIO with the file, on a private X server.  The window
# must come up with the file open, its class and icon those of the entry.
#
#   check_desktop_open.sh BUILD_DIR [VERSION]
#
# Exit 0 when it holds, 1 on a fault, 77 (skipped) when a tool is missing.
set -u
LC_ALL=C.UTF-8
export LC_ALL
build=$1
id=de.kartolin.kartolin

for tool in Xvfb xwininfo xprop gio cmake; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (sh tools/setup.sh --tests installs it)"
        exit 77
    fi
done

tmp=$(mktemp -d)
xvfb=
window_pid=
cleanup() {
    [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

root=$tmp/root
if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi

# A private X server on a free display.  The display is named: a server
# searching for a free number (-displayfd alone) creates its socket before it
# takes the number's lock, and so can remove the socket of another server
# starting at the same moment.  A named display's lock comes first; a number
# in use makes the server end at once, and the next one is tried.
n=$((200 + $$ % 700))
for _ in $(seq 60); do
    : >"$tmp/display"
    Xvfb ":$n" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
    xvfb=$!
    for _ in $(seq 300); do
        [ -s "$tmp/display" ] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    # Taken only once a client reaches it.
    [ -s "$tmp/display" ] && DISPLAY=:$(cat "$tmp/display") xwininfo -root >/dev/null 2>&1 && break
    : >"$tmp/display"
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=
    n=$(( (n + 13 - 200) % 700 + 200 ))
done
if [ ! -s "$tmp/display" ]; then
    cat "$tmp/xvfb.log"
    echo "SKIPPED: Xvfb does not start here"
    exit 77
fi
DISPLAY=:$(cat "$tmp/display")
export DISPLAY

mkdir -p "$tmp/Dokumente" "$tmp/home" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
file=$tmp/Dokumente/ADRESSEN.ADB
{ printf 'Herr\0'; head -c 299 /dev/zero; } >"$file"

# The launch: GIO expands the entry's Exec line with the file, as file
# managers do, and finds kartolin on the PATH.
(cd "$tmp/Dokumente" &&
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY PATH="$root/usr/bin:$PATH" HOME="$tmp/home" \
        XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" \
        XDG_DATA_DIRS="$root/usr/share:/usr/share" gio launch "$root/usr/share/applications/$id.desktop" "$file") >"$tmp/launch.log" 2>&1 ||
    { cat "$tmp/launch.log"; echo "FAIL: gio launch"; exit 1; }

title="Kartolin-[$file]"
window=
for _ in $(seq 200); do
    window=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}' | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    cat "$tmp/launch.log"
    echo "FAIL: no window titled '$title'; the windows are:"
    xwininfo -root -tree | grep -i kartolin
    exit 1
fi
window_pid=$(xprop -id "$window" _NET_WM_PID | sed -n 's/.* = //p')

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p')
wmclass=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/$id.desktop")
echo "$class" | grep -qF "\"$wmclass\"" || fail "the window's class $class is not the entry's $wmclass"
icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
for size in 16 32 48; do
    echo "$icons" | grep -qF "Icon ($size x $size)" || fail "the window has no $size pixel icon: $icons"
done

[ "$failures" -eq 0 ] || exit 1
echo "the entry opened $file in the window"
