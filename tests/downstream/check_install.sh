#!/bin/sh
# Installs a build into a temporary prefix, checks what a host gets there, and builds hosts
# against it as a host engineer would: a CMake project with find_package(tvmsg CONFIG REQUIRED)
# and a plain compiler run with pkg-config; each is linked at build time and run (under Wine for
# the Windows build).
# Usage: check_install.sh native|win32 <build dir> <source dir>
set -eu
target=$1 build=$2 source=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tvmsg-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"

fail() { echo "$*"; exit 1; }
listed=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
echo "installed:"; echo "$listed"
if [ "$target" = win32 ]; then
  expected="bin/kz.dll bin/tvmsg.dll bin/tvmsgtool.exe include/tvmsg/tvmsg.h lib/libtvmsg.dll.a lib/tvmsg.lib"
  cc=i686-w64-mingw32-gcc-posix
  toolchain=-DCMAKE_TOOLCHAIN_FILE=$source/cmake/mingw-i686.cmake
  library=$prefix/bin/tvmsg.dll kz=$prefix/bin/kz.dll exe=.exe
else
  expected="bin/tvmsgtool include/tvmsg/tvmsg.h lib/libkz.so lib/libtvmsg.so lib/libtvmsg.so.1 lib/libtvmsg.so.1.0.0"
  cc=cc toolchain= library=$prefix/lib/libtvmsg.so.1 kz=$prefix/lib/libkz.so exe=
  soname=$(readelf -d "$prefix/lib/libtvmsg.so.1.0.0" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
  [ "$soname" = libtvmsg.so.1 ] || fail "soname is '$soname'"
fi
for file in $expected lib/cmake/tvmsg/tvmsgConfig.cmake lib/cmake/tvmsg/tvmsgConfigVersion.cmake \
            lib/cmake/tvmsg/tvmsgTargets.cmake lib/pkgconfig/tvmsg.pc; do
  printf '%s\n' "$listed" | grep -q -x -F "$file" || fail "not installed: $file"
done

# The CMake package, from a project of its own.
cmake -S "$here/package" -B "$scratch/downstream" $toolchain -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" -DTVMSG_EXAMPLES="$source/examples" > "$scratch/configure.log" ||
  { cat "$scratch/configure.log"; fail "the downstream project does not configure"; }
cmake --build "$scratch/downstream" > "$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; fail "the downstream project does not build"; }

# pkg-config, with the compiler alone.
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
flags=$(pkg-config --cflags --libs tvmsg)
echo "pkg-config: $flags"
$cc -std=c99 -Wall -Wextra -Werror -o "$scratch/pkgconfig_linked$exe" "$here/package/linked.c" \
    $flags

expect="linked against tvmsg 1.0.0.1|IL = 0|PSGBF before LSG = 255, outputs untouched|MDSKAMS wrote 35 bytes"
for host in "$scratch/downstream/linked$exe" "$scratch/pkgconfig_linked$exe"; do
  IFS='|'
  # shellcheck disable=SC2086
  set -- $expect
  unset IFS
  sh "$here/run_host.sh" "$target" "$host" "$library" "$kz" "$@"
done
if [ "$target" = win32 ]; then
  # The full example host, built by the downstream project (natively it waits for the library's
  # exit fix, as the in-tree example runs do).
  sh "$here/run_host.sh" win32 "$scratch/downstream/example_c.exe" "$library" "$kz" \
     "groups updated, IL = 1" "PSGBF(0x05) = group 1 with 1 servers: 10.10.1.1:8001" \
     "OUDPMR(0x1758) = 1"
fi
echo "install checked"
