#!/bin/sh
# Runs every benchmark program of the release build; each writes its JSON to build/bench/.
# Usage: tools/run-bench.sh <release build dir>
set -eu
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/bench"
mkdir -p "$out"
found=0
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  found=1
  name=$(basename "$program")
  echo "== $name"
  (cd "$build/bench" && "./$name" --benchmark_out="$out/$name.json" --benchmark_out_format=json)
done
[ "$found" = 1 ] || echo "no benchmark programs built yet"
