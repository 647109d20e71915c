#!/bin/sh
# Dependencies point down: OS headers and OS macros only in src/platform/, and each folder of src/
# includes only its own folder, the folders of lower levels and the host's header tvmsg/.
# Usage: check_includes.sh <src dir>; prints every violation and fails when there is one.
set -eu
src=$1

# Folder (or single file) and its level; the longest path that starts a file's name decides.
# Folders on one level include neither each other nor anything above.
levels='
platform                      0
util                          1
xml                           2
acquisition/crypto            2
codec                         3
acquisition                   3
servergroups                  4
frame                         5
platform/win/dll_entry.cpp    6
platform/posix/dll_entry.cpp  6
'

# Upward includes that are known and allowed: header, then the folders it may be included from.
# None today; a line here is a debt to pay.
exceptions='
'

# Headers of the operating system or of a system library, and macros that name a platform:
# allowed only in platform/ (which holds the DLL entry files too).
os_headers='windows\.h|win[a-z0-9_]*\.h|ws2[a-z0-9_]*\.h|iphlpapi\.h|shlobj\.h|shlwapi\.h|objbase\.h|process\.h|io\.h|direct\.h|tlhelp32\.h|psapi\.h|dlfcn\.h|pthread\.h|unistd\.h|fcntl\.h|poll\.h|netdb\.h|dirent\.h|sched\.h|semaphore\.h|spawn\.h|termios\.h|syslog\.h|elf\.h|link\.h|pwd\.h|sys/[^>]*|netinet/[^>]*|arpa/[^>]*|net/[^>]*|linux/[^>]*|openssl/[^>]*'
os_macros='_WIN32|_WIN64|WIN32|_WINDOWS|WINVER|_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__|__linux__|__linux|__unix__|__unix|__APPLE__|__MACH__|__FreeBSD__|__NetBSD__|__OpenBSD__|__ANDROID__|_POSIX_VERSION'

export levels exceptions os_headers os_macros
# shellcheck disable=SC2046  # file names under src/ hold no spaces
awk -v src="$src/" '
function owner(path,    best, p) {
  best = ""
  for (p in level)
    if ((path == p || index(path, p "/") == 1) && length(p) > length(best)) best = p
  return best
}
function report(msg) { print msg; bad++ }
BEGIN {
  n = split(ENVIRON["levels"], rows, "\n")
  for (i = 1; i <= n; i++) if (split(rows[i], f, " ") == 2) level[f[1]] = f[2]
  n = split(ENVIRON["exceptions"], rows, "\n")
  for (i = 1; i <= n; i++) {
    k = split(rows[i], f, " ")
    for (j = 2; j <= k; j++) allowed[f[1] SUBSEP f[j]] = 1
  }
  header_re = "^[ \t]*#[ \t]*include[ \t]*<(" ENVIRON["os_headers"] ")>"
  macro_re = "(^|[^A-Za-z0-9_])(" ENVIRON["os_macros"] ")([^A-Za-z0-9_]|$)"
}
FNR == 1 {
  file = substr(FILENAME, length(src) + 1)
  from = owner(file)
  if (from == "") report(file ": in no folder of the table")
  in_platform = (from != "" && index(from, "platform") == 1)
}
{
  if (!in_platform && $0 ~ header_re)
    report(file ":" FNR ": OS header outside platform/: " $0)
  if (!in_platform && $0 ~ macro_re)
    report(file ":" FNR ": OS macro outside platform/: " $0)
  if (from == "" || $0 !~ /^[ \t]*#[ \t]*include[ \t]*"/) next
  inc = $0
  sub(/^[^"]*"/, "", inc)
  sub(/".*$/, "", inc)
  if (inc ~ /^tvmsg\//) next
  if (index(inc, "/") == 0) next  # beside the including file
  to = owner(inc)
  if (to == "") { report(file ":" FNR ": includes " inc ", which is in no folder of the table"); next }
  if (to == from) next
  if (level[to] < level[from]) next
  if ((inc SUBSEP from) in allowed) next
  report(file ":" FNR ": " from " (level " level[from] ") includes " inc " (" to ", level " level[to] ")")
}
END {
  if (bad) { print bad " include rule violations"; exit 1 }
  print "includes point down"
}
' $(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | LC_ALL=C sort)
