#!/bin/sh
# Runs the sample host twice in a scratch folder with the diagnostic log switched on: first with
# the reference downloader serving tools/sample_host/vodservercfg.xml, then with the downloader
# finding nothing, so that the groups come from the cache file SGFILE.dat the first run left.
# With the source "http" the downloader fetches the document from a local HTTP server (Python's
# http.server on 127.0.0.1) instead of reading it from kzroot beside it.
# Beside them runs `tvmsgtool tracker` on a free loopback port with tools/sample_host's script; the
# document gains a group (key 3) naming it, and each run of the host ends with its tracker step:
# PSGBF, a request built by MRFBMS sent over UDP, the scripted reply handed to OUDPMR.
# TVMSG_DEMO_SHARED_WINE=1 leaves the Wine prefix's server alone (for a test among others).
# Usage: tools/run-demo.sh <build dir> [native|win32] [file|http]
set -eu
build=$(cd "$1" && pwd)
target=${2:-native}
source=${3:-file}
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tvmsg-demo.XXXXXX")
server=
tracker=
stop_server() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=
}
stop_tracker() {
  if [ -n "$tracker" ]; then kill "$tracker" 2>/dev/null || true; wait "$tracker" 2>/dev/null || true; fi
  tracker=
}
trap 'stop_server; stop_tracker; rm -rf "$scratch"' EXIT
printf '[Debug]\r\nopen_tvmsg_log=1\r\n' > "$scratch/tvmcdn_config.ini"

if [ "$target" = win32 ]; then
  export WINEPREFIX="$(cd "$build" && pwd)/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  [ "${TVMSG_DEMO_SHARED_WINE:-0}" = 1 ] || wineboot -i </dev/null >/dev/null 2>&1 || true
  tool="wine $build/bin/tvmsgtool.exe"
else
  tool=$build/bin/tvmsgtool
fi
# The scripted tracker, on a port the system picks; it prints the address first.
cp "$root/tools/sample_host/tracker-script.json" "$scratch/"
(cd "$scratch" && exec $tool tracker --listen 127.0.0.1:0 --script tracker-script.json \
   --count 2 --seconds 120 > tracker.out 2>&1) &
tracker=$!
trackerAddress=
for _ in $(seq 300); do
  trackerAddress=$(sed -n 's/^listening on \([0-9.:]*\).*/\1/p' "$scratch/tracker.out" | head -n 1)
  [ -n "$trackerAddress" ] && break
  sleep 0.1
done
[ -n "$trackerAddress" ] || { echo "the tracker did not start"; cat "$scratch/tracker.out"; exit 1; }
echo "tvmsgtool tracker listens on $trackerAddress (script: tools/sample_host/tracker-script.json)"
# The sample document with a group of key 3 that names the tracker.
sed "s|</vodtracker>|  <group MatchKey=\"3\"><host>$trackerAddress</host></group>\n  </vodtracker>|" \
  "$root/tools/sample_host/vodservercfg.xml" > "$scratch/document.xml"
if [ "$source" = http ]; then
  # The document lies below www/, served on a free port; kz.ini beside the downloader names it.
  mkdir -p "$scratch/www/tvmomnel"
  cp "$scratch/document.xml" "$scratch/www/tvmomnel/vodservercfg.xml"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$scratch/www" \
    > "$scratch/http.out" 2>&1 &
  server=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$scratch/http.out" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the HTTP server did not start"; cat "$scratch/http.out"; exit 1; }
  printf '[Download]\r\nbase_url=http://127.0.0.1:%s/\r\n' "$port" > "$scratch/kz.ini"
  echo "serving $scratch/www at http://127.0.0.1:$port/ (python3 -m http.server)"
else
  # The reference downloader serves documents from kzroot beside it.
  mkdir -p "$scratch/kzroot/tvmomnel"
  cp "$scratch/document.xml" "$scratch/kzroot/tvmomnel/vodservercfg.xml"
fi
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
else
  cp "$build/bin/sample_host" "$build/bin/libtvmsg.so" "$build/kz/libkz.so" "$scratch/"
fi

if [ "$source" = http ]; then
  echo "==== run 1: the downloader fetches the server-group document over HTTP ===="
else
  echo "==== run 1: the downloader serves the server-group document ===="
fi
run_host --tracker 3
echo
echo "SGFILE.dat beside the host: $(wc -c < "$scratch/SGFILE.dat") bytes"
if [ "$source" = http ]; then
  echo "requests the HTTP server answered:"
  grep '"GET ' "$scratch/http.out" | sed 's/^/  /'
  echo "the downloader's own copy: kzcache/$(ls "$scratch/kzcache")"
  # The server goes, and so does the downloader's copy, which would otherwise serve run 2.
  stop_server
  rm -rf "$scratch/kzcache"
fi
rm -rf "$scratch/kzroot"
echo
echo "==== run 2: the downloader fails; the groups come from SGFILE.dat ===="
run_host --cache --tracker 3
echo
echo "---- what tvmsgtool tracker saw ----"
stop_tracker
tr -d '\r' < "$scratch/tracker.out"
[ "$target" = win32 ] && [ "${TVMSG_DEMO_SHARED_WINE:-0}" != 1 ] && { wineserver -k || true; }

for log in "$scratch"/*.log; do
  [ -e "$log" ] || continue
  echo
  echo "---- $(basename "$log"), through tvmsgtool log (GBK shown as UTF-8, with gloss and step) ----"
  (cd "$scratch" && $tool log "$(basename "$log")") | tr -d '\r'
done
