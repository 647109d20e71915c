#!/bin/sh
# The portable core holds no platform test: everything that touches the OS lies under platform/.
set -eu
src=$1
hits=$(grep -rn -E '_WIN32|_MSC_VER|__MINGW32__|<windows\.h>|<unistd\.h>' "$src" \
       --include='*.h' --include='*.cpp' | grep -v "^$src/platform/" || true)
if [ -n "$hits" ]; then echo "platform code outside src/platform:"; echo "$hits"; exit 1; fi
echo "core is portable"
