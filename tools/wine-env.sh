#!/usr/bin/env bash
# wine-env.sh BUILD_DIR [--own-display] -- COMMAND...
# Runs COMMAND with a Wine environment of this build tree:
# - a template 32-bit prefix made once in BUILD_DIR/wine/template (virtual
#   desktop 1024x768, Wine's fonts, common face replacements, no caret blink,
#   no Mono/Gecko prompts, no menu entries, HOME inside the build tree);
# - a fresh copy of it in BUILD_DIR/wine/run, exported as WINEPREFIX;
#   KESTREL_WINE_TEMPLATE names the template for tests that need a clean one;
# - an Xvfb of its own on a free display, unless --own-display is not given
#   and DISPLAY is already set (then the user's display is used).
# At the end, also on failure or interruption, the wineserver of the prefix
# is stopped, then the Xvfb this script started, by its pid.
set -u
build=$(cd "$1" && pwd); shift
own_display=0
if [ "${1:-}" = "--own-display" ]; then own_display=1; shift; fi
[ "${1:-}" = "--" ] && shift

wine_dir=$build/wine
template=$wine_dir/template
run_prefix=$wine_dir/run
export WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$wine_dir/home
mkdir -p "$HOME"

xvfb_pid=
cleanup() {
  local rc=$?
  if [ -d "$run_prefix" ]; then WINEPREFIX=$run_prefix timeout 20 wineserver -k >/dev/null 2>&1; fi
  if [ -d "$template" ]; then WINEPREFIX=$template timeout 20 wineserver -k >/dev/null 2>&1; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ $own_display = 1 ] || [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] && continue
    Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do
      [ -e /tmp/.X11-unix/X$n ] && break
      kill -0 $xvfb_pid 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 $xvfb_pid 2>/dev/null && [ -e /tmp/.X11-unix/X$n ]; then
      export DISPLAY=:$n; break
    fi
    xvfb_pid=
  done
  if [ -z "$xvfb_pid" ]; then echo "wine-env: could not start Xvfb" >&2; exit 1; fi
fi

if [ ! -f "$template/.kestrel-ready" ]; then
  rm -rf "$template"
  export WINEPREFIX=$template
  echo "wine-env: making the Wine prefix $template"
  timeout 180 wineboot -i >/dev/null 2>&1 || { echo "wine-env: wineboot failed" >&2; exit 1; }
  reg() { timeout 60 wine reg add "$@" /f >/dev/null 2>&1; }
  reg 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
  reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768
  reg 'HKCU\Software\Wine\Fonts\Replacements' /v 'Times New Roman' /d 'Liberation Serif'
  reg 'HKCU\Software\Wine\Fonts\Replacements' /v 'Arial' /d 'Liberation Sans'
  reg 'HKCU\Software\Wine\Fonts\Replacements' /v 'Courier New' /d 'Liberation Mono'
  reg 'HKCU\Control Panel\Desktop' /v CursorBlinkRate /d -1
  reg 'HKCR\.txt' /ve /d txtfile
  cp /usr/share/wine/fonts/* "$template/drive_c/windows/Fonts/" 2>/dev/null
  timeout 30 wineserver -k >/dev/null 2>&1
  touch "$template/.kestrel-ready"
fi

rm -rf "$run_prefix"
cp -a "$template" "$run_prefix"
export WINEPREFIX=$run_prefix KESTREL_WINE_TEMPLATE=$template
timeout 30 wineserver -p >/dev/null 2>&1
# Wine's helper processes start here, outside any pipe of the command.
timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1
"$@"
