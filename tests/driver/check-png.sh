#!/usr/bin/env bash
# check-png.sh CONVERT FILE: the screenshot driver_test saved of the fixture
# window, read with ImageMagick: the size of the screen and the four
# quadrant colours of fixture.h at their corners.
set -u
[ $# -eq 2 ] || { echo "usage: check-png.sh CONVERT FILE" >&2; exit 2; }
convert=$1 file=$2
size=$("$convert" "$file" -format '%w %h' info:) || { echo "not a readable PNG: $file"; exit 1; }
read -r w h <<<"$size"
status=0
check() {  # x y expected
  local got
  got=$("$convert" "$file" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:)
  if [ "$got" != "$3" ]; then echo "pixel $1,$2: $got, expected $3"; status=1; fi
}
check 0 0 200,30,40
check $((w / 2)) 0 10,200,60
check 0 $((h / 2)) 20,40,220
check $((w - 1)) $((h - 1)) 250,250,10
[ $status = 0 ] && echo "PNG of ${w}x${h} read back with the expected colours"
exit $status
