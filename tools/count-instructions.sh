#!/usr/bin/env bash
# count-instructions.sh BUILD_DIR: instructions per decoded byte of the
# type-1 and type-2 decoders under callgrind, over the benchmark corpus
# (BUILD_DIR/bench-corpus, made by tools/bench.sh).
# - host: the host tree's stream_decode, as built;
# - i686: valgrind does not run Windows programs under Wine, so the same
#   sources are built for 32-bit Linux (g++ -m32, needs g++-multilib) with
#   the win32 tree's flags: the size flags for everything, DECODER_FLAGS
#   (the type-2 decoder's own flags in kestrel/CMakeLists.txt) for it.
# SYMBOL_COST=N encodes the type-2 streams with that per-symbol cost of the
# parse (ffspack --fewer-symbols=N); 0, the default parse, unless given.
set -eu
[ $# -eq 1 ] && [ -d "$1/bench-corpus" ] || { echo "usage: count-instructions.sh BUILD_DIR (after make bench)" >&2; exit 2; }
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
ship="-Oz -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -ffunction-sections -mpreferred-stack-boundary=2 -fno-inline-functions-called-once -fno-jump-tables"
decoder=${DECODER_FLAGS:--O2 -finline-functions-called-once -fjump-tables -falign-functions=1 -falign-jumps=1 -falign-labels=1}
work=$build/instructions
cost=${SYMBOL_COST:-0}
streams=$work/streams
[ "$cost" = 0 ] || streams=$work/streams-cost$cost
mkdir -p "$work"
cmake --build "$build/host" --target stream_write stream_decode >/dev/null
[ -d "$streams" ] || "$build/host/bench/stream_write" "$build/bench-corpus" "$streams" "$cost"

i686=$work/stream_decode_i686
objects=()
for src in kestrel/core/core.cpp kestrel/core/core-posix.cpp kestrel/str/str.cpp kestrel/ffs-cmp1/ffs-cmp1.cpp \
           kestrel/ffs-cmp2/ffs-cmp2.cpp bench/stream-decode.cpp; do
  flags=$ship
  case $src in
    kestrel/ffs-cmp2/*) flags="$ship $decoder" ;;
    kestrel/ffs-cmp1/*) flags="$ship -Os -finline-functions-called-once -fjump-tables" ;;
  esac
  obj=$work/$(basename "$src" .cpp).o
  g++ -m32 -std=c++17 $flags -DNDEBUG -I"$root/kestrel" -c "$root/$src" -o "$obj"
  objects+=("$obj")
done
g++ -m32 "${objects[@]}" -o "$i686" -pthread

count() {  # count NAME PROGRAM
  local out=$work/callgrind.$1
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='cmp1Decompress(*)' \
    --toggle-collect='cmp2DecompressWith(*)' "$2" "$streams" >"$work/$1.bytes" 2>/dev/null
  for t in 1 2; do
    local ir bytes
    ir=$(callgrind_annotate --inclusive=yes "$out" 2>/dev/null | grep "cmp${t}Decompress" | head -n 1 |
         awk '{gsub(",", "", $1); print $1}')
    bytes=$(awk -v t="type$t" '$1 == t { print $2 }' "$work/$1.bytes")
    awk -v n="$1" -v t="$t" -v ir="$ir" -v b="$bytes" \
      'BEGIN { printf "  %-5s type%d %14.0f instructions %11d bytes %7.2f per byte\n", n, t, ir, b, ir / b }'
  done
}
echo "== instructions per decoded byte (callgrind)"
count host "$build/host/bench/stream_decode"
count i686 "$i686"
