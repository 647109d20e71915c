#!/bin/sh
# Runs the sample host twice in a scratch folder with the diagnostic log switched on: first with
# the reference downloader serving tools/sample_host/vodservercfg.xml, then with the downloader
# finding nothing, so that the groups come from the cache file SGFILE.dat the first run left.
# Usage: tools/run-demo.sh <build dir> [win32]
set -eu
build=$1
target=${2:-native}
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tvmsg-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
printf '[Debug]\r\nopen_tvmsg_log=1\r\n' > "$scratch/tvmcdn_config.ini"
# The reference downloader serves documents from kzroot beside it.
mkdir -p "$scratch/kzroot/tvmomnel"
cp "$root/tools/sample_host/vodservercfg.xml" "$scratch/kzroot/tvmomnel/vodservercfg.xml"
# tvmsg.ini stays in the scratch folder natively (the Windows folder of the prefix under Wine).
export TVMSG_PROFILE_DIR="$scratch"

run_host() {
  if [ "$target" = win32 ]; then
    (cd "$scratch" && wine ./sample_host.exe "$@")
  else
    (cd "$scratch" && ./sample_host "$@")
  fi
}

if [ "$target" = win32 ]; then
  cp "$build/bin/sample_host.exe" "$build/bin/tvmsg.dll" "$build/kz/kz.dll" "$scratch/"
  export WINEPREFIX="$(cd "$build" && pwd)/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  wineboot -i </dev/null >/dev/null 2>&1 || true
else
  cp "$build/bin/sample_host" "$build/bin/libtvmsg.so" "$build/kz/libkz.so" "$scratch/"
fi

echo "==== run 1: the downloader serves the server-group document ===="
run_host
echo
echo "SGFILE.dat beside the host: $(wc -c < "$scratch/SGFILE.dat") bytes"
rm -rf "$scratch/kzroot"
echo
echo "==== run 2: the downloader fails; the groups come from SGFILE.dat ===="
run_host --cache
[ "$target" = win32 ] && { wineserver -k || true; }

for log in "$scratch"/*.log; do
  [ -e "$log" ] || continue
  echo
  echo "---- $(basename "$log") (GBK text shown as UTF-8) ----"
  iconv -f GBK -t UTF-8 "$log" | tr -d '\r'
done
