#!/usr/bin/env bash
# bench.sh BUILD_DIR: builds the benchmark corpus in BUILD_DIR/bench-corpus
# from files on this machine and runs the codec benchmark of the host tree
# over it, then the 32-bit decoder benchmark of the win32 tree under Wine.
# Extra options for Google Benchmark go in BENCH_ARGS; BENCH_ROUNDS sets the
# rounds of the 32-bit benchmark (7).
set -eu
[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: bench.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
host=$build/host
if [ ! -x "$host/bench/codec_bench" ] || [ ! -x "$host/bench/corpus_samples" ]; then
  echo "bench: $host/bench/codec_bench is missing (is libbenchmark-dev installed?)" >&2
  exit 1
fi
corpus=$build/bench-corpus
echo "== corpus: $corpus"
"$root/bench/make-corpus.sh" "$corpus" "$host/bench/corpus_samples"
echo "== benchmark"
"$host/bench/codec_bench" "$corpus" ${BENCH_ARGS:-}

echo "== 32-bit decoders under Wine"
win32=$build/win32
cmake --build "$win32" --target decode_bench_win32 >/dev/null
# The corpus as type-3 streams, made by the host's ffspack (the win32 tree
# has no type-3 encoder).
type3=$build/bench-corpus-type3
rm -rf "$type3"
(cd "$corpus" && find . -type f) | while read -r f; do
  mkdir -p "$type3/$(dirname "$f")"
  "$build/bin/ffspack" compress --type 3 "$corpus/$f" "$type3/$f" || exit 1
done
"$root/tools/wine-env.sh" "$build" -- timeout 1800 wine "$win32/bench/i686/decode_bench_win32.exe" \
  "Z:${corpus//\//\\}" "${BENCH_ROUNDS:-7}" "Z:${type3//\//\\}"
