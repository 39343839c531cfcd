#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Each folder is a floor: its files include only their own folder and the
# folders below it, and nothing but the layer (platform/) includes Qt.  A
# change that reaches up (the store calling the window, the command line
# including a dialog) fails here, with the line that does it.
# usage: check_floors.sh SOURCE_DIR
set -eu
cd "$1"

# folder: the folders its includes may name
allowed() {
    case "$1" in
        base)     echo "base" ;;
        store)    echo "store base" ;;
        settings) echo "settings base" ;;
        exchange) echo "exchange store base" ;;
        search)   echo "search exchange store base" ;;
        sync)     echo "sync exchange store base" ;;
        ops)      echo "ops search exchange settings store base" ;;
        cli)      echo "cli ops search exchange settings store base" ;;
        platform) echo "platform resources base" ;;
        print)    echo "print platform settings exchange store base" ;;
        app)      echo "app ops print search exchange settings store platform resources base" ;;
        *)        return 1 ;;
    esac
}

folders="base store settings exchange search sync ops cli platform print app"
bad=0
found=$(mktemp)
trap 'rm -f "$found"' EXIT
for folder in $folders; do
    ok=$(allowed "$folder")
    for file in "$folder"/*.cpp "$folder"/*.h; do
        [ -e "$file" ] || continue
        # "folder/file.h" includes: the folder each names
        grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/' "$file" |
        while IFS= read -r line; do
            used=$(printf '%s\n' "$line" | sed 's/^[^"]*"\([a-z_]*\)\/.*/\1/')
            case " $ok " in
                *" $used "*) ;;
                *) echo "$file:${line%%:*}: $folder/ includes $used/ (allowed: $ok)"; echo x >&3 ;;
            esac
        done
        if [ "$folder" != platform ] &&
           grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file" >/dev/null; then
            echo "$file: includes Qt outside the layer"
            echo x >&3
        fi
    done
done 3>"$found"
[ -s "$found" ] && bad=1
if [ "$bad" -ne 0 ]; then
    exit 1
fi
echo "every include runs down the floors"
