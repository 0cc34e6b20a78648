#!/usr/bin/env bash
# fuzz.sh BUILD_DIR: long fuzzing runs (make fuzz).
# Configures a clang tree BUILD_DIR/fuzz with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, builds every target of fuzz/, and runs
# each for FUZZ_SECONDS (default 180), FUZZ_JOBS of them at a time
# (default: all at once). New inputs are collected in BUILD_DIR/fuzz/new/NAME
# and merged into the source corpus fuzz/NAME/corpus, keeping only those
# that add coverage. Crashing inputs land in BUILD_DIR/fuzz/findings; the
# script then exits with status 1. FUZZ_TARGETS limits the run to some
# targets (e.g. "reader cmp2").
set -u
[ $# -eq 1 ] || { echo "usage: fuzz.sh BUILD_DIR" >&2; exit 2; }
case ${FUZZ_SECONDS:-180} in ''|*[!0-9]*) echo "fuzz: FUZZ_SECONDS must be a number of seconds" >&2; exit 2 ;; esac
build=$(mkdir -p "$1" && cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-180}
tree=$build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"

cmake -S "$src" -B "$tree" -DKESTREL_FUZZ=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null || exit 1
cmake --build "$tree" --target fuzz_all -j "${JOBS:-$(nproc)}" >/dev/null || exit 1

targets=${FUZZ_TARGETS:-$(cd "$src/fuzz" && for d in */; do [ -d "$d/corpus" ] && [ -x "$tree/fuzz/fuzz_${d%/}" ] && echo "${d%/}"; done)}
jobs=${FUZZ_JOBS:-$(echo $targets | wc -w)}
mkdir -p "$tree/findings" "$tree/logs"

run_one() {
  local name=$1 program=$tree/fuzz/fuzz_$1
  mkdir -p "$tree/new/$name"
  # A hard bound beyond the fuzzer's own, so nothing can hang.
  timeout -k 10 $((seconds + 120)) "$program" -max_total_time="$seconds" -print_final_stats=1 \
    -rss_limit_mb=2048 -timeout=20 -artifact_prefix="$tree/findings/$name-" \
    "$tree/new/$name" "$src/fuzz/$name/corpus" >"$tree/logs/$name.log" 2>&1
  local rc=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$tree/logs/$name.log" | grep -o '[0-9]*$')
  echo "fuzz $name: ${runs:-?} executions, exit $rc"
  # Keep the inputs that add coverage to the committed corpus.
  "$program" -merge=1 "$src/fuzz/$name/corpus" "$tree/new/$name" >"$tree/logs/$name-merge.log" 2>&1
  return $rc
}

status=0
running=0
for name in $targets; do
  run_one "$name" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then wait -n || status=1; running=$((running - 1)); fi
done
while [ $running -gt 0 ]; do wait -n || status=1; running=$((running - 1)); done

if ls "$tree/findings"/* >/dev/null 2>&1; then
  echo "findings:"; ls -l "$tree/findings"
  status=1
fi
exit $status
