#!/usr/bin/env bash
# bench-scale.sh BUILD_DIR: the scale benchmark (`make bench-scale`, after
# both trees are built; not part of make test). Products, made in
# BUILD_DIR/bench-scale and deleted afterwards:
#   big1g     one file of 1 GiB, generated program-like data (compresses)
#   big2g     one file of 2 GiB - 1 (2,147,483,647 bytes, the largest entry),
#             sparse: zeros
#   near4g    two files that do not compress, 2 GiB - 1 and 1.85 GiB: an
#             installer near the 4 GiB the archive's offsets reach
#   small65k  65,000 small files (100 folders)
#   rand100m  one file of 100,000,000 bytes that do not compress
#   rand100m-store  the same packed with --method store: the plain install
#             rand100m's speed is measured against
# BENCH_SCALE_PRODUCTS picks some of them (default: all but near4g, whose
# 4 GB of noise take long to make; "big1g big2g near4g small65k rand100m
# rand100m-store" for all). Each is packed with BENCH_SCALE_METHOD
# ("default", ffspack's own choice, unless given; a product named -store is
# always stored plain) (pack time and peak RSS from GNU time) and installed
# silently under Wine into C:\bench\payload of a fresh prefix copy
# (tools/wine-run-clean): the install's time and speed (input MB per
# second), the setup program's peak memory (VmHWM of its process, sampled
# from /proc while it runs), the tracked memory it reports with -debug
# ("Maximum Memory in use"), and whether every file is byte-exact. It
# prints figures only and never fails on them; every Wine run is under a
# timeout.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
dest_windows='C:\bench\payload'
dest_unix=drive_c/bench/payload

# ---- one install, inside a prefix copy made by wine-run-clean ---------------
# bench-scale.sh --install FILES EXE: prints "SECONDS PEAK_KB TRACKED_KB EXACT".
if [ "${1:-}" = --install ]; then
  files=$2 exe=$3
  timeout 30 wineserver -p >/dev/null 2>&1
  timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1
  name=$(basename "$exe")
  # The setup program next to its log: -debug writes debug.log beside it.
  cp "$exe" "$WINEPREFIX/drive_c/$name"
  start=$EPOCHREALTIME
  timeout -k 5 1500 wine "C:\\$name" -silent "-dir=$dest_windows" -debug </dev/null >/dev/null 2>&1 &
  pid=$!
  peak=0
  while kill -0 "$pid" 2>/dev/null; do
    # The program's own process and the launchers before it (small): the largest counts.
    for p in $(pgrep -f -- "$name" 2>/dev/null); do
      hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$p/status" 2>/dev/null)
      [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    done
    sleep 0.1
  done
  wait "$pid"
  rc=$?
  end=$EPOCHREALTIME
  tracked=$(tr -d '\r' <"$WINEPREFIX/drive_c/debug.log" 2>/dev/null |
            sed -n 's/^Maximum Memory in use ([0-9]* \/ \([0-9]*\)k)$/\1/p' | tail -1)
  exact=no
  if [ $rc -eq 0 ] && diff -r -q "$files" "$WINEPREFIX/$dest_unix" >&2; then exact=yes; fi
  [ $rc -eq 0 ] || echo "bench-scale: $name ended with exit code $rc" >&2
  awk -v a="$start" -v b="$end" -v p="$peak" -v t="${tracked:--}" -v e="$exact" \
    'BEGIN { printf "%.1f %d %s %s\n", b - a, p, t, e }'
  exit 0
fi

# bench-scale.sh --installs WORK: runs the installs (under tools/wine-env.sh).
if [ "${1:-}" = --installs ]; then
  work=$2
  for product in $PRODUCTS; do
    line=$("$here/wine-run-clean" --share-display --timeout 1600 -- \
      "$here/bench-scale.sh" --install "$work/$product/files" "$work/$product/$product.exe") || line="- - - no"
    echo "$product $line" >>"$work/installs"
    # The installed copy goes with the prefix copy; the files are next.
  done
  exit 0
fi

[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: bench-scale.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
ffspack=$build/bin/ffspack
for needed in "$ffspack" "$build/bin/install.exe"; do
  [ -f "$needed" ] || { echo "bench-scale: $needed is missing (make host win32)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench-scale: GNU time (/usr/bin/time) is missing (Debian: time)" >&2; exit 1; }
export PRODUCTS=${BENCH_SCALE_PRODUCTS:-big1g big2g small65k rand100m rand100m-store}
work=$build/bench-scale
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
gen=$root/bench/make-scale-files.py

echo "== products"
for product in $PRODUCTS; do
  files=$work/$product/files
  mkdir -p "$files"
  case $product in
    big1g) python3 "$gen" compressible "$files/data.bin" $((1 << 30)) ;;
    big2g) truncate -s 2147483647 "$files/data.bin" ;;
    near4g) python3 "$gen" noise "$files/data1.bin" 2147483647 &&
            python3 "$gen" noise "$files/data2.bin" $((1850 << 20)) ;;
    small65k) python3 "$gen" small "$files" 65000 ;;
    rand100m | rand100m-store) python3 "$gen" noise "$files/random.bin" 100000000 ;;
    *) echo "bench-scale: unknown product $product" >&2; exit 2 ;;
  esac || { echo "bench-scale: making $product failed" >&2; exit 1; }
  list=$(cd "$files" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | paste -sd, -)
  cat >"$work/$product/setup.txt" <<END
COMPANY NAME: Kestrel Works
PRODUCT NAME: Scale Benchmark
INSTALL DIR: bench\\payload
FILE LIST: $list
INSTALL SIZE: auto
BREAK:
INSTALL PATH: Where shall the payload go?
INSTALL:
DONE: Installed.
END
done

method=${BENCH_SCALE_METHOD:-default}
echo "== packing (ffspack build, method $method)"
: >"$work/packs"
for product in $PRODUCTS; do
  method_args=()
  case $product in
    *-store) method_args=(--method store) ;;
    *) [ "$method" = default ] || method_args=(--method "$method") ;;
  esac
  dir=$work/$product
  input=$(find "$dir/files" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
  if /usr/bin/time -f '%e %M' -o "$dir/time" timeout 3600 "$ffspack" build "$dir/setup.txt" -C "$dir/files" \
       -o "$dir/$product.exe" "${method_args[@]}" -q; then
    read -r seconds rss <"$dir/time"
    echo "$product $input $(stat -c %s "$dir/$product.exe") $seconds $rss" >>"$work/packs"
  else
    echo "bench-scale: ffspack build failed for $product" >&2
    echo "$product $input - - -" >>"$work/packs"
  fi
done

echo "== installs under Wine"
: >"$work/installs"
"$here/wine-env.sh" "$build" --own-display -- "$here/bench-scale.sh" --installs "$work" || exit 1

echo
printf '%-14s %14s %14s %8s %11s %9s %8s %9s %10s %6s\n' product "input bytes" "setup bytes" "pack s" \
  "pack RSS MB" "install s" "MB/s" "setup MB" "tracked MB" exact
for product in $PRODUCTS; do
  read -r _ input setup seconds rss < <(grep "^$product " "$work/packs")
  read -r _ iseconds peak tracked exact < <(grep "^$product " "$work/installs")
  awk -v p="$product" -v i="$input" -v s="$setup" -v t="$seconds" -v r="$rss" -v it="$iseconds" -v pk="$peak" \
      -v tr="$tracked" -v e="$exact" '
    function mb(kb) { return kb ~ /^[0-9]+$/ ? sprintf("%.1f", kb / 1024) : "-" }
    function rate(bytes, s) { return s ~ /^[0-9.]+$/ && s > 0 ? sprintf("%.1f", bytes / 1e6 / s) : "-" }
    BEGIN { printf "%-14s %14s %14s %8s %11s %9s %8s %9s %10s %6s\n", p, i, s, t, mb(r), it, rate(i, it), mb(pk),
                   mb(tr), e }'
done
