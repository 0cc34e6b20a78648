#!/usr/bin/env bash
# test-cli.sh UIDRIVER FIXTURE: uidriver.exe from the shell against
# driver-fixture.exe: waiting, reading, answering, pressing, closing, pixels,
# the step runner, and its failure and usage exit codes. Needs WINEPREFIX
# and a display (tools/wine-env.sh). Every wine call runs under a timeout.
set -u
[ $# -eq 2 ] || { echo "usage: test-cli.sh UIDRIVER FIXTURE" >&2; exit 2; }
uidriver=$1 fixture=$2
: "${WINEPREFIX:?run under tools/wine-env.sh}"
fixture_win=$(timeout 30 winepath -w "$fixture")
work=$(mktemp -d "${TMPDIR:-/tmp}/driver-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
drive() { timeout 30 wine "$uidriver" "$@"; }

# A box: wait for it, read it, answer it.
timeout 30 wine "$fixture" box "Cli Box" "Go on?" & box=$!
out=$(drive wait --class '#32770' --title 'Cli Box' --timeout 10000) || fail "wait: no box"
[[ $out == *"title 'Cli Box'"* ]] || fail "wait printed: $out"
out=$(drive texts --class '#32770' --title 'Cli Box') || fail "texts failed"
[[ $out == *"message: Go on?"* ]] || fail "texts printed: $out"
drive answer --title 'Cli Box' --text 'Wrong?' --button No --timeout 500 2>"$work/err" && fail "a box with another text was answered"
grep -q "says 'Go on?'" "$work/err" || fail "answer with the wrong text said: $(cat "$work/err")"
drive answer --title 'Cli Box' --text 'Go on?' --button No >/dev/null || fail "answer failed"
wait $box; rc=$?
[ $rc = 7 ] || fail "the box answered No gave $rc, not 7"

# The step runner, in order and out of order.
out=$(drive run --step '#32770 | First | The first box. | - | OK' --step '#32770|Second|*|-|Yes' -- "$fixture_win" sequence)
rc=$?
[ $rc = 6 ] || fail "run gave $rc, not the program's 6: $out"
[[ $out == *"step 2: class '#32770' title 'Second' text 'The second box.' -> Yes"* ]] || fail "run printed: $out"
drive run --unexpected 300 --step '#32770|Second|*|-|Yes' -- "$fixture_win" sequence >/dev/null 2>"$work/err"
rc=$?
[ $rc = 101 ] || fail "an unexpected box gave $rc, not 101"
grep -q "unexpected window 'First'" "$work/err" || fail "the failure said: $(cat "$work/err")"

printf '%s\n' '# rules, in any order' '#32770 | Second | * | - | No' '#32770 | First | * | - | OK' >"$work/rules"
out=$(drive run --rules --steps "$(timeout 30 winepath -w "$work/rules")" -- "$fixture_win" sequence)
rc=$?
[ $rc = 7 ] || fail "run --rules gave $rc, not the program's 7: $out"

# A window: a pixel, a screenshot, closing it.
timeout 30 wine "$fixture" window & win=$!
drive wait --class FixtureWindowClass --timeout 10000 >/dev/null || fail "no fixture window"
sleep 0.5
out=$(drive pixel 10 10) || fail "pixel failed"
[ "$out" = "200,30,40" ] || fail "pixel 10,10 is $out, not 200,30,40"
drive screenshot "$(timeout 30 winepath -w "$work/shot.bmp")" --settled || fail "screenshot failed"
[ "$(head -c 2 "$work/shot.bmp" 2>/dev/null)" = "BM" ] || fail "the screenshot is not a BMP"
drive close --class FixtureWindowClass || fail "close failed"
wait $win; rc=$?
[ $rc = 3 ] || fail "the closed window gave $rc, not 3"

# Usage errors.
drive press --title 'Cli Box' >/dev/null 2>&1; rc=$?
[ $rc = 2 ] || fail "press without --button gave $rc, not 2"
drive frobnicate >/dev/null 2>&1; rc=$?
[ $rc = 2 ] || fail "an unknown command gave $rc, not 2"
drive wait --title 'No Such Window' --timeout 200 2>/dev/null; rc=$?
[ $rc = 1 ] || fail "waiting for a missing window gave $rc, not 1"

[ $failures = 0 ] && echo "uidriver: all checks passed"
exit $((failures > 0))
