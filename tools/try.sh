#!/usr/bin/env bash
# try.sh PREFIX: makes the Wine prefix a run of `ffspack try` installs in,
# in the empty folder PREFIX: a copy of KESTREL_WINE_TEMPLATE when that
# names a prepared one (tools/wine-env.sh exports it), else a fresh one
# (tools/wine-prefix.sh, every Wine call under a timeout). ffspack gives
# it the run's environment (WINEPREFIX, HOME, DISPLAY) and does the rest
# itself: the display, the installer, the uninstaller, the pictures of the
# prefix between them and the clean-up.
set -u
[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: try.sh PREFIX" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-prefix.sh"
template=${KESTREL_WINE_TEMPLATE:-}
if [ -n "$template" ] && [ -f "$template/.kestrel-ready" ]; then
  exec cp -a "$template/." "$1/"
fi
echo "try: making a fresh Wine prefix (about 15 s)" >&2
wine_prefix_init "$1" || { echo "try: wineboot could not make a Wine prefix" >&2; exit 1; }
