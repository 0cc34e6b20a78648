#!/usr/bin/env python3
"""make-scale-files.py KIND PATH [ARGS]: the generated payloads of make bench-scale.

  compressible FILE SIZE   SIZE bytes of program-like data (text, tables,
                           code-like runs and a quarter of noise), made of
                           64 blocks of 1 MiB in a fixed order, so that the
                           encoders' windows see no repeats beyond a block
  noise FILE SIZE          SIZE bytes that do not compress (a seeded stream)
  small DIR COUNT          COUNT small files of 100 to 6,000 bytes in 100
                           folders, the same bytes every run
Everything is the same from run to run: the generator is seeded.
"""
import hashlib
import os
import random
import sys

BLOCK = 1 << 20


def block(seed):
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"etaoinshrdlucmfwypvbgkqjxz") for _ in range(rng.randint(2, 9)))
             for _ in range(400)]
    out = bytearray()
    while len(out) < BLOCK:
        kind = rng.random()
        if kind < 0.45:
            out += b" ".join(rng.choice(words) for _ in range(rng.randint(5, 15))) + b".\r\n"
        elif kind < 0.7:
            base = rng.randint(0, 1 << 20)
            for k in range(rng.randint(8, 64)):
                out += (base + k * rng.randint(1, 9)).to_bytes(4, "little")
        elif kind < 0.85:
            out += bytes([0x8B, 0x45, rng.randint(0, 255), 0x89, 0x44, 0x24, rng.randint(0, 32)]) * rng.randint(1, 6)
        else:
            out += rng.randbytes(rng.randint(16, 512))
    return bytes(out[:BLOCK])


def write_sized(path, size, make):
    with open(path, "wb") as f:
        left, k = size, 0
        while left > 0:
            data = make(k)
            n = min(left, len(data))
            f.write(data[:n])
            left -= n
            k += 1


def compressible(path, size):
    blocks = [block(1000 + k) for k in range(64)]
    write_sized(path, size, lambda k: blocks[(k * 37) % 64])


def noise(path, size):
    seed = b"kestrel-scale-noise"

    def make(k):
        # 1 MiB from chained digests: fast enough and the same every run.
        out = bytearray()
        h = hashlib.sha256(seed + k.to_bytes(8, "little")).digest()
        while len(out) < BLOCK:
            h = hashlib.sha512(h).digest()
            out += h
        return bytes(out[:BLOCK])

    write_sized(path, size, make)


def small(directory, count):
    rng = random.Random(4242)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 8))) for _ in range(300)]
    for i in range(count):
        folder = os.path.join(directory, "d%02d" % (i % 100))
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(100, 6000)
        data = bytearray()
        while len(data) < size:
            data += rng.choice(words) + (b"\r\n" if rng.random() < 0.1 else b" ")
        with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
            f.write(bytes(data[:size]))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    kind, path, number = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if kind == "compressible":
        compressible(path, number)
    elif kind == "noise":
        noise(path, number)
    elif kind == "small":
        small(path, number)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
