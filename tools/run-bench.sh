#!/bin/sh
# Runs every benchmark program of the release build several times, pinned to a fixed set of CPUs,
# keeps each run's JSON in build/bench/ (bench_<name>.run<N>.json, and the last as
# bench_<name>.json), measures the Windows build's DLL as the release archive ships it (stripped,
# build/bench/dll.json), and writes build/bench/report.md and report.svg from the quietest runs.
# Usage: tools/run-bench.sh <release build dir> [<win32 build dir>]
#   BENCH_RUNS   runs per program (3)
#   BENCH_CPUS   the CPUs to pin to, as taskset takes them (the last 8 of the machine, or all)
#   BENCH_FILTER a Google Benchmark filter (all)
set -eu
build=$1
win32=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/bench"
runs=${BENCH_RUNS:-3}
filter=${BENCH_FILTER:-.}
mkdir -p "$out"
cpus=${BENCH_CPUS:-}
if [ -z "$cpus" ]; then
  count=$(nproc)
  if [ "$count" -gt 8 ]; then cpus="$((count - 8))-$((count - 1))"; else cpus="0-$((count - 1))"; fi
fi
pin=""
if command -v taskset >/dev/null 2>&1; then pin="taskset -c $cpus"; fi
rm -f "$out"/bench_*.run*.json "$out/dll.json"
# The DLL stripped as tools/make-dist.sh strips it for the archive: its size is what a host maps.
if [ -n "$win32" ] && [ -f "$win32/bin/tvmsg.dll" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tvmsg-bench.XXXXXX")
  cp "$win32/bin/tvmsg.dll" "$scratch/"
  (cd "$scratch" && i686-w64-mingw32-objcopy --only-keep-debug tvmsg.dll tvmsg.dll.debug &&
     i686-w64-mingw32-objcopy --strip-unneeded --add-gnu-debuglink=tvmsg.dll.debug tvmsg.dll)
  printf '{"stripped_bytes": %s, "built_bytes": %s}\n' "$(wc -c < "$scratch/tvmsg.dll")" \
    "$(wc -c < "$win32/bin/tvmsg.dll")" > "$out/dll.json"
  rm -rf "$scratch"
fi
found=0
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  found=1
  name=$(basename "$program")
  run=1
  while [ "$run" -le "$runs" ]; do
    echo "== $name, run $run of $runs${pin:+, on CPUs $cpus}"
    (cd "$build/bench" && $pin "./$name" --benchmark_filter="$filter" \
      --benchmark_out="$out/$name.run$run.json" --benchmark_out_format=json)
    cp "$out/$name.run$run.json" "$out/$name.json"
    run=$((run + 1))
  done
done
if [ "$found" = 1 ]; then
  python3 "$root/tools/bench-report.py" "$out"
else
  echo "no benchmark programs built yet"
fi
