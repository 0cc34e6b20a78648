#!/usr/bin/env bash
# demo.sh BUILD_DIR: packs the example product into BUILD_DIR/demo/setup.exe
# and runs it under Wine (`make demo`, after both trees are built).
# - With DISPLAY set, on that display: the user sees the setup and answers it.
# - Without one (or with KESTREL_DEMO_HEADLESS=1), on a virtual display of our
#   own: the UI driver answers like a user, following the rules of
#   tests/e2e/demo.rules, and saves the screenshots they name in
#   BUILD_DIR/demo/ (at least background.png). The demo fails unless
#   setup.exe ends with exit code 0.
# Every Wine run is under a timeout; the prefix and the display are torn
# down at the end (tools/wine-env.sh).
set -u
if [ $# -ne 1 ] || [ ! -d "$1" ]; then echo "usage: demo.sh BUILD_DIR" >&2; exit 2; fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
demo=$build/demo
setup=$demo/setup.exe
uidriver=$build/win32/tests/driver/uidriver.exe
rules=$root/tests/e2e/demo.rules

mkdir -p "$demo"
echo "demo: packing the example product"
if [ ! -x "$here/pack-example.sh" ]; then
  echo "demo: tools/pack-example.sh (the example product's pack script) is missing" >&2
  exit 1
fi
rm -f "$setup"
"$here/pack-example.sh" "$build" || { echo "demo: packing the example failed" >&2; exit 1; }
[ -f "$setup" ] || { echo "demo: the pack script made no $setup" >&2; exit 1; }

if [ -n "${DISPLAY:-}" ] && [ "${KESTREL_DEMO_HEADLESS:-0}" != 1 ]; then
  echo "demo: running $setup on display $DISPLAY; answer it there (30 minutes at most)"
  "$here/wine-env.sh" "$build" -- bash -c '
    cd "$1" && timeout -k 5 1800 wine "$(timeout 30 winepath -w "$2")" -debug' demo "$demo" "$setup"
  rc=$?
  echo "demo: setup.exe ended with exit code $rc; its log is $demo/debug.log"
  exit $rc
fi

[ -f "$uidriver" ] || { echo "demo: the UI driver $uidriver is not built (make win32)" >&2; exit 1; }
rm -f "$demo"/*.png
echo "demo: running $setup on a virtual display, answered by the UI driver"
"$here/wine-env.sh" "$build" --own-display -- bash -c '
  win() { timeout 30 winepath -w "$1"; }
  cd "$1" && timeout -k 5 180 wine "$2" run --rules --steps "$(win "$3")" --timeout 150 --shots "$(win "$1")" \
    --failure-shot failure.png -- "$(win "$4")" -debug' demo "$demo" "$uidriver" "$rules" "$setup"
rc=$?
if [ $rc -ne 0 ]; then
  echo "demo: FAILED (exit code $rc); see $demo/debug.log and, if the driver saved one, $demo/failure.png" >&2
  exit 1
fi
shots=$(ls "$demo"/*.png 2>/dev/null | grep -v '/failure\.png$')
if [ ! -f "$demo/background.png" ]; then
  echo "demo: FAILED: setup.exe never showed its background window, so no $demo/background.png" >&2
  stop=$(grep -E "^(Unknown script command|Command Failed) " "$demo/debug.log" 2>/dev/null | head -1 | tr -d '\r')
  [ -n "$stop" ] && echo "demo: its first section stopped before the window: $stop (see $demo/debug.log)" >&2
  exit 1
fi
# The wizard's pages, each over the background (the rules of tests/e2e/demo.rules).
for shot in message agreement directory; do
  if [ ! -f "$demo/$shot.png" ]; then
    echo "demo: FAILED: the wizard's $shot page was not shown (no $demo/$shot.png)" >&2
    exit 1
  fi
done
echo "demo: setup.exe ended with exit code 0; screenshots:"
for f in $shots; do echo "  $f"; done
echo "demo: log: $demo/debug.log"
