#!/bin/sh
# Checks the release archives that `make dist` wrote: exactly the expected files, a library
# without debug sections whose debug link names the debug file beside it (which holds them), and
# the same export and import tables as the build's library.
# Usage: tests/check_dist.sh <dist dir> <native build> <win32 build>
set -eu
dist=$1 native=$2 win32=$3
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^#define TVMSG_VERSION_TEXT "\(.*\)"$/\1/p' "$root/include/tvmsg/tvmsg.h")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tvmsg-checkdist.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

common="CHANGELOG.md README.md docs/host-guide.md examples/host.c examples/host.cpp
include/tvmsg/tvmsg.h lib/cmake/tvmsg/tvmsgConfig.cmake lib/cmake/tvmsg/tvmsgConfigVersion.cmake
lib/cmake/tvmsg/tvmsgTargets.cmake lib/pkgconfig/tvmsg.pc
docs/tvmsgtool.md share/man/man1/tvmsgtool.1 share/bash-completion/completions/tvmsgtool
share/tvmsg/tvmsgtool.schema.json"
# Lists an unpacked tree's files (not folders), without the per-configuration CMake file.
files() { (cd "$1" && find . ! -type d | sed 's|^\./||' | grep -v '^lib/cmake/tvmsg/tvmsgTargets-' | sort); }
same_list() {  # tree expected...
  tree=$1; shift
  want=$(printf '%s\n' $common "$@" | sort)
  have=$(files "$tree")
  [ "$want" = "$have" ] || { echo "expected:"; echo "$want"; echo "found:"; echo "$have"; fail "$tree"; }
}
tables() { sh "$root/tests/check_library_tables.sh" "$@" "$root/src/exports.def"; }

# Windows.
name=tvmsg-$version-win32
unzip -q "$dist/$name.zip" -d "$scratch"
tree=$scratch/$name
same_list "$tree" bin/kz.dll bin/tvmsg.dll bin/tvmsg.dll.debug bin/tvmsgtool.exe \
  lib/libtvmsg.dll.a lib/tvmsg.lib share/tvmsg/wireshark/tvmsg.lua
dump() { i686-w64-mingw32-objdump -h "$1" | awk '{print $2}'; }
dump "$tree/bin/tvmsg.dll" | grep -q '^\.debug' && fail "tvmsg.dll has debug sections"
dump "$tree/bin/tvmsg.dll.debug" | grep -q '^\.debug_info$' || fail "tvmsg.dll.debug has none"
i686-w64-mingw32-objdump -s -j .gnu_debuglink "$tree/bin/tvmsg.dll" | grep -q 'tvmsg.dll.debug' ||
  fail "tvmsg.dll has no debug link to tvmsg.dll.debug"
[ "$(tables win32 "$tree/bin/tvmsg.dll")" = "$(tables win32 "$win32/bin/tvmsg.dll")" ] ||
  fail "the archive's tvmsg.dll has other tables than the build's"
# A 32-bit host maps the library into its own 2 GiB: the shipped DLL stays small, and none of the
# C++ runtime's locale, stream or filesystem code (most of a DLL that pulls it in) is linked in.
size=$(wc -c < "$tree/bin/tvmsg.dll")
[ "$size" -le 524288 ] || fail "the archive's tvmsg.dll has $size bytes, more than 512 KiB"
runtime='std::(__cxx11::)?(locale|ios_base|basic_ios|basic_[io]?f?stream|basic_[io]?stringstream|'
runtime=$runtime'basic_(file|stream|string)buf|ctype|codecvt|num_(get|put)|filesystem|__basic_file)'
i686-w64-mingw32-nm -C "$tree/bin/tvmsg.dll.debug" > "$scratch/symbols"
[ -s "$scratch/symbols" ] || fail "tvmsg.dll.debug has no symbols"
if grep -E "$runtime" "$scratch/symbols" > "$scratch/runtime"; then
  head -5 "$scratch/runtime"
  fail "tvmsg.dll holds the C++ runtime's locale, stream or filesystem code"
fi
echo "$name.zip: $size bytes of tvmsg.dll (built: $(wc -c < "$win32/bin/tvmsg.dll"))"

# Linux.
name=tvmsg-$version-linux-x86_64
tar -C "$scratch" -xzf "$dist/$name.tar.gz"
tree=$scratch/$name
real=$(readlink "$tree/lib/libtvmsg.so.1")
same_list "$tree" bin/tvmsgtool lib/libkz.so lib/libtvmsg.so lib/libtvmsg.so.1 "lib/$real" \
  "lib/$real.debug" share/tvmsg/wireshark/tvmsg.lua
[ "$(readlink "$tree/lib/libtvmsg.so")" = libtvmsg.so.1 ] || fail "libtvmsg.so is no link to the soname"
sections() { readelf -S -W "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p'; }
sections "$tree/lib/$real" | grep -q '^\.debug' && fail "$real has debug sections"
sections "$tree/lib/$real.debug" | grep -q '^\.debug_info$' || fail "$real.debug has none"
readelf -p .gnu_debuglink "$tree/lib/$real" | grep -q "$real.debug" || fail "$real has no debug link"
[ "$(tables native "$tree/lib/$real")" = "$(tables native "$native/bin/$real")" ] ||
  fail "the archive's $real has other exports than the build's"
echo "$name.tar.gz: $(wc -c < "$tree/lib/$real") bytes of $real (built: $(wc -c < "$native/bin/$real"))"
echo "archives checked"
