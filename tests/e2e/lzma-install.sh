#!/usr/bin/env bash
# lzma-install.sh SOURCE_DIR BIN_DIR: the type-3 and solid paths of the
# whole program. A product of 240 small files, a file of exactly one block
# (1 MiB), one of 2.5 MiB (cut into three blocks), one of 9.5 MiB (with
# --solid=1 ten blocks: a file the setup program reads in pieces, its
# blocks decoded ahead on every core) and one of 1 byte is
# packed by the host's ffspack (the Windows build makes no type-3 streams)
# with --method lzma, with --solid=1 and with its default, and each
# setup.exe is installed silently under Wine in a prefix of its own
# (tools/wine-run-clean): it must exit with 0 and write every file, byte for
# byte (tools/bench-install.sh --install compares with diff -r).
set -u
src=$1 bin=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-lzma-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$work/files" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(25)
words = [b"setup ", b"files ", b"block ", b"part ", b"the ", b"program ", b"writes ", b"\r\n"]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) if rnd.random() < 0.9 else bytes([rnd.randrange(256)])
    return bytes(out[:n])
for d in range(4):
    os.makedirs(os.path.join(root, "d%d" % d))
    for f in range(60):
        with open(os.path.join(root, "d%d" % d, "f%03d.txt" % f), "wb") as h:
            h.write(text(rnd.randrange(1, 9000)))
with open(os.path.join(root, "exact.bin"), "wb") as h:
    h.write(text(1 << 20))
with open(os.path.join(root, "large.bin"), "wb") as h:
    h.write(text(5 << 19))
with open(os.path.join(root, "many.bin"), "wb") as h:
    h.write(text(19 << 19))
with open(os.path.join(root, "one.bin"), "wb") as h:
    h.write(b"!")
PY
list=$(cd "$work/files" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | paste -sd, -)
cat >"$work/setup.txt" <<EOS
COMPANY NAME: Kestrel Works
PRODUCT NAME: Type Three
INSTALL DIR: lzma\\test
FILE LIST: $list
INSTALL SIZE: auto
BREAK:
INSTALL PATH: Where?
INSTALL:
DONE: Installed.
EOS
status=0
for options in "--method lzma" "--solid=1" ""; do
  # shellcheck disable=SC2086
  if ! "$bin/ffspack" build "$work/setup.txt" -C "$work/files" -o "$work/setup.exe" --stub "$bin/install.exe" -q \
       $options; then
    echo "lzma-install: ffspack build ${options:-(default)} failed" >&2
    status=1
    continue
  fi
  if seconds=$("$src/tools/wine-run-clean" --timeout 150 -- "$src/tools/bench-install.sh" --install "$work/files" \
               "$work/setup.exe" -silent '-dir=C:\bench\payload'); then
    echo "lzma-install: ${options:-(default)}: every file installed exactly ($seconds s)"
  else
    echo "lzma-install: ${options:-(default)}: the installation failed or wrote other files" >&2
    status=1
  fi
done
exit $status
