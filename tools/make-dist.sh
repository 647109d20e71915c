#!/bin/sh
# Writes the release archives from a native and a Windows build: build/dist/tvmsg-<version>-win32.zip
# and tvmsg-<version>-linux-x86_64.tar.gz. Each holds the installed tree (header, library, import
# libraries or soname links, the reference downloader, the CMake package, tvmsg.pc), the library
# stripped of its debug information with that information in a file beside it (found through the
# library's debug link), the sample document, the example hosts' sources with their CMake project,
# the licence, the release README and the documents for hosts and operators (the host's guide,
# the tool's manual); the install rules add the tool's man page, completion and JSON schema.
# Usage: tools/make-dist.sh <native build> <win32 build> <output dir>
set -eu
native=$1 win32=$2 out=$3
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^#define TVMSG_VERSION_TEXT "\(.*\)"$/\1/p' "$root/include/tvmsg/tvmsg.h")
[ -n "$version" ] || { echo "no version in the header"; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/tvmsg-dist.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# Moves a binary's debug information into <binary>.debug and links the binary to it.
split_debug() {  # objcopy folder file
  (cd "$2" && "$1" --only-keep-debug "$3" "$3.debug" &&
     "$1" --strip-unneeded --add-gnu-debuglink="$3.debug" "$3")
}
add_documents() {  # tree
  mkdir -p "$1/docs" "$1/examples"
  # The archive's README is the release's own (layout, quick starts, run-time needs), not the
  # source tree's.
  sed "s/@VERSION@/$version/g" "$root/docs/release-readme.md" > "$1/README.md"
  cp "$root/LICENSE" "$root/CHANGELOG.md" "$1/"
  cp "$root/docs/host-guide.md" "$root/docs/tvmsgtool.md" "$1/docs/"
  cp "$root/examples/host.c" "$root/examples/host.cpp" "$root/examples/loader.cpp" \
     "$root/examples/host.py" "$root/examples/CMakeLists.txt" "$1/examples/"
}
name=tvmsg-$version-win32
tree=$stage/$name
cmake --install "$win32" --prefix "$tree" > /dev/null
split_debug i686-w64-mingw32-objcopy "$tree/bin" tvmsg.dll
i686-w64-mingw32-strip --strip-debug "$tree/bin/kz.dll" "$tree/bin/tvmsgtool.exe"
add_documents "$tree"
rm -f "$out/$name.zip"
(cd "$stage" && find "$name" | sort | zip -q -X "$out/$name.zip" -@)

name=tvmsg-$version-linux-x86_64
tree=$stage/$name
cmake --install "$native" --prefix "$tree" > /dev/null
real=$(cd "$tree/lib" && ls libtvmsg.so.*.*)
split_debug objcopy "$tree/lib" "$real"
strip --strip-debug "$tree/lib/libkz.so" "$tree/bin/tvmsgtool"
add_documents "$tree"
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out/$name.tar.gz" "$name"
echo "wrote $out/tvmsg-$version-win32.zip and $out/$name.tar.gz"
