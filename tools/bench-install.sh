#!/usr/bin/env bash
# bench-install.sh BUILD_DIR: the installation benchmark (`make bench-install`,
# after both trees are built). Two payloads, made in BUILD_DIR/bench-install:
#   corpus  the benchmark corpus (bench/make-corpus.sh), about 20 MB
#   small   many small files cut from it (bench/make-small-files.py)
# Each is packed three ways, every one a silent installer that writes the
# same files into C:\bench\payload and nothing else:
#   ffspack     our setup program, ffspack's default method (type 2)
#   nsis-zlib   makensis (Debian's nsis), SetCompressor zlib
#   nsis-lzma   makensis, SetCompressor lzma
# Then, under Wine, BENCH_ROUNDS rounds (5), the installers interleaved in
# every round: each install in a fresh copy of the template prefix
# (tools/wine-run-clean), its wineserver already running, and only the
# installer's own run timed (`wine setup.exe -silent -dir=...`, `wine
# nsis-*.exe /S`; wine returns when the program has ended). A round counts
# when the installer exits with 0 and the folder it wrote is the payload,
# file for file and byte for byte (diff -r). Printed: each installer's size,
# its median install time, and both as ratios against ours.
# BENCH_SMALL_FILES sets the small payload's file count (3000);
# BENCH_NSIS the peer methods ("zlib lzma"; also "lzma-solid").
# It prints figures only and never fails on speed. Every Wine run is under a
# timeout; the prefixes and the display are removed at the end.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
dest_windows='C:\bench\payload'
dest_unix=drive_c/bench/payload

# ---- one install, inside a prefix copy made by wine-run-clean ---------------
# bench-install.sh --install FILES EXE ARGS...: prints the seconds EXE ran.
if [ "${1:-}" = --install ]; then
  files=$2 exe=$3
  shift 3
  # The prefix's wine processes are up (wine-run-clean started them); keep
  # its wineserver from stopping between them and the timed run.
  timeout 30 wineserver -p >/dev/null 2>&1
  timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1
  start=$EPOCHREALTIME
  timeout -k 5 600 wine "$exe" "$@" </dev/null >/dev/null 2>&1
  rc=$?
  end=$EPOCHREALTIME
  if [ $rc -ne 0 ]; then echo "bench-install: $(basename "$exe") ended with exit code $rc" >&2; exit 1; fi
  if ! diff -r -q "$files" "$WINEPREFIX/$dest_unix" >&2; then
    echo "bench-install: $(basename "$exe") did not write the payload" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
  exit 0
fi

# ---- the rounds, under tools/wine-env.sh ------------------------------------
# bench-install.sh --rounds WORK: appends "PAYLOAD KIND SECONDS|invalid"
# lines to WORK/results.
if [ "${1:-}" = --rounds ]; then
  work=$2
  for payload in corpus small; do
    for round in $(seq 1 "$BENCH_ROUNDS"); do
      for kind in $KINDS; do
        exe=$work/$payload/$kind.exe
        case $kind in
          ffspack) args=(-silent "-dir=$dest_windows") ;;
          *) args=(/S) ;;
        esac
        seconds=$("$here/wine-run-clean" --share-display --timeout 700 -- \
          "$here/bench-install.sh" --install "$work/$payload/files" "$exe" "${args[@]}") || seconds=invalid
        echo "$payload $kind ${seconds:-invalid}" >>"$work/results"
        printf '  %-6s round %d  %-10s %s\n' "$payload" "$round" "$kind" "${seconds:-invalid}"
      done
    done
  done
  exit 0
fi

# ---- building the payloads and the installers -------------------------------
[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: bench-install.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
ffspack=$build/bin/ffspack
samples=$build/host/bench/corpus_samples
for needed in "$ffspack" "$build/bin/install.exe" "$samples"; do
  [ -x "$needed" ] || [ -f "$needed" ] || { echo "bench-install: $needed is missing (make host win32)" >&2; exit 1; }
done
command -v makensis >/dev/null 2>&1 || { echo "bench-install: makensis is missing (Debian: apt-get install nsis)" >&2; exit 1; }
export BENCH_ROUNDS=${BENCH_ROUNDS:-5}
KINDS=ffspack
for method in ${BENCH_NSIS:-zlib lzma}; do KINDS="$KINDS nsis-$method"; done
export KINDS

work=$build/bench-install
rm -rf "$work"
mkdir -p "$work/corpus" "$work/small"
echo "== payloads"
"$root/bench/make-corpus.sh" "$work/corpus/files" "$samples" || exit 1
python3 "$root/bench/make-small-files.py" "$work/corpus/files" "$work/small/files" "${BENCH_SMALL_FILES:-3000}" || exit 1

# The script for ffspack: one FILE LIST naming every file of the payload.
write_setup_script() {
  local files=$1 script=$2 list
  list=$(cd "$files" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | paste -sd, -)
  local longest
  longest=$(tr , '\n' <<<"$list" | awk '{ if (length > m) m = length } END { print m }')
  [ "$longest" -le 143 ] || { echo "bench-install: a name of $longest characters (FILE LIST takes 143)" >&2; return 1; }
  cat >"$script" <<EOF
COMPANY NAME: Kestrel Works
PRODUCT NAME: Install Benchmark
INSTALL DIR: bench\\payload
FILE LIST: $list
INSTALL SIZE: auto
BREAK:
INSTALL PATH: Where shall the payload go?
INSTALL:
DONE: Installed.
EOF
}

# The peer's script: the same files into the same folder, nothing else.
write_nsis_script() {
  local files=$1 method=$2 script=$3 out=$4 compressor
  case $method in
    lzma-solid) compressor='/SOLID lzma' ;;
    *) compressor=$method ;;
  esac
  cat >"$script" <<EOF
Name "Install Benchmark"
OutFile "$out"
SetCompressor $compressor
SilentInstall silent
RequestExecutionLevel user
InstallDir "$dest_windows"
Section
  SetOutPath "\$INSTDIR"
  File /r "$files/*"
SectionEnd
EOF
}

echo "== installers"
for payload in corpus small; do
  dir=$work/$payload
  write_setup_script "$dir/files" "$dir/setup.txt" || exit 1
  timeout 900 "$ffspack" build "$dir/setup.txt" -C "$dir/files" -o "$dir/ffspack.exe" -q ||
    { echo "bench-install: ffspack build failed for $payload" >&2; exit 1; }
  for kind in $KINDS; do
    [ "$kind" = ffspack ] && continue
    write_nsis_script "$dir/files" "${kind#nsis-}" "$dir/$kind.nsi" "$dir/$kind.exe"
    timeout 900 makensis -V1 "$dir/$kind.nsi" >&2 || { echo "bench-install: makensis failed for $payload $kind" >&2; exit 1; }
  done
done

echo "== installs under Wine ($BENCH_ROUNDS rounds, interleaved)"
: >"$work/results"
"$here/wine-env.sh" "$build" --own-display -- "$here/bench-install.sh" --rounds "$work" || exit 1

# ---- the table ----------------------------------------------------------------
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for payload in corpus small; do
  dir=$work/$payload
  count=$(find "$dir/files" -type f | wc -l)
  bytes=$(find "$dir/files" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  echo
  echo "payload $payload: $count files, $bytes bytes; $BENCH_ROUNDS rounds"
  printf '  %-11s %11s %8s %10s %8s %7s\n' installer bytes "size/ours" "median s" "s/ours" valid
  ours_size=$(stat -c %s "$dir/ffspack.exe")
  ours_time=$(awk -v p="$payload" '$1 == p && $2 == "ffspack" && $3 != "invalid" { print $3 }' "$work/results" | median)
  for kind in $KINDS; do
    size=$(stat -c %s "$dir/$kind.exe")
    times=$(awk -v p="$payload" -v k="$kind" '$1 == p && $2 == k && $3 != "invalid" { print $3 }' "$work/results")
    valid=$(grep -c . <<<"$times")
    time=$(median <<<"$times")
    awk -v k="$kind" -v s="$size" -v os="$ours_size" -v t="$time" -v ot="$ours_time" -v v="$valid" -v n="$BENCH_ROUNDS" '
      BEGIN {
        tr = (t == "-" || ot == "-" || ot == 0) ? "-" : sprintf("%.2f", t / ot)
        printf "  %-11s %11d %8.2f %10s %8s %4d/%d\n", k, s, s / os, t, tr, v, n
      }'
  done
done
