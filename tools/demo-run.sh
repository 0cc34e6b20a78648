#!/usr/bin/env bash
# demo-run.sh DEMO_DIR UIDRIVER SETUP: the headless demo's run inside a Wine
# prefix of its own (tools/demo.sh starts it through tools/wine-env.sh, so
# WINEPREFIX and DISPLAY are set). It installs the example with setup.exe,
# answered by the UI driver (tests/e2e/demo.rules), closes the read-me that
# the installation opens in Notepad, prints what the installation left
# (files, registry values, shortcuts as their .lnk files say), removes it
# again through the "UninstallString" the installation registered
# (tests/e2e/uninstall.rules), and checks that the prefix is back to its
# state before the installation. Every Wine call is under a timeout.
set -u
if [ $# -ne 3 ] || [ -z "${WINEPREFIX:-}" ]; then
  echo "usage: demo-run.sh DEMO_DIR UIDRIVER SETUP (inside tools/wine-env.sh)" >&2
  exit 2
fi
demo=$1 uidriver=$2 setup=$3
root=$(cd "$(dirname "$0")/.." && pwd)
win() { timeout 30 winepath -w "$1"; }
driver() { timeout -k 5 200 wine "$uidriver" "$@"; }
fail() { echo "demo: FAILED: $*" >&2; exit 1; }

company="Kestrel Works" product="Hello"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$company $product"
product_key="HKCU\\Software\\$company\\$product"
drive_c=$WINEPREFIX/drive_c
programs=$(find "$drive_c/users" -maxdepth 8 -type d -path '*/Start Menu/Programs' | head -1)

# What the prefix holds outside Windows' own and the temporary folders, and
# the product's two keys.
state() {
  (cd "$drive_c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print | sort)
  for key in "$product_key" "$uninstall_key"; do
    timeout 30 wine reg query "$key" /s >/dev/null 2>&1 && echo "registry key $key"
  done
}
registry_value() {  # KEY NAME: the value's data
  timeout 30 wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | head -1
}

state > "$demo/state-before.txt"

echo "demo: installing (setup.exe answered by the UI driver)"
( cd "$demo" && driver run --rules --steps "$(win "$root/tests/e2e/demo.rules")" --timeout 150 \
    --shots "$(win "$demo")" --failure-shot failure.png -- "$(win "$setup")" -debug )
rc=$?
[ $rc -eq 0 ] || fail "setup.exe ended with exit code $rc; see $demo/debug.log and $demo/failure.png"
for shot in background message agreement directory complete; do
  [ -f "$demo/$shot.png" ] || fail "setup.exe never showed its $shot window (no $demo/$shot.png)"
done

# The read-me that EXECUTE opened: looked at, then closed like a user.
if driver wait --class Notepad --timeout 20000 >/dev/null; then
  driver screenshot "$(win "$demo/readme.png")" --settled >/dev/null
  driver close --class Notepad --timeout 10000 >/dev/null
  driver gone --class Notepad --timeout 10000 >/dev/null || fail "Notepad did not close"
else
  fail "the read-me was not opened in Notepad"
fi

destination="$drive_c/Program Files/$company/$product"
[ -d "$destination" ] || fail "nothing was installed in C:\\Program Files\\$company\\$product"
echo "demo: installed files (C:\\Program Files\\$company\\$product):"
(cd "$destination" && find . -type f -printf '  %-24P %9s bytes\n' | sort)
echo "demo: registry values:"
for key in "$product_key" "$uninstall_key"; do
  echo "  $key"
  timeout 30 wine reg query "$key" 2>/dev/null | tr -d '\r' | sed -n 's/^ \{4\}\([^ ].*\)/    \1/p'
done
echo "demo: Start-menu shortcuts ($company\\$product):"
found_links=0
while IFS= read -r -d '' link; do
  found_links=$((found_links + 1))
  echo "  ${link#"$programs"/}"
  lnkinfo "$link" 2>/dev/null | tr -d '\r' |
    grep -E '^\s*(Local path|Command line arguments|Working directory|Icon location|Description|Icon index)\s*:' |
    sed 's/^\s*/    /'
done < <(find "$programs/$company/$product" -name '*.lnk' -print0 2>/dev/null | sort -z)
[ $found_links -eq 2 ] || fail "expected 2 shortcuts, found $found_links"

uninstall=$(registry_value "$uninstall_key" UninstallString)
[ -n "$uninstall" ] || fail "no UninstallString under $uninstall_key"
echo "demo: removing it with the registered UninstallString: $uninstall"
uninstaller=${uninstall#\"}
uninstaller=${uninstaller%\"}
( cd "$demo" && driver run --rules --steps "$(win "$root/tests/e2e/uninstall.rules")" --timeout 120 \
    --shots "$(win "$demo")" --failure-shot failure.png -- "$uninstaller" )
rc=$?
[ $rc -eq 0 ] || fail "the uninstaller ended with exit code $rc; see $demo/failure.png"
# The uninstaller's copy in the temporary folder finishes the removal.
for _ in $(seq 1 100); do
  [ -e "$destination" ] || break
  sleep 0.2
done
state > "$demo/state-after.txt"
if ! diff -u "$demo/state-before.txt" "$demo/state-after.txt" > "$demo/state-diff.txt"; then
  cat "$demo/state-diff.txt" >&2
  fail "the prefix is not back to its state before the installation (above)"
fi
echo "demo: the prefix is back to its state before the installation: no file, folder, shortcut or key of $product left"
