#!/bin/sh
# Checks that the Debian packages one preset (or `setup`, or `dist`) needs are installed. As root it installs the
# missing ones, together with the project's other missing packages so that a fresh machine is
# set up in one go; as anyone else it names them and how to install them, and fails.
# Usage: tools/ensure-packages.sh <what> "<every project package>" <package it needs>...
set -eu
target=$1
all=$2
shift 2

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "note: no dpkg-query here, so $target's packages are not checked:" "$@" >&2
  exit 0
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
missing=""
for p in "$@"; do installed "$p" || missing="$missing $p"; done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "the $target build needs Debian packages that are not installed:$missing" >&2
  echo "install them as root (sudo apt-get install$missing), or run 'sudo make setup' once" >&2
  echo "for every package of the project" >&2
  exit 1
fi

everything="$missing"
for p in $all; do
  case " $everything " in *" $p "*) ;; *) installed "$p" || everything="$everything $p" ;; esac
done
echo "installing for $target:$everything"
case "$everything" in *:i386*) dpkg --add-architecture i386 ;; esac
apt-get update -q
install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"; }
# shellcheck disable=SC2086  # package names hold no spaces
if ! install $everything; then
  [ "$everything" = "$missing" ] && exit 1
  echo "not every package could be installed; installing only what $target needs:$missing" >&2
  install $missing
fi
