#!/bin/sh
# The include check catches what it is for: each include below, planted into a copy of the tree,
# must make tests/check_includes.sh fail and name the planted file; the copy as it is must pass.
# Usage: check_includes_plants.sh <repository root>
set -eu
root=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
check=$root/tests/check_includes.sh

# file that gets the include | the include
plants='
src/xml/xml_document.cpp|util/lock.h
src/util/decimal.cpp|xml/xml_document.h
src/codec/request_builders.cpp|xml/xml_document.h
src/acquisition/crypto/base32.cpp|util/decimal.h
src/acquisition/group_cache_file.cpp|frame/server_group_manager.h
src/platform/posix/file.cpp|frame/server_group_manager.h
tools/kz/url.cpp|platform/file.h
tools/tvmsgtool/value.cpp|frame/server_group_manager.h
tools/sample_host/sample_host.cpp|util/lock.h
'

copy() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"
  (cd "$root" && tar cf - include src tools docs/architecture.md) | (cd "$scratch/tree" && tar xf -)
}

copy
sh "$check" "$scratch/tree" > "$scratch/out" || { cat "$scratch/out"; echo "the unchanged tree fails"; exit 1; }
echo "$plants" | while IFS='|' read -r file inc; do
  [ -n "$file" ] || continue
  copy
  printf '#include "%s"\n' "$inc" >> "$scratch/tree/$file"
  if sh "$check" "$scratch/tree" > "$scratch/out"; then
    echo "not caught: $file includes $inc"; exit 1
  fi
  grep -q "^$file:" "$scratch/out" || { cat "$scratch/out"; echo "$file not named"; exit 1; }
  echo "caught: $file includes $inc"
done
