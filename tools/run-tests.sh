#!/usr/bin/env bash
# run-tests.sh [--build TREE,...] BUILD_DIR: every test of the four trees
# (host, asan, tsan, win32), each configured in BUILD_DIR; the four trees'
# tests run at the same time. --build names native trees (asan, tsan) that
# this script builds before their tests, while the others' tests run (with
# the jobs of make's job server when there is one, else JOBS jobs each).
# Host and sanitizer tests run natively, JOBS at a time in each tree
# (default: the number of processors); their reports follow the win32
# tree's. The race-detector tree (tsan) runs only the tests labelled
# "threads". The win32 tree's run under Wine, WINE_JOBS at a time (default
# 4), in one prefix on a virtual display of our own (tools/wine-env.sh),
# torn down at the end; a test that cannot share the desktop with another
# holds CTest's resource lock for it (tests/CMakeLists.txt). CTEST_ARGS go
# to every ctest call.
set -u
usage() { echo "usage: run-tests.sh [--build TREE,...] BUILD_DIR" >&2; exit 2; }
build_trees=,
if [ "${1:-}" = "--build" ]; then
  [[ ${2:-} =~ ^(asan|tsan)(,(asan|tsan))*$ ]] || usage
  build_trees=,$2,
  shift 2
fi
[ $# -eq 1 ] && [ -d "$1" ] || usage
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for tree in host asan tsan win32; do
  if [ ! -f "$build/$tree/CTestTestfile.cmake" ]; then
    echo "run-tests: $build/$tree is not a configured tree (make host win32 asan tsan)" >&2
    exit 2
  fi
done
jobs=${JOBS:-$(nproc)}
# A job server of make's (MAKEFLAGS) gives the build its jobs; without one
# it takes JOBS.
build_flags=(-j "$jobs")
case " ${MAKEFLAGS:-} " in *" --jobserver-auth="*|*" --jobserver-fds="*) build_flags=() ;; esac
run_ctest() {
  if [[ $build_trees == *,$1,* ]]; then
    echo "== build: $1"
    cmake --build "$build/$1" "${build_flags[@]}" || return 1
  fi
  echo "== tests: $1"
  (cd "$build/$1" && ctest --output-on-failure --timeout 600 -j "$jobs" ${CTEST_ARGS:-})
}
status=0
# The native trees run meanwhile the Windows tests; their reports follow theirs.
host_log=$(mktemp "${TMPDIR:-/tmp}/kestrel-host-tests.XXXXXX")
asan_log=$(mktemp "${TMPDIR:-/tmp}/kestrel-asan-tests.XXXXXX")
tsan_log=$(mktemp "${TMPDIR:-/tmp}/kestrel-tsan-tests.XXXXXX")
trap 'rm -f "$host_log" "$asan_log" "$tsan_log"' EXIT
run_ctest host >"$host_log" 2>&1 &
host_pid=$!
ASAN_OPTIONS=detect_leaks=0 run_ctest asan >"$asan_log" 2>&1 &
asan_pid=$!
# A race report fails the test (exit code 66), also when its checks pass.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" CTEST_ARGS="-L threads ${CTEST_ARGS:-}" \
  run_ctest tsan >"$tsan_log" 2>&1 &
tsan_pid=$!
echo "== tests: win32 (under Wine)"
"$here/wine-env.sh" "$build" --own-display -- bash -c \
  'cd "$1/win32" && ctest --output-on-failure --timeout 600 -j "$2" ${CTEST_ARGS:-}' \
  run-tests "$build" "${WINE_JOBS:-4}" || status=1
wait $host_pid || status=1
cat "$host_log"
wait $asan_pid || status=1
cat "$asan_log"
wait $tsan_pid || status=1
cat "$tsan_log"
exit $status
