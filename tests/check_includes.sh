#!/bin/sh
# Dependencies follow docs/architecture.md: every C and C++ file under src/ and tools/ includes
# only its own part and the parts its row allows, OS headers and macros only where the row says
# yes, and the table itself allows none of the arrows its "never" table forbids.
# Usage: check_includes.sh <repository root>; prints every violation and fails when there is one.
set -eu
root=$(cd "$1" && pwd)
table=$root/docs/architecture.md
[ -f "$table" ] || { echo "no $table"; exit 1; }

# Headers of the operating system or of a system library, and macros that name a platform.
os_headers='windows\.h|win[a-z0-9_]*\.h|ws2[a-z0-9_]*\.h|iphlpapi\.h|shlobj\.h|shlwapi\.h|objbase\.h|process\.h|io\.h|direct\.h|tlhelp32\.h|psapi\.h|dlfcn\.h|pthread\.h|unistd\.h|fcntl\.h|poll\.h|netdb\.h|dirent\.h|sched\.h|semaphore\.h|spawn\.h|termios\.h|syslog\.h|elf\.h|link\.h|pwd\.h|sys/[^>]*|netinet/[^>]*|arpa/[^>]*|net/[^>]*|linux/[^>]*|openssl/[^>]*|curl/[^>]*|pcap/[^>]*|pcap\.h'
os_macros='_WIN32|_WIN64|WIN32|_WINDOWS|WINVER|_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__|__linux__|__linux|__unix__|__unix|__APPLE__|__MACH__|__FreeBSD__|__NetBSD__|__OpenBSD__|__ANDROID__|_POSIX_VERSION'

cd "$root"
# Every header of the tree by its file name, for includes without a folder that are not beside
# the including file (a target's include directory).
headers=$(find include src tools -type f -name '*.h' | LC_ALL=C sort)
files=$(find src tools -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | LC_ALL=C sort)
export os_headers os_macros headers

# shellcheck disable=SC2086  # file names in the tree hold no spaces
awk -v table="$table" '
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
function cells(line, out,    n, i) {
  n = split(line, out, "|")
  for (i = 1; i <= n; i++) out[i] = trim(out[i])
  return n
}
# The part that owns a path: the longest folder (or file) of the table that starts it.
function owner(path,    best, p) {
  best = ""
  for (p in folder_part)
    if ((path == p || index(path, p "/") == 1) && length(p) > length(best)) best = p
  return best == "" ? "" : folder_part[best]
}
function exists(path) { return (path in present) }
function report(msg) { print msg; bad++ }
BEGIN {
  section = ""
  while ((getline line < table) > 0) {
    if (line ~ /<!-- [a-z]+:begin -->/) { section = line; sub(/.*<!-- /, "", section); sub(/:begin.*/, "", section); continue }
    if (line ~ /<!-- [a-z]+:end -->/) { section = ""; continue }
    if (section == "" || line !~ /^\|/ || line ~ /^\|[- |]+\|$/) continue
    cells(line, c)
    if (c[2] == "part" || c[2] == "from" || c[2] == "file") continue
    if (section == "parts") {
      part = c[2]; parts[part] = 1; os_ok[part] = (c[5] == "yes")
      k = split(c[3], fs, /[` ]+/)
      for (i = 1; i <= k; i++) if (fs[i] != "") folder_part[fs[i]] = part
      k = split(c[4], us, ",")
      for (i = 1; i <= k; i++) if (trim(us[i]) != "") may[part SUBSEP trim(us[i])] = 1
    } else if (section == "never") {
      never[c[2] SUBSEP c[3]] = c[4]
    } else if (section == "debts") {
      f = c[2]; gsub(/`/, "", f); inc = c[3]; gsub(/`/, "", inc); debt[f SUBSEP inc] = 1
    }
  }
  if (!length(parts)) { report(table ": no parts table"); exit }
  for (a in never) {
    split(a, ft, SUBSEP)
    if (!(ft[1] in parts) || !(ft[2] in parts)) report(table ": never row names an unknown part: " ft[1] " -> " ft[2])
    else if (a in may) report(table ": " ft[1] " may include " ft[2] ", which the never table forbids (" never[a] ")")
  }
  n = split(ENVIRON["headers"], hs, "\n")
  for (i = 1; i <= n; i++) {
    present[hs[i]] = 1
    base = hs[i]; sub(/.*\//, "", base)
    seen = (base in by_name)
    by_name[base] = seen ? "?" : hs[i]
  }
  header_re = "^[ \t]*#[ \t]*include[ \t]*<(" ENVIRON["os_headers"] ")>"
  macro_re = "(^|[^A-Za-z0-9_])(" ENVIRON["os_macros"] ")([^A-Za-z0-9_]|$)"
}
FNR == 1 {
  file = FILENAME
  dir = file; sub(/\/[^\/]*$/, "", dir)
  from = owner(file)
  if (from == "") report(file ": in no part of " table)
}
{
  if (from == "") next
  if (!os_ok[from] && $0 ~ header_re) report(file ":" FNR ": OS header in " from ": " $0)
  if (!os_ok[from] && $0 ~ macro_re) report(file ":" FNR ": OS macro in " from ": " $0)
  if ($0 !~ /^[ \t]*#[ \t]*include[ \t]*"/) next
  inc = $0
  sub(/^[^"]*"/, "", inc)
  sub(/".*$/, "", inc)
  target = ""
  if (exists(dir "/" inc)) target = dir "/" inc
  else if (index(inc, "/") && exists("include/" inc)) target = "include/" inc
  else if (index(inc, "/") && exists("src/" inc)) target = "src/" inc
  else if (!index(inc, "/") && (inc in by_name) && by_name[inc] != "?") target = by_name[inc]
  if (target == "") { report(file ":" FNR ": includes " inc ", which is in no part of the table"); next }
  to = owner(target)
  if (to == "") { report(file ":" FNR ": includes " target ", which is in no part of the table"); next }
  if (to == from || ((from SUBSEP to) in may)) next
  if ((file SUBSEP inc) in debt) next
  why = ((from SUBSEP to) in never) ? " (never: " never[from SUBSEP to] ")" : ""
  report(file ":" FNR ": " from " includes " target " (" to "), which its row does not allow" why)
}
END {
  if (bad) { print bad " include rule violations"; exit 1 }
  print "includes follow docs/architecture.md"
}
' $files
