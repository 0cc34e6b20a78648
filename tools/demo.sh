#!/usr/bin/env bash
# demo.sh BUILD_DIR: packs the example product into BUILD_DIR/demo/setup.exe
# and runs it under Wine (`make demo`, after both trees are built).
# - With DISPLAY set, on that display: the user sees the setup and answers it.
# - Without one (or with KESTREL_DEMO_HEADLESS=1), on a virtual display of our
#   own: the UI driver answers like a user, following the rules of
#   tests/e2e/demo.rules, and saves the screenshots they name in
#   BUILD_DIR/demo/, all through `ffspack try`: it prints what was
#   installed (files, registry, shortcuts), removes it again with the
#   uninstall entry's quiet command and checks the prefix is as it was
#   before. The demo fails unless setup.exe and the uninstaller end with
#   exit code 0 and nothing is left (after-install.png shows the read-me
#   the installation opened).
# Every Wine run is under a timeout; the prefix and the display are torn
# down at the end.
set -u
if [ $# -ne 1 ] || [ ! -d "$1" ]; then echo "usage: demo.sh BUILD_DIR" >&2; exit 2; fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
demo=$build/demo
setup=$demo/setup.exe
uidriver=$build/bin/uidriver.exe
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
echo "demo: ffspack try $setup, answered by the UI driver"
# wine-env.sh provides the build's template prefix, which ffspack try copies.
"$here/wine-env.sh" "$build" -- "$build/bin/ffspack" try "$setup" --rules "$rules" \
  --uninstall-rules "$root/tests/e2e/uninstall.rules" --screenshots "$demo"
rc=$?
if [ $rc -ne 0 ]; then
  echo "demo: FAILED (exit code $rc); see the report above and $demo/failure.png" >&2
  exit 1
fi
for shot in background message agreement directory progress complete after-install uninstall-question uninstall-done; do
  [ -f "$demo/$shot.png" ] || { echo "demo: FAILED: setup.exe never showed its $shot window (no $demo/$shot.png)" >&2; exit 1; }
done
echo "demo: screenshots:"
for f in "$demo"/*.png; do echo "  $f"; done
