#!/usr/bin/env bash
# pack-example.sh BUILD_DIR [OUT_DIR]: packs the example product
# (examples/product) into OUT_DIR/setup.exe (default BUILD_DIR/demo), verifies
# it and prints the build's summary. KESTREL_FFSPACK names another ffspack
# to pack with (an installed one; it finds its own stubs).
# Builds the host and win32 trees first when the pieces are not there yet.
# The product folder is staged in OUT_DIR/product:
# - the script and texts from examples/product;
# - hello.exe from the win32 tree;
# - KestrelDemoSans.ttf, a renamed copy of the system's DejaVu Sans
#   (package fonts-dejavu-core), so that it is a face the machine lacks.
# ffspack takes the uninstaller (uninst.exe) from BUILD_DIR/bin, beside
# itself, and stamps the brand "Kestrel demo build" into the stub.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: tools/pack-example.sh BUILD_DIR [OUT_DIR]" >&2; exit 2; }
mkdir -p "$1"
build=$(cd "$1" && pwd)
out=${2:-$build/demo}
mkdir -p "$out"
ffspack=${KESTREL_FFSPACK:-$build/bin/ffspack}
font_source=${KESTREL_DEMO_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}

needed=("$build/bin/ffspack" "$build/bin/install.exe" "$build/bin/uninst.exe" "$build/win32/examples/hello.exe"
        "$build/host/examples/rename-font")
for f in "${needed[@]}"; do
  if [ ! -x "$f" ]; then
    make -C "$here" --no-print-directory host win32 BUILD="$build" >/dev/null
    break
  fi
done
for f in "${needed[@]}"; do
  [ -x "$f" ] || { echo "pack-example: $f was not built" >&2; exit 1; }
done
[ -f "$font_source" ] || { echo "pack-example: $font_source is missing (install fonts-dejavu-core)" >&2; exit 1; }

stage=$out/product
rm -rf "$stage"
mkdir -p "$stage"
cp "$here"/examples/product/setup.txt "$here"/examples/product/readme.txt "$here"/examples/product/licence.txt "$stage"/
cp -r "$here"/examples/product/help "$stage"/
cp "$build/win32/examples/hello.exe" "$stage/hello.exe"
"$build/host/examples/rename-font" "$font_source" "$stage/KestrelDemoSans.ttf" "Kestrel Demo Sans"
"$ffspack" build "$stage/setup.txt" -o "$out/setup.exe" --brand "Kestrel demo build" --summary
"$ffspack" verify "$out/setup.exe"
