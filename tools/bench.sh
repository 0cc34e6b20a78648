#!/usr/bin/env bash
# bench.sh BUILD_DIR: builds the benchmark corpus in BUILD_DIR/bench-corpus
# from files on this machine and runs the codec benchmark of the host tree
# over it. Extra options for Google Benchmark go in BENCH_ARGS.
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
