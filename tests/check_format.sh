#!/bin/sh
# The tree is clang-format clean: every C and C++ source and header under the project's folders,
# but for the generated tables, must come out of clang-format unchanged. One clang-format call
# checks them all.
# Usage: check_format.sh <source dir> [clang-format]; prints the offending files and fails.
set -eu
root=$1
format=${2:-clang-format}
cd "$root"
files=$(find include src tests tools examples bench fuzz -type f \
          \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) \
          ! -path 'src/acquisition/crypto/blowfish_tables.h' | LC_ALL=C sort)
# shellcheck disable=SC2086  # file names in the tree hold no spaces
if report=$("$format" --dry-run -Werror $files 2>&1); then
  echo "$(echo "$files" | wc -l) files clang-format clean"
  exit 0
fi
bad=$(printf '%s\n' "$report" | sed -n 's/^\([^: ]*\):[0-9]*:[0-9]*: error: .*/\1/p' | LC_ALL=C sort -u)
if [ -z "$bad" ]; then
  printf '%s\n' "$report"
  echo "clang-format failed"
  exit 1
fi
echo "not clang-format clean (run: $format -i <file>):"
printf '  %s\n' $bad
exit 1
