#!/bin/sh
# Checks the release archives that `make dist` wrote, as a host developer with only an archive
# meets them: exactly the expected files; the release README, the licence and every path the
# guide names; a library without debug sections whose debug link names the debug file beside it
# (which describes the library's own code); the same export and import tables as the build's
# library; full version resources on the Windows binaries; the Linux run-time needs that the
# README states; the header under every packing the guide names; the MSVC-ABI hosts; and every
# quick-start block of the README, run as written in a fresh copy of the unpacked tree (the Windows
# ones under Wine), whose example hosts must get the groups from the archive's sample document.
# Usage: tests/check_dist.sh <dist dir> <native build> <win32 build>
set -eu
dist=$1 native=$2 win32=$3
root=$(cd "$(dirname "$0")/.." && pwd)
win32=$(cd "$win32" && pwd)
version=$(sed -n 's/^#define TVMSG_VERSION_TEXT "\(.*\)"$/\1/p' "$root/include/tvmsg/tvmsg.h")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tvmsg-checkdist.XXXXXX")
wine_started=
cleanup() {
  [ -z "$wine_started" ] || wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

common="CHANGELOG.md LICENSE README.md docs/host-guide.md docs/tvmsgtool.md examples/CMakeLists.txt
examples/host.c examples/host.cpp examples/host.py examples/loader.cpp include/tvmsg/tvmsg.h
lib/cmake/tvmsg/tvmsgConfig.cmake lib/cmake/tvmsg/tvmsgConfigVersion.cmake
lib/cmake/tvmsg/tvmsgTargets.cmake lib/pkgconfig/tvmsg.pc
share/man/man1/tvmsgtool.1 share/bash-completion/completions/tvmsgtool
share/tvmsg/kzroot/tvmomnel/vodservercfg.xml share/tvmsg/tvmsgtool.schema.json
share/tvmsg/wireshark/tvmsg.lua"
# Lists an unpacked tree's files (not folders), without the per-configuration CMake file.
files() { (cd "$1" && find . ! -type d | sed 's|^\./||' | grep -v '^lib/cmake/tvmsg/tvmsgTargets-' | sort); }
same_list() {  # tree expected...
  tree=$1; shift
  want=$(printf '%s\n' $common "$@" | sort)
  have=$(files "$tree")
  [ "$want" = "$have" ] || { echo "expected:"; echo "$want"; echo "found:"; echo "$have"; fail "$tree"; }
}
tables() { sh "$root/tests/check_library_tables.sh" "$@" "$root/src/exports.def"; }
# The documents every archive carries: the release README (not the tree's), the licence, and
# nothing the guide names that the archive lacks.
documents() {  # tree
  sed "s/@VERSION@/$version/g" "$root/docs/release-readme.md" | cmp -s - "$1/README.md" ||
    fail "$1/README.md is not the release README"
  cmp -s "$root/LICENSE" "$1/LICENSE" || fail "$1/LICENSE is not the tree's"
  grep -q '^MIT License$' "$1/LICENSE" || fail "LICENSE is not the MIT licence"
  grep -q 'MIT, see `LICENSE`' "$1/README.md" || fail "the README does not name the licence"
}

# Windows.
name=tvmsg-$version-win32
unzip -q "$dist/$name.zip" -d "$scratch"
wtree=$scratch/$name
same_list "$wtree" bin/kz.dll bin/tvmsg.dll bin/tvmsg.dll.debug bin/tvmsgtool.exe \
  lib/libtvmsg.dll.a lib/tvmsg.lib
documents "$wtree"
dump() { i686-w64-mingw32-objdump -h "$1" | awk '{print $2}'; }
dump "$wtree/bin/tvmsg.dll" | grep -q '^\.debug' && fail "tvmsg.dll has debug sections"
dump "$wtree/bin/tvmsg.dll.debug" | grep -q '^\.debug_info$' || fail "tvmsg.dll.debug has none"
# The library's own code, not only the compiler's runtime.
units=$(i686-w64-mingw32-objdump --dwarf=info "$wtree/bin/tvmsg.dll.debug" |
        sed -n 's/.*DW_AT_name.*: \(.*src\/.*\.cpp\)$/\1/p' | sort -u)
for unit in src/frame/exports_frame.cpp src/codec/reply_dispatch.cpp \
            src/servergroups/server_group_table.cpp; do
  printf '%s\n' "$units" | grep -q "/$unit\$" || fail "tvmsg.dll.debug does not describe $unit"
done
i686-w64-mingw32-objdump -s -j .gnu_debuglink "$wtree/bin/tvmsg.dll" | grep -q 'tvmsg.dll.debug' ||
  fail "tvmsg.dll has no debug link to tvmsg.dll.debug"
[ "$(tables win32 "$wtree/bin/tvmsg.dll")" = "$(tables win32 "$win32/bin/tvmsg.dll")" ] ||
  fail "the archive's tvmsg.dll has other tables than the build's"
for binary in tvmsg.dll kz.dll tvmsgtool.exe; do
  python3 "$root/tests/check_version_resource.py" "$wtree/bin/$binary" \
    "CompanyName=.+" "FileDescription=.+" "LegalCopyright=.*MIT License.*" "ProductName=tvmsg" \
    "ProductVersion=$version" "FileVersion=$version" "OriginalFilename=$binary" > /dev/null ||
    fail "$binary: version resource (tests/check_version_resource.py shows it)"
done
# A 32-bit host maps the library into its own 2 GiB: the shipped DLL stays small, and none of the
# C++ runtime's locale, stream or filesystem code (most of a DLL that pulls it in) is linked in.
size=$(wc -c < "$wtree/bin/tvmsg.dll")
[ "$size" -le 524288 ] || fail "the archive's tvmsg.dll has $size bytes, more than 512 KiB"
runtime='std::(__cxx11::)?(locale|ios_base|basic_ios|basic_[io]?f?stream|basic_[io]?stringstream|'
runtime=$runtime'basic_(file|stream|string)buf|ctype|codecvt|num_(get|put)|filesystem|__basic_file)'
i686-w64-mingw32-nm -C "$wtree/bin/tvmsg.dll.debug" > "$scratch/symbols"
[ -s "$scratch/symbols" ] || fail "tvmsg.dll.debug has no symbols"
if grep -E "$runtime" "$scratch/symbols" > "$scratch/runtime"; then
  head -5 "$scratch/runtime"
  fail "tvmsg.dll holds the C++ runtime's locale, stream or filesystem code"
fi
# The runtime's demangler (46 KB, every mangled name there is) is left out: the library links its
# own reader of class names, which the terminate message needs.
if grep -q 'gcclibcxx_demangle_callback' "$scratch/symbols"; then
  fail "tvmsg.dll holds the C++ runtime's demangler"
fi
echo "$name.zip: $size bytes of tvmsg.dll (built: $(wc -c < "$win32/bin/tvmsg.dll"))"

# Linux.
name=tvmsg-$version-linux-x86_64
tar -C "$scratch" -xzf "$dist/$name.tar.gz"
ltree=$scratch/$name
real=$(readlink "$ltree/lib/libtvmsg.so.1")
same_list "$ltree" bin/tvmsgtool lib/libkz.so lib/libtvmsg.so lib/libtvmsg.so.1 "lib/$real" \
  "lib/$real.debug"
documents "$ltree"
[ "$(readlink "$ltree/lib/libtvmsg.so")" = libtvmsg.so.1 ] || fail "libtvmsg.so is no link to the soname"
sections() { readelf -S -W "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p'; }
sections "$ltree/lib/$real" | grep -q '^\.debug' && fail "$real has debug sections"
sections "$ltree/lib/$real.debug" | grep -q '^\.debug_info$' || fail "$real.debug has none"
readelf -p .gnu_debuglink "$ltree/lib/$real" | grep -q "$real.debug" || fail "$real has no debug link"
[ "$(tables native "$ltree/lib/$real")" = "$(tables native "$native/bin/$real")" ] ||
  fail "the archive's $real has other exports than the build's"
# The run-time needs the README states are those of the binaries: the newest symbol versions of
# glibc and libstdc++ they use, and the libraries they name.
needs=$(for binary in "$ltree/lib/$real" "$ltree/lib/libkz.so" "$ltree/bin/tvmsgtool"; do
          objdump -T "$binary"; done)
newest() { printf '%s\n' "$needs" | grep -o "$1[0-9.]*" | sed "s/^$1//" | sort -t. -k1,1n -k2,2n -k3,3n | tail -1; }
glibc=$(newest GLIBC_2.) glibcxx=$(newest GLIBCXX_3.4.)
grep -q "glibc 2\.$glibc or later" "$ltree/README.md" || fail "the README does not say glibc 2.$glibc"
grep -q "GLIBCXX_3\.4\.$glibcxx" "$ltree/README.md" || fail "the README does not say GLIBCXX_3.4.$glibcxx"
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
for pair in "lib/libkz.so libcurl" "bin/tvmsgtool libpcap"; do
  set -- $pair
  soname=$(needed "$ltree/$1" | grep "^$2\.so" || true)
  [ -n "$soname" ] && grep -q "\`$soname\`" "$ltree/README.md" ||
    fail "the README does not name $1's need of '$soname'"
done
echo "$name.tar.gz: $(wc -c < "$ltree/lib/$real") bytes of $real (built: $(wc -c < "$native/bin/$real")), needs glibc 2.$glibc, GLIBCXX_3.4.$glibcxx"

# Every path of the archives that the guide names is in one of them.
for tree in "$wtree" "$ltree"; do
  grep -o '`[a-z][a-z]*/[^` ]*`' "$tree/docs/host-guide.md" | tr -d '`' |
    grep -E '^(bin|docs|examples|include|lib|share|src|tests|tools)/' | sort -u
done | sort | uniq -c | while read -r count path; do
  [ -e "$wtree/$path" ] || [ -e "$ltree/$path" ] ||
    fail "the guide names $path, which neither archive holds"
done

# The archive's header under every packing the guide names, with its own layout checks and those
# of the header check (compiled as C and as C++).
check=$root/tests/downstream/header_check.c
strict="-Wall -Wextra -Wpedantic -Werror -fsyntax-only"
clang_cl=$(command -v clang-cl || command -v clang-cl-14 || echo /usr/lib/llvm-14/bin/clang-cl)
for zp in 1 2 4 8; do
  (cd "$root/tests/downstream" &&
     "$clang_cl" --target=i686-pc-windows-msvc /nologo /Zs /W4 /WX /Zp$zp -I"$wtree/include" \
       /Tcheader_check.c &&
     "$clang_cl" --target=i686-pc-windows-msvc /nologo /Zs /W4 /WX /Zp$zp -I"$wtree/include" \
       /Tpheader_check.c) || fail "the header under clang-cl /Zp$zp"
done
for pack in -fpack-struct -fpack-struct=1 -fpack-struct=2 -fpack-struct=4 -fpack-struct=8; do
  for compiler in "gcc -x c -std=c99" "g++ -x c++ -std=c++11" "clang -x c -std=c11" \
                  "clang++ -x c++ -std=c++17" "i686-w64-mingw32-gcc-posix -x c -std=c99" \
                  "i686-w64-mingw32-g++-posix -x c++ -std=c++11"; do
    $compiler $strict $pack -I"$ltree/include" "$check" || fail "the header under $compiler $pack"
  done
done
echo "header: clang-cl /Zp1 /Zp2 /Zp4 /Zp8 and -fpack-struct[=1,2,4,8] in C and C++"

# Runs every block of the README marked <!-- run: <kind> --> in a fresh copy of the tree.
run_blocks() {  # kind tree
  awk -v kind="$1" -v out="$scratch/block-$1" '
    $0 == "<!-- run: " kind " -->" { want = 1; next }
    want && /^```/ { if (inside) { inside = 0; want = 0; close(file) } else { inside = 1; n++; file = out "." n ".sh" } next }
    inside { print > file }' "$2/README.md"
  ls "$scratch/block-$1".*.sh > /dev/null 2>&1 || fail "the README has no $1 blocks"
  for block in "$scratch/block-$1".*.sh; do
    copy=$scratch/run-$(basename "$block" .sh)
    cp -R "$2" "$copy"
    echo "--- README block ($1):"; cat "$block"
    rc=0
    (cd "$copy" && HOME=$copy sh -eu "$block") > "$copy.out" 2>&1 < /dev/null || rc=$?
    tr -d '\r' < "$copy.out"
    [ "$rc" = 0 ] || fail "the README block above exited with $rc"
    grep -q 'groups updated, IL = 1' "$copy.out" || fail "no host of the block above got the groups"
    grep -q 'PSGBF(0x05) = group 1 with 1 servers: 10.10.1.1:8001' "$copy.out" ||
      fail "no host of the block above listed the sample document's servers"
  done
}
run_blocks linux "$ltree"

export WINEPREFIX="$win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wineboot -i </dev/null >/dev/null 2>&1
wineserver -p 2>/dev/null || true  # a server already running keeps running
wine_started=yes
wine cmd /c exit </dev/null >/dev/null 2>&1
MINGW_TOOLCHAIN=$root/tests/downstream/mingw-toolchain.cmake
export MINGW_TOOLCHAIN
run_blocks win32 "$wtree"

# The MSVC-ABI hosts of the guide's recipe, against the archive's header, tvmsg.lib and DLLs.
llvm=$(dirname "$(readlink -f "$clang_cl")")
msvc=$scratch/msvc
mkdir -p "$msvc/kzroot"
cp "$wtree/bin/tvmsg.dll" "$wtree/bin/kz.dll" "$msvc/"
cp -R "$wtree/share/tvmsg/kzroot/." "$msvc/kzroot/"
"$llvm/llvm-dlltool" -m i386 -k -d "$root/tests/downstream/kernel32.def" -l "$msvc/kernel32.lib"
for form in cpp c; do
  if [ $form = cpp ]; then language=/Tp libraries=kernel32.lib; else language=/Tc libraries="kernel32.lib $wtree/lib/tvmsg.lib"; fi
  (cd "$root/tests/downstream" &&
     "$clang_cl" --target=i686-pc-windows-msvc /nologo /c /Zl /GS- /GR- /O1 /W4 /WX \
       -I"$wtree/include" -I. ${language}msvc_host.$form -Fo"$msvc/host_$form.obj") ||
    fail "the MSVC-ABI host ($form) does not compile"
  (cd "$msvc" && "$llvm/lld-link" /nologo /nodefaultlib /entry:HostMain /subsystem:console \
     host_$form.obj $libraries /out:host_$form.exe) || fail "the MSVC-ABI host ($form) does not link"
  rc=0
  (cd "$msvc" && wine host_$form.exe) > "$msvc/$form.out" 2>&1 < /dev/null || rc=$?
  tr -d '\r' < "$msvc/$form.out"
  [ "$rc" = 0 ] && grep -q 'slots saw their object' "$msvc/$form.out" ||
    fail "the MSVC-ABI host ($form) exited with $rc"
done
echo "archives checked"
