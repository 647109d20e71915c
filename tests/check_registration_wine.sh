#!/bin/sh
# Registration of the built DLL with Wine's own regsvr32 against the prefix's real registry, read
# back with `reg query`. One case per run; HKCR\tavimoSG is removed before and after.
# Usage: check_registration_wine.sh <case> <build dir> <tvmsg.dll> <lower.dll> <higher.dll>
# The prefix is the one tools/run-wine-tests.sh exports, else <build dir>/wineprefix.
set -u
case_name=$1 build=$2 dll=$3 lower=$4 higher=$5
: "${WINEPREFIX:=$(cd "$build" && pwd)/wineprefix}"
export WINEPREFIX WINEDEBUG=-all
unset DISPLAY
key='HKCR\tavimoSG'

scratch=$(mktemp -d)
delete_key() { wine reg delete "$key" /f </dev/null >/dev/null 2>&1; }
cleanup() {
  delete_key
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { printf 'FAIL (%s): %s\n' "$case_name" "$*"; exit 1; }

winpath() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
# Prints "<type> <data>" of the default value, or nothing when the key is missing.
entry() {
  wine reg query "$key" /ve </dev/null 2>/dev/null | tr -d '\r' |
    awk -F'    ' '/REG_/{print $3 " " $4}'
}
seed() {  # <type> <data>
  wine reg add "$key" /ve /t "$1" /d "$2" /f </dev/null >/dev/null 2>&1 || fail "reg add $1 $2"
  [ "$(entry)" = "$1 $2" ] || fail "seeding gave '$(entry)'"
}
register() {
  wine regsvr32 /s "$@" "$dll" </dev/null >/dev/null 2>&1
  rc=$?
  [ $rc -eq 0 ] || fail "regsvr32 $* exited $rc"
}
expect_entry() {
  got=$(entry)
  # Wine reports module names with the drive letter's case as it likes; compare without case.
  [ "$(printf '%s' "$got" | tr A-Z a-z)" = "$(printf '%s' "$1" | tr A-Z a-z)" ] ||
    fail "expected '$1', got '$got'"
}

delete_key
own=$(winpath "$dll")
[ -n "$own" ] || fail "winepath gave nothing for $dll"
written="REG_EXPAND_SZ $own"

case $case_name in
  no_entry)
    register
    expect_entry "$written" ;;
  same_version_elsewhere)
    cp "$dll" "$scratch/copy.dll"
    seed REG_SZ "$(winpath "$scratch/copy.dll")"
    before=$(entry)
    register
    expect_entry "$before" ;;
  higher_version)
    seed REG_EXPAND_SZ "$(winpath "$higher")"
    before=$(entry)
    register
    expect_entry "$before" ;;
  lower_version)
    seed REG_SZ "$(winpath "$lower")"
    register
    expect_entry "$written" ;;
  missing_file)
    seed REG_EXPAND_SZ "$(winpath "$scratch")\\gone.dll"
    register
    expect_entry "$written" ;;
  dword)
    wine reg add "$key" /ve /t REG_DWORD /d 7 /f </dev/null >/dev/null 2>&1 || fail "reg add dword"
    register
    expect_entry "$written" ;;
  unregister)
    register
    expect_entry "$written"
    register /u
    wine reg query "$key" </dev/null >/dev/null 2>&1 && fail "the key is still there"
    register /u ;;  # and again without a key: still success
  *)
    fail "unknown case" ;;
esac
printf 'ok (%s)\n' "$case_name"
