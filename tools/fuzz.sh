#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with clang's libFuzzer (and the sanitizers) into
# ./build-fuzz and fuzzes each for SECONDS (default 60), starting from its
# checked-in corpus; what a run finds is left in build-fuzz/findings/NAME.
#
#   sh tools/fuzz.sh [SECONDS] [NAME...]
set -e
cd "$(dirname "$0")/.."
top=$(pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
CXX=clang++ CC=clang cmake -S . -B build-fuzz -DKARTOLIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=${*:-$(ls tests/fuzz/corpus)}
for t in $targets; do cmake --build build-fuzz -j"$(nproc)" --target "fuzz_$t"; done
export QT_QPA_PLATFORM=offscreen
for t in $targets; do
  # Absolute paths: a target works in a directory of its own.
  work=$top/build-fuzz/corpus/$t
  findings=$top/build-fuzz/findings/$t
  mkdir -p "$work" "$findings"
  echo "== $t: $seconds s"
  build-fuzz/tests/fuzz/fuzz_$t -max_total_time="$seconds" -artifact_prefix="$findings/" \
    "$work" "$top/tests/fuzz/corpus/$t" 2>"$findings.log" || echo "!! $t found something: $findings"
  grep -E "^Done|SUMMARY|fuzz check failed" "$findings.log" || true
done
