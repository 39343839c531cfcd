#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The soak of the address file's locking, outside the test suite: two windows
# saving, two imports one after the other and a purge every second, on one
# file, for a minute (or SECONDS given); then every card a program reported
# as saved or appended must be in the file exactly once, and the file whole.
# Then every scenario of the concurrent writers' test, TRIALS times each.
#
#   tools/soak.sh [BUILD_DIR] [SECONDS] [TRIALS]
set -e
build=${1:-build}
seconds=${2:-60}
trials=${3:-50}
test="$build/tests/test_concurrent_writers"
[ -x "$test" ] || { echo "soak: $test is not built" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen
quiet() { grep -vE 'XDG_RUNTIME_DIR|propagateSizeHints|^\[ RUN'; }
KARTOLIN_SOAK_SECONDS=$seconds "$test" --gtest_filter='Long/*' 2>&1 | quiet
KARTOLIN_LOCK_TRIALS=$trials "$test" --gtest_filter='Scenarios/*' 2>&1 | quiet
