#!/bin/sh
# The tree is clang-format clean: every C and C++ source and header under the project's folders,
# but for the generated tables, must come out of clang-format unchanged.
# Usage: check_format.sh <source dir> [clang-format]; prints the offending files and fails.
set -eu
root=$1
format=${2:-clang-format}
cd "$root"
files=$(find include src tests tools examples bench fuzz -type f \
          \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) \
          ! -path 'src/acquisition/crypto/blowfish_tables.h' | sort)
bad=""
for f in $files; do
  "$format" --dry-run -Werror "$f" > /dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
  echo "not clang-format clean (run: $format -i <file>):"
  printf '  %s\n' $bad
  exit 1
fi
echo "$(echo "$files" | wc -l) files clang-format clean"
