#!/bin/sh
# Replays each fuzz target's seed corpus, then fuzzes it for the given number of seconds.
# Usage: tools/run-fuzz.sh <build dir> <seconds>
set -eu
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
found=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  echo "== $name: seeds from $seeds, $seconds s"
  "$target" -runs=0 "$seeds"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "$seeds" 2>&1 | tail -n 12
  rm -rf "$work"
done
[ "$found" = 1 ] || echo "no fuzz targets built yet"
