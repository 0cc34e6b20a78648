#!/usr/bin/env bash
# kill-campaign.sh FFSPACK_EXE INSTALL_EXE UNINST_EXE MACHINE_STATE_EXE KILLS
# The kill campaign, run by tools/wine-run-clean in a prefix of its own.
# A product large enough to be caught inside a file (large files, many
# small ones, a group and a shortcut, REGISTER, DONE) is installed by
# setup.exe, and its process is killed (SIGKILL of its Wine process) at
# KILLS points spread over the run: half over a fresh installation, half
# over an upgrade from 1.0 to 1.1. After each kill the machine must come
# back exactly (every file with its bytes, every key and value, the
# journal's key gone):
#   fresh:   the next silent run of setup.exe ends in the state of a clean
#            installation; its uninstaller then in the state before;
#   upgrade: by turns, the next silent run of the 1.1 setup.exe ends in
#            the state of a clean upgrade, or the uninstaller in place
#            (1.0's, or 1.1's if the kill came after it was replaced) ends
#            in the state before 1.0.
# Prints the figures: kills tried, states exact, files orphaned (left
# beside the state), files truncated or mixed (changed), and fails unless
# every state was exact. Every wine call is under a timeout.
set -u
[ $# -eq 5 ] || { echo "usage: kill-campaign.sh FFSPACK_EXE INSTALL_EXE UNINST_EXE MACHINE_STATE_EXE KILLS" >&2; exit 2; }
ffspack=$1 stub=$2 uninst=$3 state_exe=$4 kills=$5
: "${WINEPREFIX:?run through tools/wine-run-clean}"

uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Acme Gadget'
user_key='Software\Acme'
dest_windows='C:\Program Files\Acme\Gadget'
work=$WINEPREFIX/drive_c/campaign
work_windows='C:\campaign\'
mkdir -p "$work"

winpath() { timeout 30 winepath -w "$1" 2>/dev/null; }

# ---- the product --------------------------------------------------------------
make_product() {  # VERSION DIR
  local version=$1 dir=$2 list= i
  mkdir -p "$dir/data" "$dir/docs"
  # The first is larger than the setup program reads whole: it is
  # written in pieces.
  for i in 1 2 3 4 5 6; do
    head -c $(( (i == 1 ? 6 : 3) * 1024 * 1024)) /dev/urandom >"$dir/data/large$i.bin"
    list="$list,data\\large$i.bin"
  done
  for i in $(seq 1 60); do
    printf 'Small file %d of version %s\r\n' "$i" "$version" >"$dir/docs/small$i.txt"
    list="$list,docs\\small$i.txt"
  done
  printf 'Gadget %s\r\n' "$version" >"$dir/gadget.exe"
  cat >"$dir/setup.txt" <<SCRIPT
COMPANY NAME: Acme
PRODUCT NAME: Gadget
PRODUCT VERSION: $version
REGISTRY PATH: Software\\Acme\\Gadget
INSTALL DIR: Acme\\Gadget
INSTALL SIZE: auto
UNINSTALL NAME: uninst.exe
BREAK:
INSTALL PATH: Where shall Gadget go?
FILE LIST: gadget.exe$list
INSTALL:
CREATE GROUP: Acme\\Gadget
ADD ITEM: 0 | gadget.exe |  | Gadget
REGISTER: |
DONE: Gadget is installed.
SCRIPT
  (cd "$dir" && timeout 120 wine "$ffspack" build setup.txt -q -o setup.exe --stub "$(winpath "$stub")" \
     --uninstaller "$(winpath "$uninst")" </dev/null >"$dir/pack.log" 2>&1) ||
    { echo "kill-campaign: packing $version failed:"; cat "$dir/pack.log"; exit 1; }
}
make_product 1.0 "$work/v10"
make_product 1.1 "$work/v11"
setup10="$work_windows"'v10\setup.exe'
setup11="$work_windows"'v11\setup.exe'

# ---- states -----------------------------------------------------------------
snapshot() {  # FILE
  timeout 60 wine "$state_exe" "$uninstall_key" "$user_key" "$work_windows" </dev/null >"$1" 2>/dev/null
}
install_silently() {  # SETUP_WINDOWS_PATH: the exit code (its log is debug.log beside it)
  timeout 120 wine "$1" -silent "-dir=$dest_windows" -debug </dev/null >/dev/null 2>&1
  last_code=$?
  last_log=$(winepath -u "$1" 2>/dev/null | sed 's|setup.exe$|debug.log|')
  return $last_code
}
uninstall_silently() {
  timeout 120 wine "$dest_windows\\uninst.exe" /S </dev/null >/dev/null 2>&1
  # Its copy in the temporary folder removes the uninstaller, its record
  # and then their folders after it has ended: the next run must not start
  # before (the copy would take that run's uninstaller).
  local i
  for i in $(seq 1 300); do
    [ -e "$WINEPREFIX/drive_c/Program Files/Acme" ] || break
    sleep 0.1
  done
  sleep 0.2
}

tried=0 exact=0 orphaned=0 changed=0 last_code=0 last_log=
# compare EXPECTED WHAT: 0 when the machine is in the EXPECTED state;
# otherwise counts what is left and what changed, and shows the difference.
compare() {
  snapshot "$work/now"
  cmp -s "$1" "$work/now" && return 0
  local left changes
  left=$(comm -13 <(cut -f1 "$1") <(cut -f1 "$work/now") | grep -vc '\\$' || true)
  changes=$(join -t $'\t' <(sort "$1") <(sort "$work/now") | awk -F'\t' '$2 != $3' | grep -vc '\\	' || true)
  orphaned=$((orphaned + left))
  changed=$((changed + changes))
  echo "kill-campaign: $2: the state differs (the last setup.exe ended with $last_code):"
  diff "$1" "$work/now" | head -20
  [ -f "${last_log:-}" ] && grep -v 'docs.small\|to C:' "$last_log" | head -40
  return 1
}

snapshot "$work/before"
install_silently "$setup10" || { echo "kill-campaign: 1.0 did not install"; exit 1; }
snapshot "$work/v10-installed"
start=$EPOCHREALTIME
install_silently "$setup11" || { echo "kill-campaign: 1.1 did not install"; exit 1; }
end=$EPOCHREALTIME
snapshot "$work/v11-upgraded"
uninstall_silently
compare "$work/before" "uninstall after a clean upgrade" || exit 1
install_silently "$setup10"
snapshot "$work/v10-fresh"
cmp -s "$work/v10-fresh" "$work/v10-installed" || { echo "kill-campaign: two clean installations differ:"; diff "$work/v10-installed" "$work/v10-fresh" | head -20; exit 1; }
uninstall_silently

# The kill points: spread over the length of a whole run, from the start
# of the process to its end.
run_ms=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%d", (b - a) * 1000 }')
half=$((kills / 2))
echo "kill-campaign: a whole run takes ${run_ms} ms; $kills kills"

# The kill takes the programs the setup program started with it, as a
# power cut or ending the process tree does: under load an "uninst.exe
# -InstReg" that outlived its killed parent was seen not to end within the
# recovery's 30 s wait (the journal's wait for such a program has a unit
# test of its own). Only this prefix's processes are touched.
end_started_programs() {
  local p line
  # A Windows program's command line starts with its Windows path.
  for p in $(pgrep -f '^"?[A-Za-z]:\\.*uninst\.exe' 2>/dev/null); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    line=$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)
    kill -9 "$p" 2>/dev/null && echo "kill-campaign: ended ${line}(started by the killed setup program)"
  done
}

kill_at() {  # SETUP_WINDOWS_PATH MILLISECONDS
  wine "$1" -silent "-dir=$dest_windows" </dev/null >/dev/null 2>&1 &
  local pid=$!
  sleep "$(awk -v m="$2" 'BEGIN { printf "%.3f", m / 1000 }')"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  end_started_programs
  # The wineserver notes the process's end before the next run starts.
  sleep 0.2
}

for i in $(seq 1 "$half"); do
  ms=$((run_ms * i / (half + 1)))
  tried=$((tried + 1))
  kill_at "$setup10" "$ms"
  ok=1
  install_silently "$setup10"
  compare "$work/v10-installed" "fresh, killed at $ms ms, then setup.exe again" || ok=0
  uninstall_silently
  compare "$work/before" "fresh, killed at $ms ms, then setup.exe and the uninstaller" || ok=0
  exact=$((exact + ok))
done

install_silently "$setup10"
for i in $(seq 1 $((kills - half))); do
  ms=$((run_ms * i / (kills - half + 1)))
  tried=$((tried + 1))
  kill_at "$setup11" "$ms"
  ok=1
  if [ $((i % 2)) -eq 1 ]; then
    install_silently "$setup11"
    compare "$work/v11-upgraded" "upgrade, killed at $ms ms, then setup.exe 1.1 again" || ok=0
    uninstall_silently
  else
    uninstall_silently
    compare "$work/before" "upgrade, killed at $ms ms, then the uninstaller" || ok=0
  fi
  exact=$((exact + ok))
  # Back to 1.0 installed for the next kill (from the state before, unless
  # this kill went wrong).
  [ $ok = 1 ] || { uninstall_silently; }
  install_silently "$setup10"
done

echo "kill-campaign: kills tried $tried, states exact $exact, files orphaned $orphaned, files truncated or mixed $changed"
[ "$exact" -eq "$tried" ] && [ "$orphaned" -eq 0 ] && [ "$changed" -eq 0 ]
