#!/usr/bin/env python3
"""Writes the program's icon: one 32x32 image, 16 colours.

A box seen from the front with an arrow pointing down into it, on a
transparent ground. Drawn by rules below, so the icon is made at build
time and nothing but this script is kept in the source tree.

usage: make-icon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 32

# The 16-colour palette (blue, green, red, 0 in the file).
PALETTE = [
    (0, 0, 0),        # 0 black (outline)
    (17, 21, 147),    # 1 deep blue (box)
    (70, 90, 210),    # 2 light blue (box lid)
    (255, 255, 255),  # 3 white (arrow)
    (240, 200, 40),   # 4 gold (arrow edge)
] + [(0, 0, 0)] * 11


def arrow(x, y):
    """The arrow: a shaft x 12..19 from y 1, a head from y 9 down to its
    point at y 22, outlined in gold."""
    cx = 15.5
    if 1 <= y <= 9 and 12 <= x <= 19:
        return 4 if x in (12, 19) or y == 1 else 3
    if 9 <= y <= 22:
        half = (22 - y) * 9.0 / 13.0  # 9 at the head's top, 0 at the point
        d = abs(x - cx)
        if d <= half + 0.5:
            return 4 if d >= half - 1.0 or y == 9 and d > 4 else 3
    return None


def pixel(x, y):
    """Palette index of (x, y), y counted from the top; None is transparent."""
    a = arrow(x, y)
    if a is not None:
        return a
    # Box: x 4..27, y 14..29, a lighter lid band on top.
    if 4 <= x <= 27 and 14 <= y <= 29:
        if x in (4, 27) or y in (14, 29):
            return 0
        return 2 if y <= 17 else 1
    return None


def main():
    rows_xor = []
    rows_and = []
    for y in range(SIZE - 1, -1, -1):  # bottom-up rows
        nibbles = []
        mask_bits = []
        for x in range(SIZE):
            p = pixel(x, y)
            nibbles.append(0 if p is None else p)
            mask_bits.append(1 if p is None else 0)
        row = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2))
        rows_xor.append(row)
        mask = bytearray(SIZE // 8)
        for x, bit in enumerate(mask_bits):
            if bit:
                mask[x // 8] |= 0x80 >> (x % 8)
        rows_and.append(bytes(mask))  # 4 bytes: already a multiple of 4
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(b"".join(rows_xor)) + len(b"".join(rows_and)), 0, 0, 16, 0)
    image = header + palette + b"".join(rows_xor) + b"".join(rows_and)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + entry + image)


if __name__ == "__main__":
    main()
