#!/usr/bin/env bash
# wine-env.sh BUILD_DIR [--own-display] -- COMMAND...
# Runs COMMAND with a Wine environment of this build tree:
# - a template 32-bit prefix made once in BUILD_DIR/wine/template (virtual
#   desktop 1024x768, Wine's fonts, common face replacements, no caret blink,
#   no Mono/Gecko prompts, no menu entries, no crash dialog (a crashing
#   test ends at once instead of waiting for its timeout), HOME inside the
#   build tree),
#   under a lock (BUILD_DIR/wine/template.lock), so that runs started at the
#   same time make it once;
# - a fresh copy of it of this run's own (BUILD_DIR/wine/run.XXXXXX),
#   exported as WINEPREFIX and removed at the end; KESTREL_WINE_TEMPLATE
#   names the template for tests that need a clean one;
# - an Xvfb of its own (tools/xvfb.sh), unless --own-display is not given
#   and DISPLAY is already set (then the user's display is used).
# At the end, also on failure or interruption, the wineserver of the prefix
# is stopped, then the Xvfb this script started, by its pid.
set -u
usage() { echo "usage: wine-env.sh BUILD_DIR [--own-display] -- COMMAND..." >&2; exit 2; }
[ $# -ge 1 ] && [ -d "$1" ] || usage
build=$(cd "$1" && pwd); shift
own_display=0
if [ "${1:-}" = "--own-display" ]; then own_display=1; shift; fi
[ "${1:-}" = "--" ] || usage
shift
[ $# -ge 1 ] || usage
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb.sh"
. "$here/wine-prefix.sh"

wine_dir=$build/wine
template=$wine_dir/template
wine_prefix_env
export HOME=$wine_dir/home
mkdir -p "$HOME"

run_prefix=
building=0
cleanup() {
  local rc=$?
  if [ -n "$run_prefix" ] && [ -d "$run_prefix" ]; then
    WINEPREFIX=$run_prefix timeout 20 wineserver -k >/dev/null 2>&1
    WINEPREFIX=$run_prefix timeout 20 wineserver -w >/dev/null 2>&1
    rm -rf "$run_prefix"
  fi
  if [ $building = 1 ]; then WINEPREFIX=$template timeout 20 wineserver -k >/dev/null 2>&1; fi
  xvfb_stop
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ $own_display = 1 ] || [ -z "${DISPLAY:-}" ]; then
  xvfb_start wine-env || exit 1
fi

# The template: made by the first run that finds it missing; the others
# wait for the lock (the copy below happens under it too).
exec 9>"$wine_dir/template.lock"
flock -w 300 9 || { echo "wine-env: the template prefix stayed locked for 300 s ($wine_dir/template.lock)" >&2; exit 1; }
# The stamp holds the template's version: a template made by an older
# version of this script is made again.
version=2
if [ "$(cat "$template/.kestrel-ready" 2>/dev/null)" != $version ]; then
  rm -rf "$template"
  building=1
  echo "wine-env: making the Wine prefix $template"
  wine_prefix_init "$template" || { echo "wine-env: wineboot failed" >&2; exit 1; }
  building=0
  echo $version >"$template/.kestrel-ready"
fi
run_prefix=$(mktemp -d "$wine_dir/run.XXXXXX") || exit 1
cp -a "$template/." "$run_prefix/" || exit 1
exec 9>&-

export WINEPREFIX=$run_prefix KESTREL_WINE_TEMPLATE=$template
timeout 30 wineserver -p >/dev/null 2>&1
# Wine's helper processes start here, outside any pipe of the command.
timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1
"$@"
