#!/bin/sh
# Runs the sample host in a scratch folder with the diagnostic log switched on, then shows the log.
# Usage: tools/run-demo.sh <build dir> [win32]
set -eu
build=$1
target=${2:-native}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tvmsg-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
printf '[Debug]\r\nopen_tvmsg_log=1\r\n' > "$scratch/tvmcdn_config.ini"
# The reference downloader serves documents from kzroot beside it (or $KZ_DOCROOT).
root=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$root/tools/kz/kzroot" ] && cp -r "$root/tools/kz/kzroot" "$scratch/"
if [ "$target" = win32 ]; then
  cp "$build/bin/sample_host.exe" "$build/bin/tvmsg.dll" "$build/kz/kz.dll" "$scratch/"
  export WINEPREFIX="$(cd "$build" && pwd)/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  wineboot -i </dev/null >/dev/null 2>&1 || true
  (cd "$scratch" && wine ./sample_host.exe)
  wineserver -k || true
else
  cp "$build/bin/sample_host" "$build/bin/libtvmsg.so" "$build/kz/libkz.so" "$scratch/"
  (cd "$scratch" && ./sample_host)
fi
for log in "$scratch"/*.log; do
  [ -e "$log" ] || continue
  echo "---- $(basename "$log") (GBK text shown as UTF-8) ----"
  iconv -f GBK -t UTF-8 "$log" | tr -d '\r'
done
