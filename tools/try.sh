#!/usr/bin/env bash
# try.sh --work DIR --setup FILE --uidriver EXE [--rules FILE] [--uninstall-rules FILE] [--shots DIR]
#        [--timeout S]
# The Wine side of `ffspack try` (and so of `make demo`): installs FILE in a
# throw-away 32-bit prefix on a virtual display of its own, silently
# ("-silent") or answered by the UI driver following the rules file, then
# removes it again the way the system would, with the uninstall entry's
# "QuietUninstallString". It writes what it saw into the work folder, for
# ffspack to compare and report:
#   result                        key=value lines: install_rc, uninstall_rc,
#                                 uninstall_command, note (any number)
#   files-{before,installed,after}  one line per file or folder of drive C
#                                 (temporary folders left out):
#                                 TYPE<TAB>SIZE<TAB>MTIME<TAB>PATH
#   reg-{before,installed,after}/ the prefix's system.reg and user.reg
#   links/                        the .lnk files after the installation
# The prefix is a copy of KESTREL_WINE_TEMPLATE when that names a prepared
# one (tools/wine-env.sh exports it), else made here (tools/wine-prefix.sh).
# Every Wine call is under a timeout; the prefix's wineserver, the prefix and
# the display are removed at the end, also on failure or interruption.
set -u
usage() {
  echo "usage: try.sh --work DIR --setup FILE --uidriver EXE [--rules FILE] [--uninstall-rules FILE] [--shots DIR] [--timeout S]" >&2
  exit 2
}
work= setup= uidriver= rules= uninstall_rules= shots= limit=300
while [ $# -gt 0 ]; do
  case $1 in
    --work) work=${2:-}; shift 2 || usage ;;
    --setup) setup=${2:-}; shift 2 || usage ;;
    --uidriver) uidriver=${2:-}; shift 2 || usage ;;
    --rules) rules=${2:-}; shift 2 || usage ;;
    --uninstall-rules) uninstall_rules=${2:-}; shift 2 || usage ;;
    --shots) shots=${2:-}; shift 2 || usage ;;
    --timeout) [[ ${2:-} =~ ^[0-9]+$ ]] || usage; limit=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ -d "$work" ] && [ -f "$setup" ] && [ -f "$uidriver" ] || usage
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb.sh"
. "$here/wine-prefix.sh"

say() { echo "try: $*" >&2; }
result() { printf '%s=%s\n' "$1" "$2" >>"$work/result"; }
note() { result note "$*"; say "$*"; }
win() { timeout 30 winepath -w "$1" 2>/dev/null; }
driver() { timeout -k 5 60 wine "$uidriver" "$@"; }
settle() {  # every Wine process of the prefix ended, the registry on the disk
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
}

prefix=
cleanup() {
  local rc=$?
  if [ -n "$prefix" ] && [ -d "$prefix" ]; then
    WINEPREFIX=$prefix timeout 20 wineserver -k >/dev/null 2>&1
    WINEPREFIX=$prefix timeout 20 wineserver -w >/dev/null 2>&1
    rm -rf "$prefix"
  fi
  xvfb_stop
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-try.XXXXXX") || exit 1
export HOME=$prefix/home
mkdir -p "$HOME"
wine_prefix_env
xvfb_start try || exit 1
template=${KESTREL_WINE_TEMPLATE:-}
if [ -n "$template" ] && [ -f "$template/.kestrel-ready" ]; then
  cp -a "$template/." "$prefix/" || exit 1
else
  say "making a fresh Wine prefix (about 15 s)"
  wine_prefix_init "$prefix" || { note "wineboot could not make a Wine prefix"; exit 1; }
fi
export WINEPREFIX=$prefix
drive_c=$prefix/drive_c
uninstall_root='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The installer runs from a folder of the prefix, so that whatever it writes
# beside itself is seen too (and never lands beside the user's file).
name=$(basename "$setup")
mkdir -p "$drive_c/kestrel-try"
cp "$setup" "$drive_c/kestrel-try/$name" || exit 1
winsetup="C:\\kestrel-try\\$name"

snapshot() {  # NAME: files, registry and shortcuts as they are now
  (cd "$drive_c" && find . -mindepth 1 \( -iname temp -type d \) -prune -o \
     -printf '%y\t%s\t%T@\t%P\n' | LC_ALL=C sort -t "$(printf '\t')" -k4) >"$work/files-$1"
  mkdir -p "$work/reg-$1"
  # A file that cannot be copied is missing from the work folder, and
  # ffspack try reports the run as failed, naming it.
  cp "$prefix/system.reg" "$prefix/user.reg" "$work/reg-$1/"
}
uninstall_keys() { timeout 30 wine reg query "$uninstall_root" 2>/dev/null | tr -d '\r' | grep -i '^HKEY' | sort; }

# Wine's own first-run work happens before the first picture of the prefix.
(cd "$drive_c/kestrel-try" && timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1)
uninstall_keys >"$work/uninstall-before"
settle
snapshot before

cd "$drive_c/kestrel-try" || exit 1
# The pictures the rules name go to --shots, else into the work folder
# (never beside the installer, where they would count as its files).
pictures=${shots:-$work/shots}
mkdir -p "$pictures"
failure_shot="$(win "$pictures")\\failure.png"
if [ -n "$rules" ]; then
  say "installing $name, answered by the rules of $rules"
  timeout -k 5 $((limit + 30)) wine "$uidriver" run --rules --steps "$(win "$rules")" --timeout "$limit" \
    --shots "$(win "$pictures")" --failure-shot "$failure_shot" -- "$winsetup" </dev/null
  rc=$?
else
  say "installing $name silently ($name -silent)"
  timeout -k 5 "$limit" wine "$winsetup" -silent </dev/null
  rc=$?
fi
result install_rc $rc
[ $rc -eq 124 ] && note "the installation did not end within $limit s"
[ $rc -eq 101 ] && note "the UI driver could not answer the installation (a box or page no rule fits, or no end); see failure.png"

# Programs the installation started (a read-me, the product): pictured,
# then ended with the rest of the prefix's processes.
sleep 1
open=$(driver list 2>/dev/null | tr -d '\r' | grep -v '^\s*$')
if [ -n "$open" ]; then
  [ -n "$shots" ] && driver screenshot "$(win "$shots")\\after-install.png" --settled >/dev/null 2>&1
  while IFS= read -r line; do note "still open after the installation, closed: $line"; done <<<"$open"
fi
uninstall_keys >"$work/uninstall-installed"
settle
snapshot installed
mkdir -p "$work/links"
(cd "$drive_c" && find . \( -iname temp -type d \) -prune -o -iname '*.lnk' -print0 |
   xargs -0 -r cp --parents -t "$work/links")

# The uninstall entry the installation added, and its command: the quiet
# one, or with --uninstall-rules the one the list of installed programs
# runs, answered by those rules.
value=QuietUninstallString
[ -n "$uninstall_rules" ] && value=UninstallString
entry=$(comm -13 "$work/uninstall-before" "$work/uninstall-installed" | head -1)
command=
if [ -z "$entry" ]; then
  note "the installation added no entry to the list of installed programs ($uninstall_root)"
else
  command=$(timeout 30 wine reg query "$entry" /v "$value" 2>/dev/null | tr -d '\r' |
            sed -n "s/^ *$value *REG_[A-Z_]* *//p" | head -1)
  [ -n "$command" ] || note "the uninstall entry $entry has no $value"
fi
if [ -n "$command" ]; then
  result uninstall_command "$command"
  # "C:\path with blanks\uninst.exe" /S, or a path without quotes.
  if [[ $command == \"* ]]; then
    program=${command#\"}; program=${program%%\"*}; rest=${command#\"*\"}
  else
    program=${command%% *}; rest=${command#"$program"}
  fi
  read -r -a switches <<<"$rest"
  if [ -n "$uninstall_rules" ]; then
    say "removing it with the UninstallString, answered by the rules of $uninstall_rules: $command"
    (cd "$drive_c" && timeout -k 5 150 wine "$uidriver" run --rules --steps "$(win "$uninstall_rules")" \
       --timeout 120 --shots "$(win "$pictures")" --failure-shot "$failure_shot" -- "$program" "${switches[@]}" </dev/null)
    rc=$?
    [ $rc -eq 101 ] && note "the UI driver could not answer the uninstaller; see failure.png"
  else
    say "removing it with the QuietUninstallString: $command"
    (cd "$drive_c" && timeout -k 5 120 wine "$program" "${switches[@]}" </dev/null)
    rc=$?
  fi
  result uninstall_rc $rc
  [ $rc -eq 124 ] && note "the uninstaller did not end within 120 s"
  # The uninstaller's copy in the temporary folder finishes the removal.
  timeout 60 wineserver -w >/dev/null 2>&1
fi
settle
snapshot after
exit 0
