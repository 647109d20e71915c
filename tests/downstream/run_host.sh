#!/bin/sh
# Runs a host program in a scratch folder with a copy of the library and of the reference
# downloader, which serves tools/sample_host/vodservercfg.xml, and checks that the host exits with
# 0 and that its output holds every expected line.
# Usage: run_host.sh native|win32 <host> <library> <downloader> <expected line>...
set -eu
target=$1 host=$2 library=$3 kz=$4
shift 4
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tvmsg-host.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp -L "$host" "$library" "$kz" "$scratch/"
mkdir -p "$scratch/kzroot/tvmomnel"
cp "$root/tools/sample_host/vodservercfg.xml" "$scratch/kzroot/tvmomnel/"
export TVMSG_PROFILE_DIR="$scratch" LD_LIBRARY_PATH="$scratch"
rc=0
if [ "$target" = win32 ]; then
  (cd "$scratch" && wine "./$(basename "$host")") > "$scratch/output" 2>&1 </dev/null || rc=$?
else
  (cd "$scratch" && "./$(basename "$host")") > "$scratch/output" 2>&1 </dev/null || rc=$?
fi
tr -d '\r' < "$scratch/output"
[ "$rc" = 0 ] || { echo "the host exited with $rc"; exit 1; }
for line in "$@"; do
  tr -d '\r' < "$scratch/output" | grep -q -x -F -- "$line" || { echo "missing: $line"; exit 1; }
done
