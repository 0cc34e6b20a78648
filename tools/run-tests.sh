#!/usr/bin/env bash
# run-tests.sh BUILD_DIR: every test of the three trees. Host and sanitizer
# tests run natively; the win32 tree's under Wine on a virtual display of
# our own (tools/wine-env.sh), which is torn down at the end.
set -u
build=$1
here=$(cd "$(dirname "$0")" && pwd)
status=0
run_ctest() {
  echo "== tests: $1"
  (cd "$build/$1" && ctest --output-on-failure --timeout 600 -j "${JOBS:-$(nproc)}" ${CTEST_ARGS:-}) || status=1
}
run_ctest host
ASAN_OPTIONS=detect_leaks=0 run_ctest asan
# Windows tests share one wineserver: run them one program at a time.
echo "== tests: win32 (under Wine)"
"$here/wine-env.sh" "$build" --own-display -- bash -c \
  "cd '$build/win32' && ctest --output-on-failure --timeout 600 ${CTEST_ARGS:-}" || status=1
exit $status
