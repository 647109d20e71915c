#!/bin/sh
# Runs the Windows build's CTest suite under Wine in a prefix inside the build folder, headless,
# with wine started outside CTest's pipes so that each test costs milliseconds, not seconds.
set -u
build=$1
shift
export WINEPREFIX="$(cd "$build" && pwd)/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wineboot -i </dev/null >/dev/null 2>&1
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1
# A crash prints winedbg's dump and ends the test instead of waiting on a dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure "$@"
rc=$?
wineserver -k
exit $rc
