#!/bin/sh
# Checks the built library's tables: exactly the names of the .def file are exported, undecorated,
# and (for the DLL) only system DLLs are imported.
# Usage: check_library_tables.sh win32|native <library> <exports.def>
set -eu
kind=$1 lib=$2 def=$3
expected=$(sed -n '/^EXPORTS/,$p' "$def" | sed '1d;s/;.*//;s/^[[:space:]]*//;s/[ =].*//' |
           awk 'NF{print $1}' | sort)
[ -n "$expected" ] || { echo "no exports listed in $def"; exit 1; }
if [ "$kind" = win32 ]; then
  dump=$(i686-w64-mingw32-objdump -p "$lib")
  actual=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
           sed '1d' | awk 'NF{print $NF}' | sort)
  imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/{print tolower($3)}' | sort -u)
  bad=$(printf '%s\n' "$imports" |
        grep -v -x -E 'kernel32\.dll|user32\.dll|advapi32\.dll|ws2_32\.dll|version\.dll|msvcrt\.dll' || true)
  if [ -n "$bad" ]; then echo "non-system imports:"; echo "$bad"; exit 1; fi
  echo "imports: $(echo $imports)"
  # Each export under the ordinal the .def file fixes (the import libraries rely on them).
  base=$(printf '%s\n' "$dump" | sed -n 's/.*Ordinal Base \([0-9]*\).*/\1/p')
  want=$(sed -n '/^EXPORTS/,$p' "$def" | sed '1d;s/;.*//' | awk 'NF>=2 && $2 ~ /^@/ {print $1, substr($2, 2)}' | sort)
  have=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed '1d' |
         tr -d '[]' | awk -v base="$base" 'NF{print $2, $1 + base}' | sort)
  if [ -z "$want" ] || [ "$want" != "$have" ]; then
    echo "ordinals differ from $def"; echo "expected:"; echo "$want"; echo "actual:"; echo "$have"
    exit 1
  fi
else
  actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TW]$/ {print $3}' | sort)
fi
if [ "$expected" != "$actual" ]; then
  echo "exports differ from $def"; echo "expected:"; echo "$expected"; echo "actual:"; echo "$actual"
  exit 1
fi
echo "exports: $(echo $actual)"
