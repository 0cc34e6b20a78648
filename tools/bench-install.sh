#!/usr/bin/env bash
# bench-install.sh BUILD_DIR: the installation benchmark (`make bench-install`,
# after both trees are built). Three payloads, made in BUILD_DIR/bench-install
# (BENCH_PAYLOADS chooses among them and "corpus"):
#   winepe  the 32-bit PE files that Wine ships (the files of the Debian
#           package holding Wine's i386-windows folder, read at benchmark
#           time, never committed)
#   large   one file: those PE files joined, cut at BENCH_LARGE_BYTES
#           (200000000)
#   small   BENCH_SMALL_FILES (3000) small files cut from the benchmark
#           corpus (bench/make-corpus.sh, bench/make-small-files.py)
#   corpus  the benchmark corpus itself, about 20 MB
# Each is packed by ffspack with every method of BENCH_METHODS ("default
# type2 lzma solid best"; also store, type1, solid=MIB) and by makensis
# (Debian's nsis, run as a black box) with every compressor of BENCH_NSIS
# ("zlib lzma lzma-solid"), every installer a silent one that writes the
# same files into C:\bench\payload and nothing else. A method ffspack
# refuses for a payload (a file too large to be read in one piece) is shown
# as refused. Then, under Wine, BENCH_ROUNDS rounds (3), the installers
# interleaved in every round: each install in a fresh copy of the template
# prefix (tools/wine-run-clean), its wineserver already running, and only
# the installer's own run timed (`wine setup.exe -silent -dir=...`, `wine
# nsis-*.exe /S`; wine returns when the program has ended). A round counts
# when the installer exits with 0 and the folder it wrote is the payload,
# file for file and byte for byte (diff -r). Printed per payload: each
# installer's size, its pack time, its median install time, and size and
# time as ratios against ffspack's default.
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
  timeout -k 5 900 wine "$exe" "$@" </dev/null >/dev/null 2>&1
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
  for payload in $PAYLOADS; do
    for round in $(seq 1 "$BENCH_ROUNDS"); do
      for kind in $KINDS; do
        exe=$work/$payload/$kind.exe
        [ -f "$exe" ] || continue  # refused when packed
        case $kind in
          ffspack-*) args=(-silent "-dir=$dest_windows") ;;
          *) args=(/S) ;;
        esac
        seconds=$("$here/wine-run-clean" --share-display --timeout 1000 -- \
          "$here/bench-install.sh" --install "$work/$payload/files" "$exe" "${args[@]}") || seconds=invalid
        echo "$payload $kind ${seconds:-invalid}" >>"$work/results"
        printf '  %-6s round %d  %-18s %s\n' "$payload" "$round" "$kind" "${seconds:-invalid}"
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
export BENCH_ROUNDS=${BENCH_ROUNDS:-3}
export PAYLOADS=${BENCH_PAYLOADS:-winepe large small}
METHODS=${BENCH_METHODS:-default type2 lzma solid best}
KINDS=
for method in $METHODS; do KINDS="$KINDS ffspack-$method"; done
for method in ${BENCH_NSIS:-zlib lzma lzma-solid}; do KINDS="$KINDS nsis-$method"; done
export KINDS

# Wine's 32-bit PE files, as one Debian package ships them.
wine_dir=${KESTREL_WINE_DIR:-}
if [ -z "$wine_dir" ]; then
  for d in /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows; do
    if [ -d "$d" ]; then wine_dir=$d; break; fi
  done
fi
wine_package=$(dpkg -S "$wine_dir" 2>/dev/null | head -n 1 | cut -d: -f1-2)

work=$build/bench-install
rm -rf "$work"
echo "== payloads"
mkdir -p "$work/corpus"
"$root/bench/make-corpus.sh" "$work/corpus/files" "$samples" || exit 1
for payload in $PAYLOADS; do
  mkdir -p "$work/$payload"
  case $payload in
    corpus) ;;
    small)
      python3 "$root/bench/make-small-files.py" "$work/corpus/files" "$work/small/files" \
        "${BENCH_SMALL_FILES:-3000}" || exit 1 ;;
    winepe | large)
      [ -n "$wine_dir" ] || { echo "bench-install: no folder of Wine's 32-bit PE files (set KESTREL_WINE_DIR)" >&2; exit 1; }
      if [ ! -d "$work/pe" ]; then
        mkdir -p "$work/pe"
        find "$wine_dir" -maxdepth 1 -type f | sort | while read -r f; do
          head -c 2 "$f" | grep -q MZ && cp "$f" "$work/pe/"
        done
        echo "  Wine's PE files: $(ls "$work/pe" | wc -l) from $wine_dir (package ${wine_package:-unknown})"
      fi
      if [ "$payload" = winepe ]; then
        cp -r "$work/pe" "$work/winepe/files"
      else
        mkdir -p "$work/large/files"
        # cat stops when head has its bytes (a broken pipe, not an error).
        (cd "$work/pe" && ls | sort | xargs cat 2>/dev/null) | head -c "${BENCH_LARGE_BYTES:-200000000}" \
          >"$work/large/files/wine-pe.bin"
      fi ;;
    *) echo "bench-install: unknown payload $payload" >&2; exit 2 ;;
  esac
done

# The script for ffspack: one FILE LIST naming every file of the payload.
write_setup_script() {
  local files=$1 script=$2 list
  list=$(cd "$files" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | paste -sd, -)
  local longest
  longest=$(tr , '\n' <<<"$list" | awk '{ if (length > m) m = length } END { print m }')
  [ "$longest" -le 143 ] || { echo "bench-install: a name of $longest characters (FILE LIST takes 143)" >&2; return 1; }
  cat >"$script" <<EOS
COMPANY NAME: Kestrel Works
PRODUCT NAME: Install Benchmark
INSTALL DIR: bench\\payload
FILE LIST: $list
INSTALL SIZE: auto
BREAK:
INSTALL PATH: Where shall the payload go?
INSTALL:
DONE: Installed.
EOS
}

# The peer's script: the same files into the same folder, nothing else.
write_nsis_script() {
  local files=$1 method=$2 script=$3 out=$4 compressor
  case $method in
    lzma-solid) compressor='/SOLID lzma' ;;
    *) compressor=$method ;;
  esac
  cat >"$script" <<EOS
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
EOS
}

options_of() {
  case $1 in
    default) echo "" ;;
    solid) echo "--solid" ;;
    solid=*) echo "--solid=${1#solid=}" ;;
    *) echo "--method $1" ;;
  esac
}

echo "== installers"
for payload in $PAYLOADS; do
  dir=$work/$payload
  write_setup_script "$dir/files" "$dir/setup.txt" || exit 1
  : >"$dir/pack-times"
  for kind in $KINDS; do
    start=$EPOCHREALTIME
    case $kind in
      ffspack-*)
        # shellcheck disable=SC2046
        if ! timeout 1800 "$ffspack" build "$dir/setup.txt" -C "$dir/files" -o "$dir/$kind.exe" -q \
             $(options_of "${kind#ffspack-}") 2>"$dir/$kind.err"; then
          echo "  $payload $kind: refused: $(tail -n 1 "$dir/$kind.err")"
          rm -f "$dir/$kind.exe"
          continue
        fi ;;
      nsis-*)
        write_nsis_script "$dir/files" "${kind#nsis-}" "$dir/$kind.nsi" "$dir/$kind.exe"
        timeout 3600 makensis -V1 "$dir/$kind.nsi" >&2 ||
          { echo "bench-install: makensis failed for $payload $kind" >&2; exit 1; } ;;
    esac
    end=$EPOCHREALTIME
    awk -v k="$kind" -v a="$start" -v b="$end" 'BEGIN { printf "%s %.1f\n", k, b - a }' >>"$dir/pack-times"
    echo "  $payload $kind: $(stat -c %s "$dir/$kind.exe") bytes"
  done
done

echo "== installs under Wine ($BENCH_ROUNDS rounds, interleaved)"
: >"$work/results"
"$here/wine-env.sh" "$build" --own-display -- "$here/bench-install.sh" --rounds "$work" || exit 1

# ---- the table ----------------------------------------------------------------
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours=ffspack-$(set -- $METHODS; echo "$1")
for payload in $PAYLOADS; do
  dir=$work/$payload
  count=$(find "$dir/files" -type f | wc -l)
  bytes=$(find "$dir/files" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  echo
  echo "payload $payload: $count files, $bytes bytes; $BENCH_ROUNDS rounds; ratios against $ours"
  printf '  %-18s %11s %8s %8s %10s %8s %7s\n' installer bytes "size/ours" "pack s" "median s" "s/ours" valid
  ours_size=$(stat -c %s "$dir/$ours.exe" 2>/dev/null || echo 0)
  ours_time=$(awk -v p="$payload" -v k="$ours" '$1 == p && $2 == k && $3 != "invalid" { print $3 }' "$work/results" | median)
  for kind in $KINDS; do
    if [ ! -f "$dir/$kind.exe" ]; then
      printf '  %-18s %11s\n' "$kind" refused
      continue
    fi
    size=$(stat -c %s "$dir/$kind.exe")
    pack=$(awk -v k="$kind" '$1 == k { print $2 }' "$dir/pack-times")
    times=$(awk -v p="$payload" -v k="$kind" '$1 == p && $2 == k && $3 != "invalid" { print $3 }' "$work/results")
    valid=$(grep -c . <<<"$times")
    time=$(median <<<"$times")
    awk -v k="$kind" -v s="$size" -v os="$ours_size" -v pk="$pack" -v t="$time" -v ot="$ours_time" -v v="$valid" -v n="$BENCH_ROUNDS" '
      BEGIN {
        tr = (t == "-" || ot == "-" || ot == 0) ? "-" : sprintf("%.2f", t / ot)
        sr = os == 0 ? "-" : sprintf("%.2f", s / os)
        printf "  %-18s %11d %8s %8s %10s %8s %4d/%d\n", k, s, sr, pk, t, tr, v, n
      }'
  done
done
