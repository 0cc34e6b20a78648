#!/usr/bin/env bash
# try-test.sh SOURCE_DIR BIN_DIR HOST_DIR WIN32_DIR: ffspack try and make
# install as a user meets them (run inside tools/wine-env.sh, which exports
# the template prefix ffspack try copies):
# - the example, answered by its rules: installed and removed cleanly;
# - a product whose files include one written beside the installer ($3):
#   its uninstaller looks beside itself, so the file stays, is reported,
#   and the exit code is 1; its prefix is gone at the end;
# - interrupted (SIGINT) while it runs: exit code 130, no prefix left;
# - a damaged installer (its archive cut short): reported, exit code 1,
#   nothing run;
# - a PATH without Wine: the message naming the packages, exit code 1;
# - the silent mode: installed and removed cleanly (the quiet command);
# - make install into a temporary DESTDIR: the installed ffspack finds its
#   stubs in ../share/kestrel, packs the example, and ffspack new + build
#   work from a fresh folder with it.
set -u
[ $# -eq 4 ] || { echo "usage: try-test.sh SOURCE_DIR BIN_DIR HOST_DIR WIN32_DIR" >&2; exit 2; }
src=$1 bin=$2 host=$3 win32=$4
ffspack=$bin/ffspack
rules=$src/tests/e2e/demo.rules
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-try-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {  # WHAT, then the condition as a command
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
has() { grep -qF -- "$2" "$1"; }

# The example product, packed by the project's pack script.
mkdir -p "$tmp/example"
"$src/tools/pack-example.sh" "$(dirname "$bin")" "$tmp/example" >/dev/null || { echo "FAILED: packing the example" >&2; exit 1; }
example=$tmp/example/setup.exe

"$ffspack" try "$example" --rules "$rules" --screenshots "$tmp/shots" >"$tmp/clean.txt" 2>"$tmp/clean.err"
rc=$?
cat "$tmp/clean.txt"
check "the example: exit code 0" [ $rc -eq 0 ]
check "the example: hello.exe written" has "$tmp/clean.txt" 'Hello\hello.exe'
check "the example: its uninstall entry" has "$tmp/clean.txt" 'Uninstall\Kestrel Works Hello   (new key)'
check "the example: a shortcut to hello.exe" has "$tmp/clean.txt" '-> C:\Program Files\Kestrel Works\Hello\hello.exe'
check "the example: nothing left" has "$tmp/clean.txt" 'left after the removal: nothing'
check "the example: the pages pictured" test -f "$tmp/shots/agreement.png" -a -f "$tmp/shots/complete.png"

# JSON for CI, with the same verdict.
"$ffspack" try "$example" --rules "$rules" --json >"$tmp/clean.json" 2>"$tmp/clean-json.err" || cat "$tmp/clean-json.err" "$tmp/clean.json"
check "--json: valid, ok true" python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if d["ok"] and d["uninstall"]["exit_code"]==0 and d["install"]["files"] else 1)' "$tmp/clean.json"

# A file the uninstaller cannot find: written beside the installer.
mkdir -p "$tmp/leaky"
cp "$src/examples/product/readme.txt" "$src/examples/product/licence.txt" "$tmp/leaky/"
sed -e 's/^FILE LIST: .*/FILE LIST: readme.txt,licence.txt,$3notes.txt/' -e '/^BRAND LIST/d' -e '/^FONT:/d' \
    -e '/^STRING:/d' -e '/^EXECUTE:/d' -e '/^ADD ITEM: 0 | hello.exe/d' "$src/examples/product/setup.txt" >"$tmp/leaky/setup.txt"
echo "notes" >"$tmp/leaky/notes.txt"
"$ffspack" build "$tmp/leaky/setup.txt" -o "$tmp/leaky/setup.exe" -q || { echo "FAILED: building the leaky product" >&2; exit 1; }
# Its run in a temporary folder of its own: the prefix goes at the end.
mkdir -p "$tmp/tmpdir"
TMPDIR=$tmp/tmpdir "$ffspack" try "$tmp/leaky/setup.exe" --rules "$rules" >"$tmp/leaky.txt" 2>"$tmp/leaky.err"
rc=$?
cat "$tmp/leaky.txt"
check "a file left behind: exit code 1" [ $rc -eq 1 ]
check "a file left behind: named" has "$tmp/leaky.txt" 'C:\kestrel-try\notes.txt'
check "a file left behind: the verdict" has "$tmp/leaky.txt" 'result: FAILED'
no_prefix_left() { ! compgen -G "$tmp/tmpdir/kestrel-try.*" >/dev/null; }
check "a file left behind: no prefix left" no_prefix_left

# Interrupted 5 s into its run: the program then running ended, the
# prefix removed, exit code 130.
TMPDIR=$tmp/tmpdir "$ffspack" try "$example" --rules "$rules" >"$tmp/interrupted.txt" 2>&1 &
pid=$!
sleep 5
kill -INT $pid
wait $pid
rc=$?
tail -3 "$tmp/interrupted.txt"
check "interrupted: exit code 130" [ $rc -eq 130 ]
check "interrupted: said" has "$tmp/interrupted.txt" 'ffspack try: interrupted'
check "interrupted: no prefix left" no_prefix_left

# A damaged installer: its last 100 bytes cut off.
head -c $(($(stat -c %s "$example") - 100)) "$example" >"$tmp/damaged.exe"
"$ffspack" try "$tmp/damaged.exe" >"$tmp/damaged.txt" 2>&1
rc=$?
cat "$tmp/damaged.txt"
check "a damaged installer: exit code 1" [ $rc -eq 1 ]
check "a damaged installer: reported" has "$tmp/damaged.txt" 'the installer is damaged'

# No Wine: a PATH of the shell tools only.
mkdir -p "$tmp/nowine"
for tool in bash sh timeout; do ln -s "$(command -v $tool)" "$tmp/nowine/$tool"; done
PATH=$tmp/nowine "$ffspack" try "$example" >"$tmp/nowine.txt" 2>&1
rc=$?
cat "$tmp/nowine.txt"
check "no Wine: exit code 1" [ $rc -eq 1 ]
check "no Wine: the packages named" has "$tmp/nowine.txt" 'apt-get install wine wine32:i386'

# The silent mode (setup.exe -silent, removed by the QuietUninstallString).
"$ffspack" try "$example" >"$tmp/silent.txt" 2>"$tmp/silent.err"
rc=$?
cat "$tmp/silent.txt"
check "silent: exit code 0" [ $rc -eq 0 ]
check "silent: said so" has "$tmp/silent.txt" '(silent)'
check "silent: removed by the quiet command" has "$tmp/silent.txt" 'uninst.exe" /S: exit code 0'

# make install into a DESTDIR, then the installed tool alone.
dest=$tmp/dest
DESTDIR=$dest cmake --install "$host" --prefix /opt/kestrel >/dev/null &&
  DESTDIR=$dest cmake --install "$win32" --prefix /opt/kestrel >/dev/null
check "install: both trees installed" [ $? -eq 0 ]
installed=$dest/opt/kestrel/bin/ffspack
for f in share/kestrel/install.exe share/kestrel/uninst.exe share/kestrel/uidriver.exe share/kestrel/try.sh share/kestrel/wine-prefix.sh share/kestrel/wine.env \
         share/man/man1/ffspack.1 share/doc/kestrel/README.md share/doc/kestrel/script.md; do
  check "install: $f" [ -f "$dest/opt/kestrel/$f" ]
done
mkdir -p "$tmp/installed-example"
KESTREL_FFSPACK=$installed "$src/tools/pack-example.sh" "$(dirname "$bin")" "$tmp/installed-example" >/dev/null
check "install: the installed ffspack packs the example" [ -f "$tmp/installed-example/setup.exe" ]
check "install: the same bytes as the build tree's" cmp -s "$example" "$tmp/installed-example/setup.exe"
"$installed" new "$tmp/starter" -q && "$installed" build "$tmp/starter/setup.txt" -o "$tmp/starter.exe" -q &&
  "$installed" verify "$tmp/starter.exe" -q
check "install: ffspack new, build and verify from a fresh folder" [ $? -eq 0 ]
"$installed" try "$tmp/starter.exe" --rules "$rules" >"$tmp/starter.txt" 2>&1 || cat "$tmp/starter.txt"
check "install: ffspack try of the starter product: clean" [ $? -eq 0 ]
mv "$dest/opt/kestrel/share/kestrel/install.exe" "$tmp/moved.exe"
"$installed" build "$tmp/starter/setup.txt" -o "$tmp/none.exe" -q 2>"$tmp/nostub.txt"
check "install: a missing stub names where ffspack looked" has "$tmp/nostub.txt" "$dest/opt/kestrel/share/kestrel"

[ $failures -eq 0 ] && echo "try-test: all checks passed"
exit $((failures > 0))
