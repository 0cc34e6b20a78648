#!/usr/bin/env bash
# trace-requests.sh BUILD_DIR FILES_DIR INSTALLER ARGS...: counts the wine
# server requests of one silent install. Runs INSTALLER with ARGS in a fresh
# prefix of the build's template (tools/wine-env.sh, tools/wine-run-clean)
# under a wineserver started with -d1, whose trace names every request;
# then checks that C:\bench\payload holds FILES_DIR byte for byte, and
# prints the requests of the whole trace, those before the first payload
# file's create_file, those from it to the last payload file's (the loop),
# and those after it, each also per file of FILES_DIR, and the loop's
# requests by name (those of at least 0.01 per file). Requests of the
# prefix's own programs (started before the installer, idle during it) are
# counted too. Prints figures; fails only when the install does.
# The benchmark's payloads are in BUILD_DIR/bench-install after
# make bench-install, e.g.
#   tools/trace-requests.sh build build/bench-install/small/files \
#       build/bench-install/small/ffspack-default.exe -silent '-dir=C:\bench\payload'
#   tools/trace-requests.sh build build/bench-install/small/files \
#       build/bench-install/small/nsis-zlib.exe /S
set -u
here=$(cd "$(dirname "$0")" && pwd)
dest_unix=drive_c/bench/payload

# ---- inside the prefix copy -------------------------------------------------
if [ "${1:-}" = --traced ]; then
  trace=$2 files=$3 exe=$4
  shift 4
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
  (timeout 600 wineserver -f -d1 2>"$trace" >/dev/null &)
  sleep 1
  timeout -k 5 600 wine "$exe" "$@" </dev/null >/dev/null 2>&1
  rc=$?
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
  if [ $rc -ne 0 ]; then echo "trace-requests: $(basename "$exe") ended with exit code $rc" >&2; exit 1; fi
  if ! diff -r -q "$files" "$WINEPREFIX/$dest_unix" >&2; then
    echo "trace-requests: $(basename "$exe") did not write the payload" >&2
    exit 1
  fi
  exit 0
fi

[ $# -ge 3 ] && [ -d "$1" ] && [ -d "$2" ] && [ -f "$3" ] ||
  { echo "usage: trace-requests.sh BUILD_DIR FILES_DIR INSTALLER ARGS..." >&2; exit 2; }
build=$(cd "$1" && pwd)
files=$(cd "$2" && pwd)
exe=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
shift 3
trace=$(mktemp "${TMPDIR:-/tmp}/trace-requests.XXXXXX")
trap 'rm -f "$trace"' EXIT
"$here/wine-env.sh" "$build" --own-display -- "$here/wine-run-clean" --share-display --timeout 700 -- \
  "$here/trace-requests.sh" --traced "$trace" "$files" "$exe" "$@" || exit 1

count=$(find "$files" -type f | wc -l)
# A request line is "ID: name( args )"; its reply is "ID: name() = ...".
# A payload file's create_file names it under C:\bench\payload.
awk -v files="$count" '
  /^[0-9a-f]+: [a-z_]+\(/ && !/^[0-9a-f]+: [a-z_]+\(\) = / {
    n++
    name[n] = substr($2, 1, index($2, "(") - 1)
    if ($0 ~ /^[0-9a-f]+: create_file\(/ && tolower($0) ~ /bench\\\\payload\\\\.*\\\\/) {
      if (!first) first = n
      last = n
    }
  }
  END {
    if (!first) { print "trace-requests: no payload file was opened in the trace"; exit 1 }
    before = first - 1; loop = last - first + 1; after = n - last
    printf "files %d\n", files
    printf "whole install %d requests, %.2f per file\n", n, n / files
    printf "before the first file %d\n", before
    printf "the loop %d, %.2f per file\n", loop, loop / files
    printf "after the last file %d\n", after
    for (k = first; k <= last; ++k) perName[name[k]]++
    print "the loop by request, per file:"
    for (r in perName) if (perName[r] / files >= 0.01) printf "  %-28s %.2f\n", r, perName[r] / files
  }' "$trace"
